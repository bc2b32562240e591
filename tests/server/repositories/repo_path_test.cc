/*
 * Pins both text checks with accepted and refused examples, including the edges of their length
 * limits.
 */
#include "repositories/repo_path.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvane::test_server {
namespace {

TEST(RepoPathTest, AcceptsAndRefusesPaths) {
  // The explicit length 3 keeps the NUL inside the string; a plain literal would stop at "a",
  // which is a valid path. The 4,096 and 4,097 byte cases sit on either side of the limit.
  struct Case {
    std::string path;
    bool valid;
  } cases[] = {
      {"a.txt", true},
      {"Content/Maps/Level 1.umap", true},
      {"x/y/z", true},
      {"", false},
      {"/etc/passwd", false},
      {"../outside", false},
      {"a/../../b", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {"C:/Windows", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {std::string(4097, 'a'), false},
      {std::string(4096, 'a'), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_repo_path(c.path), c.valid) << c.path;
  }
}

TEST(RepoPathTest, ChunkHashIsLowercaseHex) {
  EXPECT_TRUE(is_chunk_hash(std::string(64, 'a')));
  EXPECT_FALSE(is_chunk_hash(std::string(64, 'A')));
  EXPECT_FALSE(is_chunk_hash(std::string(63, 'a')));
  EXPECT_FALSE(is_chunk_hash(std::string(63, 'a') + "g"));
  // 3 + 61 makes 64 characters, so the dots and slash cause the refusal, not the length.
  EXPECT_FALSE(is_chunk_hash("../" + std::string(61, 'a')));
}

}  // namespace
}  // namespace quarvane::test_server
