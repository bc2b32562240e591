/*
 * Checks the config setters against real files in a temporary directory. Each test writes a
 * starting text, calls a setter, then looks at the raw text, the decoded records or both. Together
 * they cover an edit that keeps its surroundings, a table that has to be added, and refusals that
 * must not alter or create the file.
 */
#include "workspace/workspace_section.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "temp_dir.h"
#include "workspace/config_records.h"
#include "workspace/workspace_config.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

class WorkspaceSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / ".quarvane"); }
  void write(std::string_view text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // setter reads it.
    std::ofstream(workspace_config_path(dir_.path()), std::ios::binary) << text;
  }
  std::string text() const { return common::read_file(workspace_config_path(dir_.path())).value(); }
  TomlConfig decoded() const { return decode_toml_config(text()).value(); }

  testing::TempDir dir_;
};

// Holds keys no setter here touches, such as server_url, last_synced_revision and the whole
// [unreal] table, so their loss would show.
constexpr std::string_view kCliConfig =
    "# written by clone\n"
    "[repository]\nid = \"12\"\nname = \"Game\"\nserver_url = \"https://q.example:8443\"\n\n"
    "[workspace]\nid = \"old\"\nname = \"ana-cli\"\nowner = \"ana\"\nlast_synced_revision = 41\n\n"
    "[unreal]\nengine_path = \"/opt/UE\"\n";

TEST_F(WorkspaceSectionTest, UpdatesKeepTheOtherTablesAndKeys) {
  write(kCliConfig);
  ASSERT_TRUE(update_workspace_section(dir_.path(), "new-id", "renamed \"x\""));
  ASSERT_TRUE(set_workspace_owner(dir_.path(), "bob"));
  const TomlConfig config = decoded();
  EXPECT_EQ(config.repository, (RepoSection{"12", "Game", "https://q.example:8443"}));
  EXPECT_EQ(config.workspace, (WorkspaceSection{"new-id", "renamed \"x\"", "bob", 41}));
  // The path went in with double quotes and comes out with single ones, because the serializer
  // writes plain strings as literals.
  EXPECT_NE(text().find("engine_path = '/opt/UE'"), std::string::npos) << text();
  // The keys of [workspace] come out in name order.
  const std::string t = text().substr(text().find("[workspace]"));
  EXPECT_LT(t.find("id = 'new-id'"), t.find("last_synced_revision"));
  EXPECT_LT(t.find("last_synced_revision"), t.find("name ="));
  EXPECT_LT(t.find("name ="), t.find("owner ="));
  // The command line's own line edit still reads and writes the result.
  ASSERT_TRUE(set_last_synced_revision(dir_.path(), 42));
  EXPECT_EQ(decode_toml_config(text()).value().workspace->last_synced_revision, 42);
}

TEST_F(WorkspaceSectionTest, MissingSectionIsAdded) {
  write("[repository]\nid = \"1\"\n");
  ASSERT_TRUE(set_workspace_owner(dir_.path(), "ana"));
  // Only owner is set in the new table; the three keys that were never written decode as nullopt.
  EXPECT_EQ(decoded().workspace,
            (WorkspaceSection{std::nullopt, std::nullopt, "ana", std::nullopt}));
}

// The cases stop at different steps: the first parses but `workspace` is a number, the second is
// broken TOML, and the third holds byte 0xFF, which UTF-8 never allows, so it is refused before
// parsing as an I/O error.
TEST_F(WorkspaceSectionTest, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    std::string text;
    WorkspaceError::Kind kind;
    std::string message;  // empty: any
  } cases[] = {
      {"workspace = 3\n", WorkspaceError::Kind::kConfig, "Invalid workspace section"},
      {"[workspace\nid = ", WorkspaceError::Kind::kConfig, ""},
      {"id = \"\xff\"\n", WorkspaceError::Kind::kIo, ""},
  };
  for (const Case& c : cases) {
    write(c.text);
    auto result = set_workspace_owner(dir_.path(), "ana");
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().text(), c.message);
    }
    EXPECT_EQ(text(), c.text);
  }
  // With the folder still there but the config gone, the lock can be taken and the read fails; the
  // setter must not create a config in its place.
  fs::remove(workspace_config_path(dir_.path()));
  auto missing = update_workspace_section(dir_.path(), "a", "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), WorkspaceError::Kind::kIo);
  EXPECT_FALSE(fs::exists(workspace_config_path(dir_.path())));
}

}  // namespace
}  // namespace quarvane::workspace
