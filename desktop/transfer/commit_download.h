// The IPC command download_commit_files: downloads files of the open
// workspace at fixed revisions, either the server's full file set of one
// commit (mode "snapshot") or the list the web interface passes, through
// parallel_download with read-only marking, then sends one
// "commit-download-progress". Answers the number of files written.
//
// A file that is checked out or modified locally is never overwritten: it is
// skipped with a warning and counts as not written (workspace/local_edits.h).
#ifndef QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_
#define QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_

#include <cstdint>
#include <string>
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

}  // namespace quarvane::desktop

QUARVANE_IPC_RECORD_ARGUMENT(quarvane::desktop::CommitFileDownload);

#endif  // QUARVANE_DESKTOP_TRANSFER_COMMIT_DOWNLOAD_H_
