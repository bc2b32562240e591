// The IPC command download_commit_files: downloads files of the open
// workspace at fixed revisions, either the server's full file set of one
// commit (mode "snapshot") or the list the web interface passes, through
// parallel_download with read-only marking, then sends one
// "commit-download-progress". Answers the number of files written.
//
// A file that is checked out or modified locally is never overwritten: it is
// skipped with a warning and counts as not written (see LocalEdits).
#ifndef QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_
#define QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop/core/ipc_dispatcher.h"
#include "json/record.h"

namespace quarvane::desktop {

// One element of `files`: an object {path, revision} (other keys ignored,
// each key at most once) or an array of exactly [path, revision].
struct CommitFileDownload {
  std::string path;
  std::int32_t revision = 0;
  bool operator==(const CommitFileDownload&) const = default;
};
QUARVANE_JSON_RECORD(CommitFileDownload, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(revision));

// Answers the number of files written.
asio::awaitable<CommandResult<std::uint64_t>> download_commit_files(
    CommandContext ctx, std::string commit_hash, std::vector<CommitFileDownload> files,
    std::string mode);

// Registers download_commit_files.
void register_transfer_commands(CommandTable& table);

// The workspace files a download must not overwrite, read once from the
// checkout records and snapshots: a file in the checkout records, or one
// that exists writable and differs from its snapshot (size or modification
// time) or has none. A read-only file holds no edit of the user's.
class LocalEdits {
 public:
  static LocalEdits load(const std::filesystem::path& workspace_root,
                         std::string_view workspace_id);
  bool protects(std::string_view path) const;

 private:
  struct Snapshot {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
  };
  std::filesystem::path root_;
  std::unordered_set<std::string> checked_out_;
  std::unordered_map<std::string, Snapshot> snapshots_;
};

// LocalEdits::load(...).protects(path), for one file.
bool is_local_edit(const std::filesystem::path& workspace_root, std::string_view workspace_id,
                   std::string_view path);

}  // namespace quarvane::desktop

QUARVANE_IPC_RECORD_ARGUMENT(quarvane::desktop::CommitFileDownload);

#endif  // QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_
