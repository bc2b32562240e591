/*
 * Tests how a workspace's TOML configuration is written, found from a folder inside the workspace,
 * and updated with a new revision. The tests lay out real folder trees in temporary folders and
 * compare both the loaded fields and the exact file text. The line editor is also run alone on a
 * table of texts, since its effect on hand-written files shows only in the bytes. Later tests
 * reuse one sample text, which the first test ties to the template that the program writes.
 */
#include "workspace/workspace_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders and replaces a file already there, so a test can call it
// again on the same path.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_config_file(const fs::path& path) {
  return common::read_file(path).value();
}

// Must match the output of workspace_config_text to the byte, including the final newline that the
// revision edit later drops.
constexpr std::string_view kCloneText =
    "[repository]\nid = \"12\"\nname = \"Game\"\nserver_url = \"https://q:8443\"\n\n"
    "[workspace]\nid = \"W\"\nname = \"ana-cli\"\nowner = \"ana\"\nlast_synced_revision = 0\n";

TEST(WorkspaceConfigText, IsTheCloneTemplate) {
  EXPECT_EQ(workspace_config_text("12", "Game", "https://q:8443", "W", "ana-cli", "ana"),
            kCloneText);
}

TEST(WorkspaceConfig, WriteThenLoadRoundTrips) {
  testing::TempDir dir;
  // A quote, a backslash, a control character and a non-ASCII letter: the name survives only if
  // writing escapes it and loading undoes exactly that.
  const std::string tricky = "Ga\"me \\ \x01 é";
  ASSERT_TRUE(write_workspace_config(dir.path(), "12", tricky, "https://q", "ana-cli", "ana"));
  auto loaded = load_workspace_config(dir.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->root, dir.path());
  EXPECT_EQ(loaded->repository_id, "12");
  EXPECT_EQ(loaded->repository_name, tricky);
  EXPECT_EQ(loaded->server_url, "https://q");
  EXPECT_EQ(loaded->workspace_name, "ana-cli");
  EXPECT_EQ(loaded->owner, "ana");
  EXPECT_EQ(loaded->last_synced_revision, 0);
  ASSERT_EQ(loaded->workspace_id.size(), 36u);
  // A UUID has 36 characters with its hyphens. The version digit follows the groups of 8 and 4 and
  // their two hyphens, at index 14, and is 4 for a random one.
  EXPECT_EQ(loaded->workspace_id[14], '4');
  // No temporary file is left beside it, only the workspace's lock file.
  std::set<std::string> entries;
  for (auto& e : fs::directory_iterator(dir.path() / ".quarvane"))
    entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"config.toml", "workspace.lock"}));
}

TEST(WorkspaceConfig, SearchesUpToNineAncestors) {
  testing::TempDir dir;
  write_text(workspace_config_path(dir.path()), kCloneText);
  // Ends as the path through d0 to d8. The search tests the starting folder and then nine
  // ancestors, so the root is the tenth and last folder tested.
  fs::path nine = dir.path();
  for (int i = 0; i < 9; ++i)
    nine /= "d" + std::to_string(i);
  fs::create_directories(nine / "d9");

  auto found = load_workspace_config(nine);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->root, dir.path());
  // The trailing separator must not count as a level. If it did, it would use up one of the ten
  // tests and the root would be missed.
  EXPECT_EQ(load_workspace_config(nine.string() + "/")->root, dir.path());

  // From d9 the root would be the eleventh folder, one beyond the limit, so the search ends as if
  // there were no workspace.
  auto ten = load_workspace_config(nine / "d9");
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error().kind(), WorkspaceError::Kind::kNotInWorkspace);
}

TEST(WorkspaceConfig, NearestWorkspaceWins) {
  testing::TempDir dir;
  write_text(workspace_config_path(dir.path()), kCloneText);
  write_text(workspace_config_path(dir / "inner"), "[workspace]\nowner = \"bo\"\n");
  fs::create_directories(dir / "inner/sub");
  auto found = load_workspace_config(dir / "inner/sub");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->root, dir / "inner");
  EXPECT_EQ(found->owner, "bo");
  // Values are not merged with the outer workspace: its repository id is "12", but the inner file
  // has no such table and the field stays empty.
  EXPECT_EQ(found->repository_id, "");
  EXPECT_EQ(found->last_synced_revision, 0);
}

