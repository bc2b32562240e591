// The workspace's checkout records: the set of repository-relative paths the
// user has checked out, kept in ".quarvane/checkouts_{workspace id}.json" as a
// compact JSON array of strings. The desktop client reads and writes the same
// file. Nothing is cached between calls; an update holds the workspace's
// lock (workspace_lock.h) from its read to its write, so two updates, in one
// program or in both, never lose each other's change.
#ifndef QUARVANE_WORKSPACE_CHECKOUTS_H_
#define QUARVANE_WORKSPACE_CHECKOUTS_H_

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::workspace {

using CheckedOutSet = std::set<std::string>;

// <root>/.quarvane/checkouts_{workspace_id}.json, the id used as it is.
std::filesystem::path checkouts_path(const std::filesystem::path& root,
                                     std::string_view workspace_id);

// The recorded set; a missing, unreadable or malformed file reads as empty.
// Never fails and reports nothing.
CheckedOutSet load_checkouts(const std::filesystem::path& root, std::string_view workspace_id);

// The union of the checkout records of every workspace id in <root>/.quarvane
// (every "checkouts_*.json"): a file another program or an earlier workspace
// id left there still names files someone is editing. Files that cannot be
// read or decoded are passed over. Never fails.
CheckedOutSet load_all_checkouts(const std::filesystem::path& root);

// Under the workspace's lock: adds `add`, then removes `remove` (a path in
// both ends absent), and rewrites the file (temporary
// "checkouts_{id}.json.{pid}.qvtmp", fsync, rename), also when nothing
// changed. ".quarvane" is not created. Never fails: a failed lock or write is
// logged as a warning (target "quarvane::checkouts") and the old file stays.
// A file that exists but cannot be read or decoded is moved aside (warning)
// rather than overwritten.
void update_checkouts(const std::filesystem::path& root, std::string_view workspace_id,
                      std::span<const std::string> add, std::span<const std::string> remove);

// The file's text for a set: ["a","b"] with no blanks and no final line feed.
std::string encode_checkouts(const CheckedOutSet& paths);
// The set a file's text holds, or nothing when the text breaks the rules.
std::optional<CheckedOutSet> decode_checkouts(std::string_view text);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_CHECKOUTS_H_
