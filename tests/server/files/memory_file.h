// MemoryFile: an anonymous file in memory that only grows. Bytes are written
// once, at a place reserved for them, and read back by position from any
// thread. Chunk data lives here rather than in the heap because the kernel
// fills a file's pages through its own mapping: storing a gigabyte never
// makes this process touch a gigabyte of fresh pages of its own (scratch.h
// says why that matters). Reading bodies straight into a mapping of fresh
// anonymous memory instead, to save this one copy, cost two to three times
// the processor time per gigabyte on a virtual machine, with huge pages
// (zeroing them) or without (a fault per page).
#ifndef QUARVANE_TESTS_SERVER_FILES_MEMORY_FILE_H_
#define QUARVANE_TESTS_SERVER_FILES_MEMORY_FILE_H_

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/scratch.h"

namespace quarvane::test_server {

class MemoryFile {
 public:
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  // When the system refuses the file, every append fails with its reason.
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Writes `bytes` after everything written so far; answers where they are,
  // or the system's error text.
  std::expected<Extent, std::string> append(std::span<const std::uint8_t> bytes);
  // Reads `extent` into `out`, which then holds exactly those bytes; false
  // when the file cannot give them.
  bool read(const Extent& extent, ScratchBuffer& out) const;

 private:
  int fd_ = -1;
  std::string error_;  // why there is no file
  std::atomic<std::uint64_t> end_{0};
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_FILES_MEMORY_FILE_H_
