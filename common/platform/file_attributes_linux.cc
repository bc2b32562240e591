/*
 * Reads and changes the read-only state of a file through its permission bits. The owner's write
 * bit alone decides whether a file counts as read-only, but setting the state clears write for all
 * three classes.
 */
#include <sys/stat.h>

#include <cerrno>

#include "common/file_attributes.h"

namespace quarvane::common {
namespace {

mode_t current_umask() {
  // umask can only be read by setting it; restore it at once.
  mode_t mask = ::umask(0022);
  ::umask(mask);
  return mask;
}

}  // namespace

IoResult<bool> is_readonly(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(IoError::from_errno(path.string(), errno));
  return (st.st_mode & S_IWUSR) == 0;
}

IoResult<void> set_readonly(const std::filesystem::path& path, bool readonly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(IoError::from_errno(path.string(), errno));
  mode_t mode = st.st_mode & 07777;
  constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
  // Shifting right by one puts each read bit on the write bit of its class, so only classes that
  // can read regain write, less what the umask withholds. With umask 0022, 0554 becomes 0754.
  mode_t wanted = readonly ? (mode & ~kWriteBits)
                           : (mode | S_IWUSR | (kWriteBits & ~current_umask() & (mode >> 1)));
  if (wanted == mode)
    return {};
  if (::chmod(path.c_str(), wanted) != 0)
    return std::unexpected(IoError::from_errno(path.string(), errno));
  return {};
}

}  // namespace quarvane::common
