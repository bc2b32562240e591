// The file commands of the open workspace: the merged file list, the
// server's status of chosen files, the local files, the dismissed paths, the
// count of files a sync would fetch, the history, restoring a revision and
// reading one.
//
// Each copies the workspace and a client on the workspace's own server out
// of the state (workspace_client.h) and holds no lock while it talks to the
// server or the disk. None renews a token.
#ifndef QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_H_
#define QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop/api/local_file_entry.h"
#include "desktop/core/command_context.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/workspace/local_attributes.h"
#include "json/record.h"
#include "workspace/ignore_rules.h"

namespace quarvane::desktop {

// --- The listing.

// A file found on disk, with what the lists show of it.
struct ListingLocalFile {
  std::string path;                           // repository-relative
  std::optional<LocalAttributes> attributes;  // nothing when they could not be read
};

// What the listing merges besides the workspace's own records.
struct ListingSources {
  std::optional<std::vector<LocalFileEntry>> server_files;  // nothing: the list failed
  std::vector<LockEntry> locks;                             // empty when they failed
  std::vector<ListingLocalFile> local;  // what scan_listing_files found with the same rules
};

// One row per server file the ignore rules keep and per local file the
// server does not hold, sorted by path in byte order (of two server rows of
// one path the later counts); reads the snapshots and checkout records of
// `root`. A server file found on disk is known to be kept by `rules`.
std::vector<LocalFileEntry> merge_file_listing(const std::filesystem::path& root,
                                               std::string_view workspace_id,
                                               const workspace::IgnoreRules& rules,
                                               ListingSources sources);

// The files below `root` that `rules` keep, with their attributes, sorted by
// path in byte order; empty when the folder cannot be read.
std::vector<ListingLocalFile> scan_listing_files(const std::filesystem::path& root,
                                                 const workspace::IgnoreRules& rules);

asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> list_files(CommandContext ctx);
asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> list_local_files(CommandContext ctx);

// The server's status of `paths`, remembered in the workspace's cache.
asio::awaitable<CommandResult<std::vector<LocalFileEntry>>> get_file_status(
    CommandContext ctx, std::vector<std::string> paths);
// The cache key of a path's last reported status.
std::string file_status_cache_key(std::string_view path);

asio::awaitable<CommandResult<std::vector<std::string>>> get_dismissed_paths(CommandContext ctx);
asio::awaitable<CommandResult<void>> set_dismissed_paths(CommandContext ctx,
                                                         std::vector<std::string> paths);

// --- Files a sync would fetch: server files the ignore rules keep, in no
// checkout record of any workspace id, with a revision, and missing on disk
// or recorded at an older (or no) revision.
std::int32_t count_pending_files(const std::filesystem::path& root,
                                 const std::vector<LocalFileEntry>& server_files);
asio::awaitable<CommandResult<std::int32_t>> check_pending_sync(CommandContext ctx);

// --- History, as the web interface receives it: only these keys. A
// deletion is marked, so the page neither offers its content nor restores it.
struct HistoryFileRow {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;
  bool is_delete = false;
  bool operator==(const HistoryFileRow&) const = default;
};
QUARVANE_JSON_RECORD(HistoryFileRow, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_FIELD(is_delete));

struct HistoryRow {
  std::string commit_hash;
  std::string message;
  std::string author;
  std::string created_at;
  std::vector<HistoryFileRow> files;
  bool operator==(const HistoryRow&) const = default;
};
QUARVANE_JSON_RECORD(HistoryRow, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(message),
                     QUARVANE_JSON_FIELD(author), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(files));

asio::awaitable<CommandResult<std::vector<HistoryRow>>> get_file_history(CommandContext ctx,
                                                                         std::string path);
asio::awaitable<CommandResult<std::vector<HistoryRow>>> get_repository_history(
    CommandContext ctx, std::optional<std::int32_t> limit, std::optional<std::int32_t> offset);

// --- Restoring a revision into the workspace.

// The workspace-relative form of a destination: an absolute path inside
// `root` as its relative path, a relative one as it is; nothing otherwise.
std::optional<std::string> destination_in_workspace(const std::filesystem::path& root,
                                                    std::string_view save_to);
asio::awaitable<CommandResult<void>> download_file_revision(CommandContext ctx, std::string path,
                                                            std::int32_t revision,
                                                            std::string save_to);

// --- One revision's content for the comparison view.
struct RevisionContent {
  std::optional<std::string> text;
  std::uint64_t size = 0;
  bool is_binary = false;
  bool too_large = false;
  bool operator==(const RevisionContent&) const = default;
};
QUARVANE_JSON_RECORD(RevisionContent, QUARVANE_JSON_FIELD(text), QUARVANE_JSON_FIELD(size),
                     QUARVANE_JSON_FIELD(is_binary), QUARVANE_JSON_FIELD(too_large));

inline constexpr std::uint64_t kMaxRevisionText = 8 * 1024 * 1024;
inline constexpr std::size_t kBinaryProbeBytes = 8192;

asio::awaitable<CommandResult<RevisionContent>> get_revision_content(CommandContext ctx,
                                                                     std::string path,
                                                                     std::int32_t revision);

// Registers the ten commands.
void register_file_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_H_
