/*
 * Runs a table of paths through safe_join against a real temporary folder, since links can only be
 * judged on disk. An accepted row must land below the canonical root; a refused one must give the
 * exact kind and text.
 */
#include "desktop/transfer/safe_join.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

TEST(SafeJoinTest, OutsideAndMetadataPathsAreRefused) {
  testing::TempDir ws;
  std::filesystem::create_directories(ws.path() / ".quarvane");
  std::filesystem::create_directories(ws.path() / "Content");
  // A link inside the workspace that leads into its metadata folder.
  std::filesystem::create_directory_symlink(ws.path() / ".quarvane", ws.path() / "meta");
  // safe_join returns resolved paths, so the expected prefix has to be resolved too, in case the
  // temporary folder is itself reached through a link.
  const std::filesystem::path root = std::filesystem::canonical(ws.path());
  struct Case {
    std::string rel;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"Content/A.uasset", ""},
      {"./Content\\B.uasset", ""},
      {"Content/.quarvane/x", ""},  // only the workspace's own folder is the programs'
      {".quarvanes/x", ""},
      {"", "empty path"},
      {"../outside", "path traversal not allowed: ../outside"},
      {"/etc/passwd", "absolute path not allowed: /etc/passwd"},
      {".quarvane/config.toml", "workspace metadata path not allowed: .quarvane/config.toml"},
      {".quarvane", "workspace metadata path not allowed: .quarvane"},
      {"./.quarvane/snapshots.json",
       "workspace metadata path not allowed: ./.quarvane/snapshots.json"},
      {".Quarvane\\checkouts_1.json",
       "workspace metadata path not allowed: .Quarvane\\checkouts_1.json"},
      {".quarvane. /x", "workspace metadata path not allowed: .quarvane. /x"},
      {"meta/snapshots.json", "workspace metadata path not allowed: meta/snapshots.json"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; a failed ASSERT ends the whole loop, leaving later rows
    // untried.
    SCOPED_TRACE(c.rel);
    CommandResult<std::filesystem::path> joined = safe_join(ws.path(), c.rel);
    if (c.refusal.empty()) {
      ASSERT_TRUE(joined) << joined.error().display_text();
      // Searching at position 0 only makes this a prefix test, and the added "/" keeps a sibling
      // folder with a longer name from matching.
      EXPECT_EQ(joined->string().rfind(root.string() + "/", 0), 0u) << joined->string();
      continue;
    }
    ASSERT_FALSE(joined) << joined->string();
    EXPECT_EQ(joined.error().kind(), CommandError::Kind::kInvalidPath);
    EXPECT_EQ(joined.error().message(), c.refusal);
  }
}

}  // namespace
}  // namespace quarvane::desktop
