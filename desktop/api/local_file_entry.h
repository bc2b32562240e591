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

  bool operator==(const LocalFileEntry&) const = default;
};

struct LockEntry {
  std::string path;       // the locked file, repository-relative
  std::string locked_by;  // the holder's user name
  common::UtcTime acquired_at;
  common::UtcTime expires_at;
  bool is_owned = false;  // held by the current user

  bool operator==(const LockEntry&) const = default;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_LOCAL_FILE_ENTRY_H_
