// LocalFileEntry: one file as the web interface's file lists show it, and
// LockEntry: one lock of a repository with whether the signed-in user holds
// it. Plain values, safe to copy between threads.
#ifndef QUARVANE_DESKTOP_API_LOCAL_FILE_ENTRY_H_
#define QUARVANE_DESKTOP_API_LOCAL_FILE_ENTRY_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/rfc3339.h"
#include "json/record.h"
#include "json/time_codec.h"

namespace quarvane::desktop {

struct LocalFileEntry {
  std::string path;
  std::string status;
  std::string sync_status;
  bool is_locked = false;
  std::optional<std::string> locked_by;
  std::int32_t version = 0;
  bool modified = false;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> last_modified;
  // The user's lock, which this workspace kept when it checked the file in
  // (not one taken in another workspace).
  bool lock_kept = false;

  bool operator==(const LocalFileEntry&) const = default;
};
QUARVANE_JSON_RECORD(LocalFileEntry, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(status),
                     QUARVANE_JSON_FIELD(sync_status), QUARVANE_JSON_FIELD(is_locked),
                     QUARVANE_JSON_FIELD(locked_by), QUARVANE_JSON_FIELD(version),
                     QUARVANE_JSON_FIELD(modified), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_FIELD(last_modified), QUARVANE_JSON_DEFAULTED(lock_kept));

struct LockEntry {
  std::string path;       // the locked file, repository-relative
  std::string locked_by;  // the holder's user name
  common::UtcTime acquired_at;
  common::UtcTime expires_at;
  bool is_owned = false;  // held by the current user

  bool operator==(const LockEntry&) const = default;
};
// The times are written as RFC 3339 in UTC with "Z".
QUARVANE_JSON_RECORD(LockEntry, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(locked_by),
                     QUARVANE_JSON_FIELD(acquired_at), QUARVANE_JSON_FIELD(expires_at),
                     QUARVANE_JSON_FIELD(is_owned));

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_LOCAL_FILE_ENTRY_H_
