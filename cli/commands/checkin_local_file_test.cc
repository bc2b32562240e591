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

// One buffer serves file after file, larger and smaller ones, and a file
// reached through a link is refused.
TEST(ReadFileNotFollowing, ReadsEachFileWholeIntoOneReusedBuffer) {
  testing::TempDir dir;
  ByteBuffer buffer;
  for (const std::size_t size : {0u, 100'000u, 3u, 1'000'000u, 65'536u}) {
    const fs::path file = dir / ("File" + std::to_string(size));
    const std::string content = random_bytes(size, static_cast<std::uint32_t>(size));
    write_plain(file, content);
    auto length = read_file_not_following(file, buffer);
    ASSERT_TRUE(length) << size;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *length), content) << size;
  }
  fs::create_symlink(dir / "File3", dir / "Link");
  auto link = read_file_not_following(dir / "Link", buffer);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code.value(), ELOOP);
}

TEST(ReadUnchangedChunk, BytesThatNoLongerMatchTheirIdAreNotReturned) {
  testing::TempDir dir;
  const fs::path file = dir / "Big.uasset";
  const std::string original = random_bytes(3 << 20, 7);
  write_plain(file, original);
  auto chunks = storage::chunk_file_streaming(file);
  ASSERT_TRUE(chunks);
  ASSERT_GE(chunks->size(), 2u);
  auto read = [&](const storage::ChunkInfo& chunk, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    auto same = read_unchanged_chunk(file, chunk.offset, bytes, chunk.hash);
    EXPECT_TRUE(same) << same.error().message();
    return same.value_or(false) ? std::optional(std::string(bytes.begin(), bytes.end()))
                                : std::nullopt;
  };
  for (const storage::ChunkInfo& chunk : *chunks)
    EXPECT_EQ(read(chunk, chunk.length), original.substr(chunk.offset, chunk.length));

  // The same size with one byte of the second chunk flipped, then the file
  // cut short inside the last chunk.
  std::string edited = original;
  edited[(*chunks)[1].offset + 10] ^= 0x5A;
  write_plain(file, edited);
  EXPECT_TRUE(read((*chunks)[0], (*chunks)[0].length));
  EXPECT_FALSE(read((*chunks)[1], (*chunks)[1].length));
  fs::resize_file(file, chunks->back().offset + 1);
  EXPECT_FALSE(read(chunks->back(), chunks->back().length));

  fs::remove(file);
  std::vector<std::uint8_t> one(1);
  auto gone = read_unchanged_chunk(file, 0, one, (*chunks)[0].hash);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CliError::Kind::kIo);
}

}  // namespace
}  // namespace quarvane::cli
