// What the file lists show of a file on disk: its size, its last-write time
// as the web interface reads it (RFC 3339 in UTC, "+00:00", a fraction of 3,
// 6 or 9 digits only when there is one) and whether it is read-only (no
// write bit for its owner).
#ifndef QUARVANE_DESKTOP_WORKSPACE_LOCAL_ATTRIBUTES_H_
#define QUARVANE_DESKTOP_WORKSPACE_LOCAL_ATTRIBUTES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/rfc3339.h"
#include "workspace/local_scan.h"

namespace quarvane::desktop {

struct LocalAttributes {
  std::int64_t size = 0;
  std::string last_modified;
  bool readonly = false;
};

// Nothing when the attributes of `path` cannot be read (links followed).
std::optional<LocalAttributes> local_attributes(const std::filesystem::path& path);

// The same from what the scan read.
LocalAttributes local_attributes_of(const workspace::ScannedAttributes& scanned);

// The listing's text of a last-write time.
std::string listing_time_text(common::UtcTime time);

// Whether the attributes of the folder `path` can be read.
bool folder_readable(const std::filesystem::path& path);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_LOCAL_ATTRIBUTES_H_