// The outer folder holds a good configuration, so a search that passed over the bad inner file
// would succeed and hide the error.
TEST(WorkspaceConfig, BadFilesFailWithoutSearchingFurther) {
  testing::TempDir dir;
  write_text(workspace_config_path(dir.path()), kCloneText);
  const fs::path inner = dir / "inner";
  // 3000000000 is valid TOML but above 2147483647, the largest std::int32_t, so decoding fails,
  // not the reading of the file.
  write_text(workspace_config_path(inner), "[workspace]\nlast_synced_revision = 3000000000\n");
  auto bad = load_workspace_config(inner);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), WorkspaceError::Kind::kConfig);
  EXPECT_TRUE(bad.error().text().starts_with("Failed to parse " +
                                             workspace_config_path(inner).string() + ": "))
      << bad.error().text();

  write_text(workspace_config_path(inner), "owner = \"\xff\"\n");
  auto not_utf8 = load_workspace_config(inner);
  ASSERT_FALSE(not_utf8.has_value());
  // The encoding is checked before the text is parsed, so a bad byte is reported as a read error
  // and not as a configuration error.
  EXPECT_EQ(not_utf8.error().kind(), WorkspaceError::Kind::kIo);
}

// Lines are split and joined again with "\n" between them, so every expected text lacks the final
// newline and Windows line endings become plain ones. The matching line is replaced whole, along
// with its indentation and comment. Without such a line the new one goes below the last
// [workspace] header. A new table is added only if the text parses and has no workspace key in any
// form, because a second definition would make it invalid.
TEST(WithLastSyncedRevision, EditsOneLine) {
  struct Case {
    std::string_view name, text, expected;
    std::int32_t revision;
  } cases[] = {
      {"clone text", kCloneText,
       "[repository]\nid = \"12\"\nname = \"Game\"\nserver_url = \"https://q:8443\"\n\n"
       "[workspace]\nid = \"W\"\nname = \"ana-cli\"\nowner = \"ana\"\nlast_synced_revision = 42",
       42},
      {"indented with comment", "[workspace]\n \t last_synced_revision=7 # old\nx = 1\n",
       "[workspace]\nlast_synced_revision = -1\nx = 1", -1},
      {"unicode indentation", "[workspace]\n\u3000last_synced_revision = 1\n",
       "[workspace]\nlast_synced_revision = 5", 5},
      {"inserted below the last header",
       "[workspace]\nid = \"a\"\n[unreal]\n [workspace] \nb = 2\n",
       "[workspace]\nid = \"a\"\n[unreal]\n [workspace] \nlast_synced_revision = 3\nb = 2", 3},
      {"windows line endings", "[workspace]\r\nlast_synced_revision = 1\r\n[unreal]\r\nx = 1\r\n",
       "[workspace]\nlast_synced_revision = 2\n[unreal]\nx = 1", 2},
      {"no table: added at the end", "[repository]\nid = \"a\"\n\n\n",
       "[repository]\nid = \"a\"\n\n[workspace]\nlast_synced_revision = 9", 9},
      {"empty file: the table alone", "", "[workspace]\nlast_synced_revision = 1", 1},
      {"header with a comment", "[workspace] # mine\nid = \"a\"\nlast_synced_revision = 1\n",
       "[workspace] # mine\nid = \"a\"\nlast_synced_revision = 6", 6},
      {"dotted keys: nothing recorded", "workspace.id = \"a\"\n", "workspace.id = \"a\"", 2},
      {"inline table: nothing recorded", "workspace = { id = \"a\" }\n",
       "workspace = { id = \"a\" }", 2},
      {"not TOML: nothing recorded", "[repository\nid = 1\n", "[repository\nid = 1", 2},
      {"other tables and longer keys untouched",
       "[x]\nlast_synced_revision = 1\n[workspace]\nlast_synced_revision_old = 2\n",
       "[x]\nlast_synced_revision = 1\n[workspace]\nlast_synced_revision = 4\n"
       "last_synced_revision_old = 2",
       4},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the name tells which one broke.
    EXPECT_EQ(with_last_synced_revision(c.text, c.revision), c.expected) << c.name;
  }
}

