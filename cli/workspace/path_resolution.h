// Turning the paths users type (relative to the current folder or to the
// workspace root, absolute, with either slash, in any letter case, for files
// that may be gone) into repository-relative paths ("/" between components, no
// leading "/"). Paths that come from the server are checked by the workspace
// library's rule (workspace/server_path.h).
//
// Plain functions without state. Whether a path lies inside the workspace is
// decided on canonical forms (every link resolved), component by component.
// Case-insensitive comparison lowercases both sides with Unicode's default
// lowercase mapping; an exact match always wins, and two case-insensitive
// matches are an error asking for the exact casing.
#ifndef QUARVANE_CLI_WORKSPACE_PATH_RESOLUTION_H_
#define QUARVANE_CLI_WORKSPACE_PATH_RESOLUTION_H_

#include <cstddef>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/cli_error.h"
#include "workspace/checkouts.h"
#include "workspace/server_path.h"
#include "workspace/workspace_config.h"

namespace quarvane::cli {

// True when the text, with every "\" read as "/", begins with "./" or "../".
bool is_explicitly_relative(std::string_view text);

// Every "\" turned into "/", then every leading "./" removed. Nothing else.
std::string normalize_repo_path(std::string_view text);

// Every path the command line sends the server is held to the rule every
// path from the server is (workspace/server_path.h): what one workspace
// sends, every other workspace can write. Error: Other "refusing '{path}':
// {reason}; nothing was sent to the server" for the first that breaks it.
CliResult<void> check_sendable_paths(std::span<const std::string> paths);

// The canonical form of the root. Error: Other
// "cannot resolve workspace root {root}: {reason}".
CliResult<std::filesystem::path> workspace_root(const std::filesystem::path& root);

// Resolves an argument whose file may exist. An absolute or explicitly
// relative argument is taken as it is (against `cwd`); any other is tried
// against the root and then the current folder, the root winning, with a note
// written to `notes` when both exist and differ. Returns the path with its
// on-disk spelling, nothing when the file is not on disk, or Other for an empty
// argument, a folder, a path outside the workspace or a path that cannot be
// resolved.
CliResult<std::optional<std::string>> resolve_path_arg(const std::filesystem::path& cwd,
                                                       const std::filesystem::path& root,
                                                       const std::filesystem::path& canonical_root,
                                                       std::string_view arg, std::ostream& notes);

// The first entry on the way from `root` down to <root>/<relative> that is a
// symbolic link, written below the root with "/" separators ("Linked" for
// "Linked/a.txt"); nothing when there is none. The walk ends at the first
// entry that does not exist. `relative` is taken lexically.
std::optional<std::string> first_link_below(const std::filesystem::path& root,
                                            const std::filesystem::path& relative);

// first_link_below for the place an argument names, chosen the way
// resolve_path_arg chooses it (as typed when absolute or explicitly
// relative, else at the root when something stands there, else in the
// current folder) but without following anything. Nothing when that place
// does not lie lexically inside the root.
std::optional<std::string> link_in_argument(const std::filesystem::path& cwd,
                                            const std::filesystem::path& root,
                                            std::string_view arg);

// For an argument whose file is not on disk: for each candidate (absolute:
// itself; explicitly relative: against `cwd`; otherwise against the root, then
// `cwd`) whose parent folder exists, the parent's path below the root joined
// with the typed last name. Fails (Other) on an argument with no last name, or
// at once when an existing parent lies outside the workspace.
CliResult<std::vector<std::string>> resolve_missing_path(
    const std::filesystem::path& cwd, const std::filesystem::path& root,
    const std::filesystem::path& canonical_root, std::string_view arg);

// An index over a list of paths for the two-phase match: exact first (the
// first equal entry), then ignoring case (exactly one entry, else an ambiguity
// error). Built once so that matching many arguments against a long listing
// costs one hash lookup per candidate. REQUIRES: the entries outlive the index.
class PathMatchIndex {
 public:
  // What an ambiguity is reported against.
  enum class Source { kCheckedOut, kServer };

