// Records of the file, history, repository, commit and lock replies. All are
// read from the `data` of the reply envelope; the list replies treat a missing
// `data` as an empty list (the request layer decides that, not these records).
//
// Times are the server's text, kept as sent. Records are plain values, safe to
// copy between threads.
#ifndef QUARVANE_RECORDS_FILE_RECORDS_H_
#define QUARVANE_RECORDS_FILE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quarvane::records {

// One file of a repository at the server's latest state.
struct ServerFileInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string path;
  std::optional<std::int32_t> current_revision;
  std::int64_t file_size = 0;
  std::optional<std::string> content_hash;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ServerFileInfo&) const = default;
};

// One file that changed on the server after a given revision.
struct SyncChangeInfo {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;

  bool operator==(const SyncChangeInfo&) const = default;
};

// The server's status of one file the client asked about.
struct ServerFileStatus {
  std::string path;
  std::string state;
  std::optional<std::int32_t> current_revision;
  std::optional<std::string> server_hash;
  std::optional<std::string> locked_by;
  std::optional<std::string> lock_expires_at;

  bool operator==(const ServerFileStatus&) const = default;
};

// One file of a commit in a history entry. `is_delete` (the commit deleted
// the file) defaults to false when absent, also from the end of the array
// form; null is a wrong type.
struct HistoryFileEntry {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;
  bool is_delete = false;

  bool operator==(const HistoryFileEntry&) const = default;
};

// One commit of a file's or a repository's history; handed to the web
// interface unchanged.
struct HistoryEntry {
  std::string commit_hash;
  std::string message;
  std::string author;
  std::string created_at;
  std::vector<HistoryFileEntry> files;

  bool operator==(const HistoryEntry&) const = default;
};

// One repository the signed-in user may open. `created_at` may be left off
// the end of the array form, which older replies end after `description`.
struct RepositoryInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> created_at;

  bool operator==(const RepositoryInfo&) const = default;
};

// The revision one committed file received.
struct CommitRevisionInfo {
  std::string path;
  std::int32_t revision_number = 0;

  bool operator==(const CommitRevisionInfo&) const = default;
};

// The result of committing one batch. `revisions` defaults to an empty list
// when absent (and may be left off the end of the array form); null is still
// a wrong type. A commit reply without data is the default-constructed value.
struct CommitResult {
  std::string commit_hash;
  std::uint64_t files_committed = 0;
  std::vector<CommitRevisionInfo> revisions;

  bool operator==(const CommitResult&) const = default;
};

// One lock held on a file. `id` is text on the wire, not a number.
struct ServerLockInfo {
  std::string id;
  std::int64_t file_id = 0;
  std::string file_path;
  std::int64_t user_id = 0;
  std::string username;
  std::string acquired_at;
  std::string expires_at;

  bool operator==(const ServerLockInfo&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(ServerFileInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(current_revision),
                     QUARVANE_JSON_FIELD(file_size), QUARVANE_JSON_FIELD(content_hash),
                     QUARVANE_JSON_FIELD(is_deleted), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(SyncChangeInfo, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size));

QUARVANE_JSON_RECORD(ServerFileStatus, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(state),
                     QUARVANE_JSON_FIELD(current_revision), QUARVANE_JSON_FIELD(server_hash),
                     QUARVANE_JSON_FIELD(locked_by), QUARVANE_JSON_FIELD(lock_expires_at));

QUARVANE_JSON_RECORD(HistoryFileEntry, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_DEFAULTED(is_delete));

QUARVANE_JSON_RECORD(HistoryEntry, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(message),
                     QUARVANE_JSON_FIELD(author), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(files));

QUARVANE_JSON_RECORD(RepositoryInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_DEFAULTED(created_at));

QUARVANE_JSON_RECORD(CommitRevisionInfo, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number));

QUARVANE_JSON_RECORD(CommitResult, QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(files_committed), QUARVANE_JSON_DEFAULTED(revisions));

QUARVANE_JSON_RECORD(ServerLockInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(file_id),
                     QUARVANE_JSON_FIELD(file_path), QUARVANE_JSON_FIELD(user_id),
                     QUARVANE_JSON_FIELD(username), QUARVANE_JSON_FIELD(acquired_at),
                     QUARVANE_JSON_FIELD(expires_at));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_FILE_RECORDS_H_
