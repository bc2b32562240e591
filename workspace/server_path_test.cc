/*
 * Checks the text rule and the join to a real folder against each other. One table runs every path
 * through both, so they cannot drift apart in what they accept, and it fixes the exact wording of
 * each refusal. A second test covers links, which exist only on disk, and a third the
 * component-wise folder comparison.
 */
#include "workspace/server_path.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "workspace/safe_join.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// Every path a server may name, run against the one rule: is_valid_server_path
// accepts exactly the texts safe_join accepts, and safe_join names the fault.
TEST(ServerPathRule, OneTableForBothChecks) {
  testing::TempDir ws;
  fs::create_directories(ws.path() / ".quarvane");
  fs::create_directories(ws.path() / "Content");
  // safe_join returns resolved paths, so the expected ones must start from the resolved root, in
  // case the temporary folder is itself reached through a link.
  const fs::path root = fs::canonical(ws.path());
  struct Case {
    std::string rel;
    std::string refusal;  // empty: accepted
  };
  // Limits are tested on both sides, such as 4096 bytes against 4097. Rows with two faults pin the
  // order of the checks: "./.quarvane/snapshots.json" is refused for its dot, not for the metadata
  // folder. The NUL row passes its length explicitly, as a plain literal would end at the NUL.
  const Case cases[] = {
      {"a", ""},
      {"a.b/c..d", ""},
      {"a~b", ""},
      {"1:x", ""},
      {"Content/A.uasset", ""},
      {"Content/Maps/\xC3\xA9t\xC3\xA9.umap", ""},
      {"Content/.quarvane/x", ""},  // only the workspace's own folder is the programs'
      {".quarvanes/x", ""},
      {".quarvaneignore", ""},
      {std::string(4096, 'a'), ""},
      {"", "empty path"},
      {std::string("a\0b", 3), "null byte in path"},
      {std::string(4097, 'a'), "path too long: 4097 bytes"},
      {"Content/Evil\nName.uasset", "control character in path"},
      {"a\tb", "control character in path"},
      {"\x1b[2Jwiped", "control character in path"},
      {"a\x1f", "control character in path"},
      {"a\x7f", "control character in path"},
      {"a\\b", "backslash in path not allowed: a\\b"},
      {"Content\\B.uasset", "backslash in path not allowed: Content\\B.uasset"},
      {".Quarvane\\checkouts_1.json", "backslash in path not allowed: .Quarvane\\checkouts_1.json"},
      {"/a", "absolute path not allowed: /a"},
      {"/etc/passwd", "absolute path not allowed: /etc/passwd"},
      {"C:x", "absolute path not allowed: C:x"},
      {"c:", "absolute path not allowed: c:"},
      {"a//b", "empty or '.' path component not allowed: a//b"},
      {"a/", "empty or '.' path component not allowed: a/"},
      {"./a", "empty or '.' path component not allowed: ./a"},
      {"a/.", "empty or '.' path component not allowed: a/."},
      {"./.quarvane/snapshots.json",
       "empty or '.' path component not allowed: ./.quarvane/snapshots.json"},
      {"..", "path traversal not allowed: .."},
      {"../outside", "path traversal not allowed: ../outside"},
      {"a/../b", "path traversal not allowed: a/../b"},
      {".quarvane", "workspace metadata path not allowed: .quarvane"},
      {".quarvane/config.toml", "workspace metadata path not allowed: .quarvane/config.toml"},
      {".QuarVane/checkouts_1.json",
       "workspace metadata path not allowed: .QuarVane/checkouts_1.json"},
      {".quarvane. /x", "workspace metadata path not allowed: .quarvane. /x"},
  };
  for (const Case& c : cases) {
    // Shortens the rows of about 4096 bytes, which would flood the failure output.
    SCOPED_TRACE(c.rel.size() > 100 ? c.rel.substr(0, 20) + "..." : c.rel);
    // An empty refusal means accepted, so this ties the yes-or-no check to the same column that
    // safe_join is held to.
    EXPECT_EQ(is_valid_server_path(c.rel), c.refusal.empty());
    WorkspaceResult<fs::path> joined = safe_join(ws.path(), c.rel);
    if (c.refusal.empty()) {
      ASSERT_TRUE(joined) << joined.error().text();
      // There are no links in this workspace, so an accepted path comes back as the root plus the
      // text unchanged, whether or not the file exists.
      EXPECT_EQ(*joined, root / c.rel);
      continue;
    }
    ASSERT_FALSE(joined) << joined->string();
    EXPECT_EQ(joined.error().kind(), WorkspaceError::Kind::kInvalidPath);
    EXPECT_EQ(joined.error().text(), c.refusal);
  }
}

// What only the disk can tell: links inside the workspace that lead out of
// it or into its metadata folder.
TEST(SafeJoin, LinksOutOfTheWorkspaceOrIntoItsMetadataAreRefused) {
  testing::TempDir ws;
  testing::TempDir elsewhere;
  fs::create_directories(ws.path() / ".quarvane");
  fs::create_directories(ws.path() / "Content");
  // Three links for three outcomes: into the metadata folder, out of the workspace, and to another
  // folder inside it. Their names are harmless as text, so a refusal can come only from resolving
  // them.
  fs::create_directory_symlink(ws.path() / ".quarvane", ws.path() / "meta");
  fs::create_directory_symlink(elsewhere.path(), ws.path() / "out");
  fs::create_directory_symlink(ws.path() / "Content", ws.path() / "Alias");
  const fs::path root = fs::canonical(ws.path());

  auto meta = safe_join(ws.path(), "meta/snapshots.json");
  ASSERT_FALSE(meta);
  // The message quotes the path as requested, not the folder the link led to.
  EXPECT_EQ(meta.error().text(), "workspace metadata path not allowed: meta/snapshots.json");

  // New does not exist behind the link. safe_join climbs to "out", resolves it and appends the
  // rest, so the message shows the full path outside.
  auto out = safe_join(ws.path(), "out/New/File.uasset");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "path escapes workspace: " +
                                    (fs::canonical(elsewhere.path()) / "New/File.uasset").string() +
                                    " (base: " + root.string() + ")");

  // A link that stays inside resolves to where it leads; missing folders
  // keep the letter case of the request.
  EXPECT_EQ(*safe_join(ws.path(), "Alias/New/Deep.uasset"), root / "Content/New/Deep.uasset");

  auto gone = safe_join(ws.path() / "missing", "a");
  ASSERT_FALSE(gone);
  // Compares just the beginning, because the rest holds the temporary path and the system's own
  // error text.
  EXPECT_TRUE(gone.error().text().starts_with("base path not accessible (")) << gone.error().text();
}

TEST(IsWithinFolder, ComparesWholeComponents) {
  EXPECT_TRUE(is_within_folder("/ws/a/b", "/ws"));
  // A trailing separator on the folder makes no difference, and a folder lies within itself.
  EXPECT_TRUE(is_within_folder("/ws", "/ws/"));
  // "/ws2" begins with the letters "/ws" but is another component; a plain prefix comparison would
  // accept it.
  EXPECT_FALSE(is_within_folder("/ws2/a", "/ws"));
  EXPECT_FALSE(is_within_folder("/w", "/ws"));
}

}  // namespace
}  // namespace quarvane::workspace