  PathMatchIndex(std::vector<std::string_view> entries, Source source);
  // Keys point into the index's own storage: it may be moved, not copied.
  PathMatchIndex(const PathMatchIndex&) = delete;
  PathMatchIndex& operator=(const PathMatchIndex&) = delete;
  PathMatchIndex(PathMatchIndex&&) = default;
  PathMatchIndex& operator=(PathMatchIndex&&) = default;
  static PathMatchIndex for_checked_out(const workspace::CheckedOutSet& checked_out);
  static PathMatchIndex for_server_list(std::span<const std::string> server_list);

  // `shown` is the text named in a server ambiguity message (the argument as
  // typed); a checked-out ambiguity names the candidate that matched.
  CliResult<std::optional<std::string>> match(std::span<const std::string> candidates,
                                              std::string_view shown = {}) const;

 private:
  struct Hits {
    std::size_t first;  // index of the first entry with this lowercase form
    std::size_t count;
  };

  // The entry's lowercase form, stored only when it differs from the entry.
  std::string_view lowered(std::string_view entry);
  CliResult<std::optional<std::string>> ambiguous(std::string_view lowered_candidate,
                                                  std::string_view named) const;

  std::vector<std::string_view> entries_;
  Source source_;
  std::unordered_map<std::string_view, std::size_t> exact_;  // first index
  std::unordered_map<std::string_view, Hits> lowered_;
  std::deque<std::string> lowered_storage_;  // stable addresses for the keys above
};

// One-off forms of PathMatchIndex::match.
CliResult<std::optional<std::string>> match_checked_out_path(
    const workspace::CheckedOutSet& checked_out, std::span<const std::string> candidates);
CliResult<std::optional<std::string>> match_server_path(std::span<const std::string> server_list,
                                                        std::span<const std::string> candidates,
                                                        std::string_view shown);

// One argument's spellings for match_server_paths: the candidates in order,
// and the text an ambiguity message shows (the argument as typed).
struct PathMatchRequest {
  std::vector<std::string> candidates;
  std::string shown;
};

// match_server_path for many arguments against one listing (a --paths-file),
// with the same result for each request as the one-off form. It makes one
// pass over the listing with only the requests' spellings indexed, so its
// cost is linear in the listing plus the requests and its tables stay small.
std::vector<CliResult<std::optional<std::string>>> match_server_paths(
    std::span<const std::string> server_list, std::span<const PathMatchRequest> requests);

// The path arguments of revert and lock release: a file on disk wins, then the
// checkout records (exact, then ignoring case), then a lexical guess. Equal
// results are listed once, in first-taken order. Errors: Io when the current
// folder cannot be obtained; the errors above.
CliResult<std::vector<std::string>> resolve_path_args(const workspace::LoadedWorkspace& workspace,
                                                      std::span<const std::string> args,
                                                      std::ostream& notes);

// A status filter, a file or a folder that may be gone, as the repository-
// relative path (no leading or trailing "/") it names, resolved the way
// resolve_path_arg resolves a file: absolute, "." and "..", and explicitly
// relative arguments against the current folder; any other against the root
// when something stands there, else against the current folder when
// something stands there (the root winning, with the note, when both do).
// An argument that names nothing on disk keeps both readings; one that is
// empty or only white space has none (it matches nothing). The empty text
// is the whole workspace. Error: Other "path is outside the workspace: {arg}".
CliResult<std::vector<std::string>> resolve_filter_arg(const std::filesystem::path& cwd,
                                                       const std::filesystem::path& root,
                                                       const std::filesystem::path& canonical_root,
                                                       std::string_view arg, std::ostream& notes);

// The path argument of content and history: resolve_path_arg from the current
// folder, or normalize_repo_path of the argument when that fails or finds no
// file. Never fails.
std::string resolve_single_path(const std::filesystem::path& root, std::string_view arg,
                                std::ostream& notes);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_WORKSPACE_PATH_RESOLUTION_H_
