/*
 * Streams a transfer's bytes to a file, directly or through a Zstandard decoder that feeds another
 * sink. The caller writes until the body ends, then calls finish, where late errors surface.
 * ZstdDecodeSink::finish does not finish the sink it feeds, so the caller must do that too.
 */
#include "cli/api/download_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "storage/zstd_stream.h"

namespace quarvane::cli {

FileSink::FileSink(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0)
    fail("create");
}

FileSink::~FileSink() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool FileSink::fail(const char* what) {
  // Later failures never replace the first; errno is saved before the strings are built, which
  // could change it.
  if (!error_) {
    const int err = errno;
    error_ =
        CliError::io(common::IoError::from_errno(std::string(what) + " " + path_.string(), err));
  }
  return false;
}

bool FileSink::write(std::span<const std::uint8_t> bytes) {
  if (error_)
    return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return fail("write");
    // write may take fewer bytes than asked: 100 of 300 leaves 200 for the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    written_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool FileSink::finish() {
  if (error_)
    return false;
  if (::fsync(fd_) != 0)
    return fail("fsync");
  const int fd = fd_;
  // Cleared before close, so the destructor cannot close the same number again even when close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0)
    return fail("close");
  return true;
}

struct ZstdDecodeSink::Rep {
  Rep(BodySink& sink, std::uint64_t limit) : out(sink), stream(limit) {}
  // Not owned: it must outlive this sink.
  BodySink& out;
  storage::ZstdStream stream;
};

ZstdDecodeSink::ZstdDecodeSink(BodySink& out, std::uint64_t limit)
    : rep_(std::make_unique<Rep>(out, limit)) {}

ZstdDecodeSink::~ZstdDecodeSink() = default;

bool ZstdDecodeSink::write(std::span<const std::uint8_t> bytes) {
  if (error_)
    return false;
  BodySink& out = rep_->out;
  auto take = [&out](std::span<const std::uint8_t> run) {
    return out.write(run);
  };
  if (rep_->stream.write(bytes, take))
    return true;
  if (rep_->stream.error())
    error_ = CliError::server(rep_->stream.error()->message());
  return false;
}

bool ZstdDecodeSink::finish() {
  if (error_)
    return false;
  if (rep_->stream.finish())
    return true;
  if (rep_->stream.error())
    error_ = CliError::server(rep_->stream.error()->message());
  return false;
}

}  // namespace quarvane::cli
