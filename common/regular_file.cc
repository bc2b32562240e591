#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quarvane::common {
namespace {

class NotRegularFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "quarvane.file_kind"; }
  std::string message(int) const override { return "not a regular file"; }
};

IoResult<int> failed(int err) {
  return std::unexpected(IoError::from_errno({}, err));
}

}  // namespace

std::error_code not_regular_file_error() {
  static const NotRegularFileCategory category;
  return {1, category};
}

IoResult<int> open_regular_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a pipe would wait for a writer; the flag
  // changes nothing for a regular file and is taken off once it is known.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      return failed(EISDIR);
    return std::unexpected(IoError{{}, not_regular_file_error()});
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  return fd;
}

}  // namespace quarvane::common
