/*
 * Reads a metadata file into one of three states and renames an unusable one to a free name beside
 * it. A missing file is kept apart from an unreadable one, so a caller can start afresh in the
 * first case and preserve the old file in the second.
 */
#include "workspace/metadata_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/atomic_file.h"

namespace quarvane::workspace {

namespace fs = std::filesystem;

MetadataFileText read_metadata_file(const fs::path& path) {
  MetadataFileText result;
  auto text = common::read_file(path);
  if (text) {
    result.state = MetadataFileText::State::kRead;
    result.text = std::move(*text);
  } else if (text.error().code == std::errc::no_such_file_or_directory) {
    result.state = MetadataFileText::State::kMissing;
  } else {
    result.state = MetadataFileText::State::kUnreadable;
    result.reason = text.error().detail();
  }
  return result;
}

common::IoResult<fs::path> move_metadata_file_aside(const fs::path& path) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string base = path.filename().string() + ".corrupt-" + std::to_string(now);
  // Two moves within one millisecond share the base name, so later attempts append "-1" up to
  // "-99".
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path aside =
        path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as taken; rename would
    // replace it.
    if (fs::symlink_status(aside, ec).type() != fs::file_type::not_found)
      continue;
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
      return std::unexpected(common::IoError::from_errno(path.string(), errno));
    }
    return aside;
  }
  return std::unexpected(common::IoError::from_errno(path.string(), EEXIST));
}

}  // namespace quarvane::workspace