TEST(WorkspaceConfig, SetLastSyncedRevisionKeepsOtherSections) {
  testing::TempDir dir;
  const std::string text =
      std::string(kCloneText) +
      "\n[unreal]\nengine_path = \"C:/UE_5.3\"\nengine_association = \"5.3\"\n";
  write_text(workspace_config_path(dir.path()), text);
  // Tests that the result holds a value, not that the revision in it is nonzero.
  ASSERT_TRUE(set_last_synced_revision(dir.path(), 42));
  std::string expected = text;
  // 24 is the length of the searched text: 20 characters of key and 4 of " = 0".
  expected.replace(expected.find("last_synced_revision = 0"), 24, "last_synced_revision = 42");
  // The edit joins the lines without a newline after the last one.
  expected.pop_back();
  EXPECT_EQ(read_config_file(workspace_config_path(dir.path())), expected);
  EXPECT_EQ(load_workspace_config(dir.path())->last_synced_revision, 42);

  // A hand-written configuration without [workspace] gets the table; the
  // other tables and their comments stay as written.
  testing::TempDir bare;
  const std::string bare_text =
      "# by hand\n[repository]\nid = \"12\" # the server's\nname = \"Game\"\n"
      "server_url = \"https://q:8443\"\n\n[unreal]\nengine_association = \"5.3\"\n";
  write_text(workspace_config_path(bare.path()), bare_text);
  ASSERT_TRUE(set_last_synced_revision(bare.path(), 7));
  // bare_text already ends in a newline, so the added one forms the single blank line before the
  // new table.
  EXPECT_EQ(read_config_file(workspace_config_path(bare.path())),
            bare_text + "\n[workspace]\nlast_synced_revision = 7");
  auto reloaded = load_workspace_config(bare.path());
  ASSERT_TRUE(reloaded) << reloaded.error().text();
  EXPECT_EQ(reloaded->last_synced_revision, 7);
  EXPECT_EQ(reloaded->repository_id, "12");
  std::set<std::string> left;  // no temporary file stays beside it, only the lock file
  for (const auto& entry : fs::directory_iterator(workspace_config_path(bare.path()).parent_path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"config.toml", "workspace.lock"}));

  // This folder has neither .quarvane nor a configuration. Failing to lock and failing to read are
  // both reported as kIo, so the test does not depend on which comes first.
  testing::TempDir empty;
  auto missing = set_last_synced_revision(empty.path(), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), WorkspaceError::Kind::kIo);
}

// A command that loaded the file earlier asks for the revision it reached;
// another may have recorded a later one since, which must stand.
TEST(WorkspaceConfig, SetLastSyncedRevisionNeverMovesBack) {
  testing::TempDir dir;
  std::string text(kCloneText);
  text.replace(text.find("last_synced_revision = 0"), 24, "last_synced_revision = 10");
  write_text(workspace_config_path(dir.path()), text);
  auto older = set_last_synced_revision(dir.path(), 9);
  ASSERT_TRUE(older) << older.error().text();
  // The caller gets the revision that stands in the file, 10, and not the 9 it asked for.
  EXPECT_EQ(*older, 10);
  // Equal bytes do prove that nothing was written here: a rewrite would have dropped the final
  // newline that the text still has.
  EXPECT_EQ(read_config_file(workspace_config_path(dir.path())), text) << "the file was rewritten";
  // An equal revision is also answered from the file. value_or(0) turns an error into 0, which
  // fails the comparison instead of throwing.
  EXPECT_EQ(set_last_synced_revision(dir.path(), 10).value_or(0), 10);
  EXPECT_EQ(set_last_synced_revision(dir.path(), 11).value_or(0), 11);
  EXPECT_EQ(load_workspace_config(dir.path())->last_synced_revision, 11);
}

}  // namespace
}  // namespace quarvane::workspace
