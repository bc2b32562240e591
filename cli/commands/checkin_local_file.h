// What a check-in knows of one local file between reading it and committing
// it. A file may be edited while a check-in runs (an editor saving, a build
// writing): the commit must then neither claim bytes it did not read nor
// hide the later edit by marking the file clean. Plain functions without
// state; links are never followed.
#ifndef QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_
#define QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_error.h"

namespace quarvane::cli {

// A file's size and last-write time (nanoseconds since 1970), read without
// following a final link: what changes when the file is written.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Nothing when the entry cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Memory a check-in reads and compresses into, file after file: it grows
// when asked for more and is never zeroed or given back, so a run touches
// fresh pages only while its largest file is new to it.
class ByteBuffer {
 public:
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return bytes_.get(); }
  // At least `size` bytes, the first `keep` of them as they were.
  std::span<std::uint8_t> reserve(std::size_t size, std::size_t keep = 0);

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t capacity_ = 0;
};

// The whole of `file` into `into` (from its start), opened without following
// a final link; returns its length. A link fails with ELOOP, a missing file
// with ENOENT (as an IoError naming nothing).
common::IoResult<std::size_t> read_file_not_following(const std::filesystem::path& file,
                                                      ByteBuffer& into);

// A file opened without following a final link and read from its start,
// piece after piece, into memory the caller holds.
class FileReader {
 public:
  // A link fails with ELOOP, a missing file with ENOENT (as an IoError
  // naming nothing).
  static common::IoResult<FileReader> open(const std::filesystem::path& file);
  FileReader(FileReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // The next bytes of the file into `into`, until it is full or the file
  // ends; returns the count read, less than into.size() only at the end.
  common::IoResult<std::size_t> read(std::span<std::uint8_t> into);

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_;
};

// After a commit: sets `file` read-only when it still has the stamp it had
// when it was read (true). A file changed since (or gone, or now a link) is
// left as it is, writable, and keeps its edit (false). An edit that lands
// while the attribute is being set shows in the stamp read afterwards and
// makes the file writable again. A failure to set the attribute is
// CliError::Io.
CliResult<bool> seal_if_unchanged(const std::filesystem::path& file, const FileStamp& read_stamp);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CHECKIN_LOCAL_FILE_H_
