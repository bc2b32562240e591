// The paths the web interface has dismissed in a workspace, kept in
// ".quarvane/dismissed.json" as a compact JSON array of texts in the order
// given (repeats kept). The core gives them no meaning of its own.
#ifndef QUARVANE_WORKSPACE_DISMISSED_H_
#define QUARVANE_WORKSPACE_DISMISSED_H_

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quarvane::workspace {

// <root>/.quarvane/dismissed.json
std::filesystem::path dismissed_path(const std::filesystem::path& root);

// The list; missing, unreadable or not an array of texts reads as empty.
std::vector<std::string> load_dismissed(const std::filesystem::path& root);

// Replaces the list atomically, under the workspace's lock. Never fails: a
// failed lock or write is logged as a warning. A file that exists but cannot be read or decoded is
// moved aside first, so a list the user kept is never lost to a save.
void save_dismissed(const std::filesystem::path& root, std::span<const std::string> paths);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_DISMISSED_H_
