// Opening a file for reading only when it is a regular file. A named pipe
// opened for reading waits for a writer that may never come, and a device
// may never end, so a file that is either (or a socket) is refused at once
// instead: whatever takes a path's place, the open never blocks.
#ifndef QUARVANE_COMMON_REGULAR_FILE_H_
#define QUARVANE_COMMON_REGULAR_FILE_H_

#include <filesystem>
#include <system_error>

#include "common/io_error.h"

namespace quarvane::common {

// A descriptor (read-only, close-on-exec, blocking reads) of the regular file
// at `path`, links followed; the caller closes it. A folder fails with
// EISDIR, any other kind with not_regular_file_error(); the IoError carries
// no context.
IoResult<int> open_regular_file(const std::filesystem::path& path);

// The error of a pipe, socket or device where a file was expected: "not a
// regular file".
std::error_code not_regular_file_error();

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_REGULAR_FILE_H_
