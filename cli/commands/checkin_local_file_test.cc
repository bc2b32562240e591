#include "cli/commands/checkin_local_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "common/file_attributes.h"
#include "storage/streaming_chunker.h"
#include "temp_dir.h"

namespace quarvane::cli {
namespace {

namespace fs = std::filesystem;

void write_plain(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = static_cast<char>(engine());
  return bytes;
}

bool readonly(const fs::path& path) {
  return common::is_readonly(path).value();
}

TEST(SealIfUnchanged, OnlyAFileStillAsItWasReadBecomesReadOnly) {
  struct Case {
    const char* name;
    void (*edit)(const fs::path&);
    bool sealed;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"appended to", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false},
      {"rewritten at the same size",
       [](const fs::path& f) {
         const auto before = fs::last_write_time(f);
         write_plain(f, "EDITED");
         fs::last_write_time(f, before + std::chrono::seconds(1));
       },
       false},
      {"deleted", [](const fs::path& f) { fs::remove(f); }, false},
      {"replaced by a link",
       [](const fs::path& f) {
         fs::rename(f, fs::path(f) += ".moved");
         fs::create_symlink(fs::path(f) += ".moved", f);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir / "Hero.uasset";
    write_plain(file, "edited");
    const std::optional<FileStamp> read = file_stamp(file);
    ASSERT_TRUE(read);
    c.edit(file);
    auto sealed = seal_if_unchanged(file, *read);
    ASSERT_TRUE(sealed) << sealed.error().message();
    EXPECT_EQ(*sealed, c.sealed);
    std::error_code ec;
    const fs::path real =
        fs::is_symlink(fs::symlink_status(file)) ? fs::path(file) += ".moved" : file;
    if (fs::exists(real, ec)) {
      EXPECT_EQ(readonly(real), c.sealed);
    }
  }
}

TEST(ReadUnchangedChunk, BytesThatNoLongerMatchTheirIdAreNotReturned) {
  testing::TempDir dir;
  const fs::path file = dir / "Big.uasset";
  const std::string original = random_bytes(3 << 20, 7);
  write_plain(file, original);
  auto chunks = storage::chunk_file_streaming(file);
  ASSERT_TRUE(chunks);
  ASSERT_GE(chunks->size(), 2u);
  for (const storage::ChunkInfo& chunk : *chunks) {
    auto bytes = read_unchanged_chunk(file, chunk.offset, chunk.length, chunk.hash);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(*bytes);
    EXPECT_EQ((*bytes)->size(), chunk.length);
  }

  // The same size with one byte of the second chunk flipped, then the file
  // cut short inside the last chunk.
  std::string edited = original;
  edited[(*chunks)[1].offset + 10] ^= 0x5A;
  write_plain(file, edited);
  EXPECT_TRUE(
      read_unchanged_chunk(file, (*chunks)[0].offset, (*chunks)[0].length, (*chunks)[0].hash)
          .value());
  EXPECT_FALSE(
      read_unchanged_chunk(file, (*chunks)[1].offset, (*chunks)[1].length, (*chunks)[1].hash)
          .value());
  fs::resize_file(file, chunks->back().offset + 1);
  const storage::ChunkInfo& last = chunks->back();
  EXPECT_FALSE(read_unchanged_chunk(file, last.offset, last.length, last.hash).value());

  fs::remove(file);
  auto gone = read_unchanged_chunk(file, 0, 1, (*chunks)[0].hash);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CliError::Kind::kIo);
}

}  // namespace
}  // namespace quarvane::cli
