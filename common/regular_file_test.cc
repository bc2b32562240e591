/*
 * Checks that opening for reading accepts regular files, directly or through a symlink, and
 * refuses other kinds of file without blocking. The tests build a real folder, pipe and socket in
 * a temporary directory and compare exact error codes. A second test checks that reading a whole
 * file passes the refusal on with the path in front.
 */
#include "common/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::common {
namespace {

namespace fs = std::filesystem;

// A listening socket bound at `path`, for as long as the object lives.
class BoundSocket {
 public:
  // The constructor cannot return a failure, so it records the outcome in bound_, which the test
  // checks before relying on the socket.
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated;
    // a longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(RegularFileTest, OnlyARegularFileOpensAndNothingElseWaits) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "bytes";
  fs::create_symlink(file, dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  // Opening a pipe nobody writes to for reading would wait for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "pipe", dir.path() / "link-to-pipe");
  BoundSocket socket(dir.path() / "socket");
  ASSERT_TRUE(socket.bound());

  // The link leads to the same file, so both names must yield the same five bytes.
  for (const char* name : {"file", "link"}) {
    IoResult<int> fd = open_regular_file(dir.path() / name);
    ASSERT_TRUE(fd) << name << ": " << fd.error().message();
    char buffer[16] = {};
    EXPECT_EQ(::read(*fd, buffer, sizeof buffer), 5) << name;
    // The buffer is zeroed and larger than the content, so it ends in a null byte and can be
    // compared as a string.
    EXPECT_EQ(std::string(buffer), "bytes");
    ::close(*fd);
  }
  // The refusals arise at different points. The socket and the missing name already fail in open,
  // while the folder, the pipes and the device open and are then turned away by their file type.
  const std::pair<fs::path, std::error_code> refused[] = {
      {dir.path() / "folder", std::make_error_code(std::errc::is_a_directory)},
      {dir.path() / "pipe", not_regular_file_error()},
      {dir.path() / "link-to-pipe", not_regular_file_error()},
      {dir.path() / "socket", std::make_error_code(std::errc::no_such_device_or_address)},
      {"/dev/null", not_regular_file_error()},
      {dir.path() / "none", std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& [path, code] : refused) {
    // A regression that waits on a pipe would hang here rather than fail an expectation.
    IoResult<int> fd = open_regular_file(path);
    ASSERT_FALSE(fd) << path;
    EXPECT_EQ(fd.error().code, code) << path << ": " << fd.error().message();
  }
  EXPECT_EQ(not_regular_file_error().message(), "not a regular file");
}

TEST(RegularFileTest, ReadingAPipeWholeIsRefusedWithItsName) {
  testing::TempDir dir;
  // The name looks like an ordinary settings file; only the file type may decide.
  const fs::path pipe = dir.path() / "config.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  IoResult<std::string> read = read_file(pipe);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), pipe.string() + ": not a regular file");
}

}  // namespace
}  // namespace quarvane::common
