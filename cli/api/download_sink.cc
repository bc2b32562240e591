#include "cli/api/download_sink.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <vector>

#include "storage/storage_error.h"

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
  fd_ = -1;
  if (::close(fd) != 0)
    return fail("close");
  return true;
}

struct ZstdDecodeSink::Rep {
  BodySink& out;
  std::uint64_t limit;
  std::uint64_t produced = 0;
  std::size_t pending = 1;  // nothing decoded yet counts as an open frame
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(ZSTD_DStreamOutSize());
};

ZstdDecodeSink::ZstdDecodeSink(BodySink& out, std::uint64_t limit) : rep_(new Rep{out, limit}) {}

ZstdDecodeSink::~ZstdDecodeSink() {
  ZSTD_freeDCtx(rep_->dctx);
}

bool ZstdDecodeSink::write(std::span<const std::uint8_t> bytes) {
  if (error_)
    return false;
  if (rep_->dctx == nullptr) {
    error_ = CliError::server(storage::StorageError::decompression("out of memory").message());
    return false;
  }
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  // Drain until the input is used up and the decoder has no more to flush.
  for (;;) {
    ZSTD_outBuffer ob{rep_->buffer.data(), rep_->buffer.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(rep_->dctx, &ob, &in);
    if (ZSTD_isError(rc)) {
      error_ =
          CliError::server(storage::StorageError::decompression(ZSTD_getErrorName(rc)).message());
      return false;
    }
    rep_->pending = rc;
    rep_->produced += ob.pos;
    if (rep_->produced > rep_->limit) {
      error_ = CliError::server(storage::StorageError::decompression(
                                    "decompressed output exceeds " + std::to_string(rep_->limit) +
                                    " byte limit (possible decompression bomb)")
                                    .message());
      return false;
    }
    if (ob.pos > 0 && !rep_->out.write({rep_->buffer.data(), ob.pos}))
      return false;
    // A frame that ends on a full buffer is done: another call without input
    // would open the next frame and leave a header to wait for.
    if (in.pos == in.size && (ob.pos < ob.size || rc == 0))
      return true;
  }
}

bool ZstdDecodeSink::finish() {
  if (error_)
    return false;
  if (rep_->pending != 0) {
    error_ = CliError::server(storage::StorageError::decompression("incomplete frame").message());
    return false;
  }
  return true;
}

}  // namespace quarvane::cli
