/*
 * Turns the raw stat data of a path, read here or by the scan, into the size, time text and
 * read-only flag of a listing.
 */
#include "desktop/workspace/local_attributes.h"

#include <sys/stat.h>

namespace quarvane::desktop {

std::optional<LocalAttributes> local_attributes(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return local_attributes_of(workspace::ScannedAttributes{
      static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
      static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::uint32_t>(st.st_mode)});
}

LocalAttributes local_attributes_of(const workspace::ScannedAttributes& scanned) {
  const common::UtcTime time{std::chrono::seconds(scanned.mtime_seconds) +
                             std::chrono::nanoseconds(scanned.mtime_nanoseconds)};
  // Only the owner's write bit counts: modes 0444 and 0464 give read-only, 0644 does not.
  return LocalAttributes{scanned.size, listing_time_text(time), (scanned.mode & S_IWUSR) == 0};
}

std::string listing_time_text(common::UtcTime time) {
  return common::format_rfc3339(time, common::Rfc3339Offset::kNumericZero);
}

bool folder_readable(const std::filesystem::path& path) {
  struct ::stat st {};
  // An empty path is refused first; otherwise a successful stat is enough, and the type is not
  // checked.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace quarvane::desktop
