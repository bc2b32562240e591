// The read-only attribute of a file. On Windows this is FILE_ATTRIBUTE_READONLY;
// here it is the write permission bits: a file is read-only when its owner may
// not write it. Only that one attribute is ever changed.
#ifndef QUARVANE_COMMON_FILE_ATTRIBUTES_H_
#define QUARVANE_COMMON_FILE_ATTRIBUTES_H_

#include <filesystem>

#include "common/io_error.h"

namespace quarvane::common {

// Fails when the file's attributes cannot be read (e.g. it does not exist).
IoResult<bool> is_readonly(const std::filesystem::path& path);
// Setting read-only removes every write bit; clearing it restores the
// owner's write bit (and group/other write bits the umask allows). Other
// mode bits stay as they are.
IoResult<void> set_readonly(const std::filesystem::path& path, bool readonly);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_FILE_ATTRIBUTES_H_
