// The resumable upload session of a workspace: the file
// .quarvane/upload-session.json, written after every upload pass (whether it
// succeeded or not) so that the next check-in with the same repository and
// message uploads only what is still missing, and removed after the commit.
// At most one session exists per workspace.
//
// Plain synchronous file operations without locks; only the check-in and,
// through it, the uploader touch the file.
#ifndef QUARVANE_DESKTOP_TRANSFER_UPLOAD_SESSION_H_
#define QUARVANE_DESKTOP_TRANSFER_UPLOAD_SESSION_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/rfc3339.h"
#include "json/record.h"
#include "json/time_codec.h"
#include "records/upload_records.h"

namespace quarvane::desktop {

// What a file looked like when it was chunked. A resumed session re-chunks a
// file whose size or modification time no longer match, so chunk lists of an
// older content are never uploaded or committed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
QUARVANE_JSON_RECORD(FileStamp, QUARVANE_JSON_FIELD(size), QUARVANE_JSON_FIELD(mtime_ns));

struct UploadSession {
  std::string id;  // random UUID v4, lower-case hyphenated
  std::string repo_id;
  std::string message;
  std::vector<records::FileUploadState> files;  // in the order they were added
  common::UtcTime started_at{};
  common::UtcTime updated_at{};
  // By path: the stamp taken when the file was chunked. An extra key of the
  // file (readers that do not know it skip it); a session written without it
  // has every chunked file chunked again.
  std::map<std::string, FileStamp> file_stamps;
  // The hash the commit of this session is sent under, fixed before its
  // first batch leaves, with a digest of the entries it was made for: a
  // resumed commit of the same entries is sent under the same hash, so the
  // server joins it to what it already applied and commits no file twice.
  // Extra keys like `file_stamps`; empty until a commit starts.
  std::string commit_hash;
  std::string commit_digest;

  bool operator==(const UploadSession&) const = default;
};
QUARVANE_JSON_RECORD(UploadSession, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repo_id),
                     QUARVANE_JSON_FIELD(message), QUARVANE_JSON_FIELD(files),
                     QUARVANE_JSON_FIELD(started_at), QUARVANE_JSON_FIELD(updated_at),
                     QUARVANE_JSON_DEFAULTED(file_stamps), QUARVANE_JSON_DEFAULTED(commit_hash),
                     QUARVANE_JSON_DEFAULTED(commit_digest));

// {root}/.quarvane/upload-session.json
std::filesystem::path upload_session_path(const std::filesystem::path& workspace_root);

// Creates .quarvane if needed and replaces the file atomically with the
// pretty-printed session (a crash leaves the old file or the new one).
common::IoResult<void> save_upload_session(const UploadSession& session,
                                           const std::filesystem::path& workspace_root);

// Deletes the file; a missing file is success.
common::IoResult<void> remove_upload_session(const std::filesystem::path& workspace_root);

// The stored session; nullopt when there is no file. A file that cannot be
// read or does not decode is an error (the system's or the decoder's text)
// and is left where it is: it is never treated as "no session".
std::expected<std::optional<UploadSession>, std::string> load_upload_session(
    const std::filesystem::path& workspace_root);

// A new, empty session for a check-in (not written to disk).
UploadSession new_upload_session(std::string repo_id, std::string message, common::UtcTime now);

// Appends a Pending entry for every path the session does not hold yet, in
// order; touches `updated_at` when it adds any.
void add_upload_paths(UploadSession& session, const std::vector<std::string>& paths,
                      common::UtcTime now);

// Bytes already on the server: per file, the sizes of the chunks (over the
// indices both chunk lists have) whose id is in `uploaded_chunks`.
std::uint64_t uploaded_bytes(const std::vector<records::FileUploadState>& files);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_UPLOAD_SESSION_H_
