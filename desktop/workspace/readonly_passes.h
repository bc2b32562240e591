// The passes that keep files nobody checked out read-only: after a revert
// and after a commit files become read-only again, at checkout writable. The
// files are handled in parallel; problems only reach the log, and a file
// whose attribute cannot be changed keeps the one it had.
#ifndef QUARVANE_DESKTOP_WORKSPACE_READONLY_PASSES_H_
#define QUARVANE_DESKTOP_WORKSPACE_READONLY_PASSES_H_

#include <filesystem>
#include <span>
#include <string>

namespace quarvane::desktop {

// Every path goes through safe_join first: a refused one is logged and left
// alone. A file that does not exist is passed over without a word.
void revert_set_readonly(const std::filesystem::path& root, std::span<const std::string> paths);
void post_commit_set_readonly(const std::filesystem::path& root,
                              std::span<const std::string> paths);
void checkout_clear_readonly(const std::filesystem::path& root, std::span<const std::string> paths);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_READONLY_PASSES_H_
