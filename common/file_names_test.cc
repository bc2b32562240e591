/*
 * Checks that separators and special characters are escaped in names, and that a process id is
 * read back only from names of the full download form.
 */
#include "common/file_names.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

TEST(FileNamePartTest, OutsideTextStaysInOneName) {
  // The last text gives its length, 5, so that the part after the NUL is included.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"alice", "alice"},
      {"Bob.Smith-2_x@studio", "Bob.Smith-2_x@studio"},
      {"\xC3\xA9ric", "\xC3\xA9ric"},  // non-ASCII letters are fine in a name
      {"../../evil", "..%2F..%2Fevil"},
      {"a\\b:c", "a%5Cb%3Ac"},
      {"50%", "50%25"},  // so "50%25" and "50%" never share a name
      {"*?\"<>|", "%2A%3F%22%3C%3E%7C"},
      {std::string_view("a\nb\0c", 5), "a%0Ab%00c"},
  };
  for (auto [text, name] : cases)
    EXPECT_EQ(file_name_part(text), name) << text;
}

TEST(DownloadTempNameTest, OnlyTheExactFormIsOne) {
  EXPECT_EQ(download_temp_name("a.uasset", 4242, 7), "a.uasset.4242.7.qvdl");
  EXPECT_EQ(download_temp_pid("a.uasset.4242.7.qvdl"), 4242);
  // Each name breaks one part of the form: the suffix is absent or not last, a number is missing,
  // empty, negative or not numeric, or no target name remains.
  for (std::string_view other : {"a.uasset", "notes.qvdl", "a.7.qvdl", ".4242.7.qvdl", "a.x.7.qvdl",
                                 "a.-1.7.qvdl", "a.4242.7.qvdl.bak", "a.4242..qvdl"}) {
    EXPECT_EQ(download_temp_pid(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace quarvane::common
