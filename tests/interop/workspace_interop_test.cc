// A workspace written by the command line is read by the desktop's code, and
// files in the form the desktop writes them are read by the command line's.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/workspace/ignore_warnings.h"
#include "common/atomic_file.h"
#include "common/file_attributes.h"
#include "desktop/workspace/opened_config.h"
#include "json/json.h"
#include "temp_dir.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/local_edits.h"
#include "workspace/snapshots.h"
#include "workspace/workspace_config.h"

namespace quarvane {
namespace {

namespace fs = std::filesystem;

// A failed read marks the test as failed but doesn't end it: the caller goes on with an empty
// string.
std::string read_text(const fs::path& path) {
  auto text = common::read_file(path);
  EXPECT_TRUE(text) << path;
  return text ? *text : std::string();
}

// An ofstream creates a file but not its folders, so those are made first. An existing file is
// replaced whole, and binary mode keeps the bytes as given.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What the desktop reads of a workspace when it opens it.
void expect_desktop_repository(const fs::path& root, std::string_view server_url,
                               std::string_view name) {
  // The ASSERT leaves only this helper, so the calling test runs on after a failure. It also
  // guards the two lines below from using an empty result.
  auto opened = desktop::read_opened_config(root);
  ASSERT_TRUE(opened) << opened.error().display_text();
  EXPECT_EQ(opened->server_url, server_url);
  EXPECT_EQ(opened->repo_name, name);
}

TEST(WorkspaceInterop, WhatTheCommandLineWritesTheDesktopReads) {
  testing::TempDir ws;
  const fs::path& root = ws.path();
  // As clone and sync leave a workspace.
  ASSERT_TRUE(
      workspace::write_workspace_config(root, "12", "Game", "https://q:8443", "ana-cli", "ana"));
  ASSERT_TRUE(common::replace_file_atomic(root / ".quarvaneignore", workspace::kDefaultIgnoreText,
                                          common::default_temp_name(root / ".quarvaneignore")));
  const std::string body = "data";
  // The span borrows the four bytes of body, so body must outlive it. Those four bytes are the
  // size 4 expected of the snapshot below.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  workspace::SnapshotChangeSet changes;
  for (const char* path :
       {"Content/Clean.uasset", "Content/Checked.uasset", "Content/Edit.uasset"}) {
    // The file is written before its snapshot is recorded, as record_snapshot gets the path and
    // revision but not the bytes. The changes gather in memory and are saved once after the loop.
    ASSERT_TRUE(workspace::write_server_file(root, path, bytes));
    workspace::record_snapshot(changes, root, path, 4);
  }
  workspace::save_snapshots(root, changes);
  auto loaded = workspace::load_workspace_config(root);
  ASSERT_TRUE(loaded);
  const std::vector<std::string> checked_out = {"Content/Checked.uasset"};
  workspace::update_checkouts(root, loaded->workspace_id, checked_out, {});
  workspace::clear_readonly(root / "Content/Checked.uasset");
  // write_text doesn't look at its stream, so on a file that is still read-only the edit could be
  // lost without a sign. Clearing the flag has to come first.
  workspace::clear_readonly(root / "Content/Edit.uasset");
  write_text(root / "Content/Edit.uasset", "edited");

  expect_desktop_repository(root, "https://q:8443", "Game");

  // Decodes the file's raw text rather than calling load_snapshots, so the form on disk is what
  // gets tested.
  auto snapshots =
      json::decode_json<workspace::FileSnapshots>(read_text(workspace::snapshots_path(root)));
  ASSERT_TRUE(snapshots) << snapshots.error().text();
  ASSERT_EQ(snapshots->files.size(), 3u);
  EXPECT_EQ(snapshots->files.at("Content/Clean.uasset").revision, 4);
  EXPECT_EQ(snapshots->files.at("Content/Clean.uasset").size, 4u);

  const workspace::LocalEdits edits = workspace::LocalEdits::load(root, loaded->workspace_id);
  EXPECT_FALSE(edits.protects("Content/Clean.uasset"));
  // Checked still holds the server's bytes but has a checkout record. Edit has no such record, but
  // now holds the 6 bytes of "edited" where its snapshot says 4.
  EXPECT_TRUE(edits.protects("Content/Checked.uasset"));
  EXPECT_TRUE(edits.protects("Content/Edit.uasset"));

  workspace::IgnoreLoadNotes notes;
  const workspace::IgnoreRules rules = workspace::load_ignore_rules(root, &notes);
  // The file holds the default text itself, so the rules alone couldn't show whether it was read.
  // This note tells the two cases apart.
  EXPECT_FALSE(notes.used_default_text);
  EXPECT_TRUE(notes.invalid.empty());
  EXPECT_TRUE(rules.is_ignored("Saved/Logs/Game.log"));
  EXPECT_FALSE(rules.is_ignored("Content/Clean.uasset"));
}

TEST(WorkspaceInterop, WhatTheDesktopWritesTheCommandLineReads) {
  testing::TempDir ws;
  const fs::path& root = ws.path();
  // The desktop rewrites config.toml whole: tables and keys sorted by name,
  // comments dropped, its own [unreal] table kept.
  write_text(root / ".quarvane/config.toml",
             "[repository]\nid = \"12\"\nname = \"Game\"\nserver_url = \"https://q:8443\"\n\n"
             "[unreal]\nengine_path = \"/opt/UE_5.4\"\n\n"
             "[workspace]\nid = \"W-1\"\nlast_synced_revision = 7\nname = \"ana-desktop\"\n"
             "owner = \"ana\"\n");
  workspace::FileSnapshots written;
  // This record has a number too big for 32 bits, and the next has zeros and a path outside ASCII.
  // The hex escape there ends at the "t", which is no hex digit.
  written.files["Content/A.uasset"] = {4, 1'700'000'000'123, 3};
  written.files["Content/Maps/\xC3\xA9t\xC3\xA9.umap"] = {0, 0, 0};
  write_text(root / ".quarvane/snapshots.json", json::encode_json(written));
  // The id in the file name must match the [workspace] id above, W-1, as load_checkouts is asked
  // for that id below.
  write_text(root / ".quarvane/checkouts_W-1.json", R"(["Content/A.uasset","Content/B.uasset"])");
  write_text(root / ".quarvaneignore", workspace::kDefaultIgnoreText);
  fs::create_directories(root / "Content/Maps");

  // Loading starts two folders below the workspace, so the search has to climb. The root it
  // reports must be the workspace folder, not the folder it was given.
  auto loaded = workspace::load_workspace_config(root / "Content/Maps");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->root, root);
  EXPECT_EQ(loaded->repository_id, "12");
  EXPECT_EQ(loaded->server_url, "https://q:8443");
  EXPECT_EQ(loaded->workspace_id, "W-1");
  EXPECT_EQ(loaded->owner, "ana");
  EXPECT_EQ(loaded->last_synced_revision, 7);

  EXPECT_EQ(workspace::load_snapshots(root), written);
  // The parentheses around the expected set keep the macro from taking the comma inside the braces
  // as the start of another argument.
  EXPECT_EQ(workspace::load_checkouts(root, "W-1"),
            (workspace::CheckedOutSet{"Content/A.uasset", "Content/B.uasset"}));

  std::ostringstream warnings;
  const workspace::IgnoreRules rules = cli::load_ignore_rules(root, warnings);
  EXPECT_EQ(warnings.str(), "");
  EXPECT_TRUE(rules.is_ignored("Binaries/Win64/Game.exe"));

  // The command line's revision edit keeps the desktop's table, and the
  // desktop still reads the file.
  ASSERT_TRUE(workspace::set_last_synced_revision(root, 9));
  EXPECT_EQ(workspace::load_workspace_config(root)->last_synced_revision, 9);
  const toml::table document = toml::parse(read_text(workspace::workspace_config_path(root)));
  // A lost table or key gives the empty string here, which fails the comparison.
  EXPECT_EQ(document["unreal"]["engine_path"].value_or(std::string()), "/opt/UE_5.4");
  expect_desktop_repository(root, "https://q:8443", "Game");
}

}  // namespace
}  // namespace quarvane
