/*
 * Checks on real files in a temporary folder that sealing after a commit spares a file edited
 * since it was read, and that one buffer can serve many reads. The sealing cases each take a
 * stamp, change the file in one way, then compare both the returned answer and the read-only
 * attribute on disk. The reading test compares contents byte for byte and ends with a link.
 */
#include "cli/commands/checkin_local_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "common/file_attributes.h"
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
         // "EDITED" has the same six bytes of length as "edited", so only the time can give this
         // edit away. It is moved on by a full second because two quick writes may get the same
         // timestamp.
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
    // After the link case the original bytes lie under ".moved", so the attribute is checked
    // there: sealing must not reach through the link. The deleted case has no file left and skips
    // the check.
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
  // The sizes go up and down on purpose: 3 after 100,000 leaves old bytes behind the new ones, so
  // the returned length alone says where the content ends.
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

}  // namespace
}  // namespace quarvane::cli
