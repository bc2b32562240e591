// try_install_editor_binaries through the dispatcher against sets planted
// verbatim: each status, the path rules, staged files reused, a locked file
// undoing the pairs before it, a stale backup restored, and the marker.
#include <gtest/gtest.h>

#include "desktop/builds/binaries_install.h"
#include "desktop/builds/binaries_swap.h"
#include "desktop/builds/builds_test_support.h"
#include "workspace/checkouts.h"

namespace quarvane::desktop {
namespace {

// An editor that keeps running until told otherwise.
class BuildsFakeEditor final : public TrackedProcess {
 public:
  std::expected<bool, std::string> has_exited() override { return false; }
  std::int64_t process_id() const override { return 4242; }
};

// Prepares a C++ project with two old DLLs on disk and a set of three files to publish. The order
// of files_ matters to the tests: first the modules file, which the project lacks, then the game's
// DLL, then the plugin's.
class BinariesInstallTest : public BuildsCommandsTest {
 protected:
  void SetUp() override {
    BuildsCommandsTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so this one has to stop
    // by itself.
    if (HasFatalFailure())
      return;
    put(root_ / "Game.uproject", R"({"EngineAssociation": "5.3", "Modules": [{"Name": "Game"}]})");
    put(root_ / "Binaries/Win64/UnrealEditor-Game.dll", "old game");
    put(root_ / "Plugins/Tool/Binaries/Win64/UnrealEditor-Tool.dll", "old tool");
    files_ = {{"Binaries/Win64/UnrealEditor.modules", R"({"BuildId": "b-1", "Modules": {}})"},
              {"Binaries/Win64/UnrealEditor-Game.dll", "new game dll"},
              {"Plugins/Tool/Binaries/Win64/UnrealEditor-Tool.dll", "new tool dll"}};
  }
  // The project as SetUp left it, nothing running, no configuration.
  void reset_workspace() {
    // Undoes what the cases of RefusalStatuses change in the project and the state. The planted
    // set and the staging folder are left alone, so they carry over from one case to the next.
    put(root_ / "Game.uproject", R"({"EngineAssociation": "5.3", "Modules": [{"Name": "Game"}]})");
    std::filesystem::remove(workspace::checkouts_path(root_, "ws-1"));
    std::filesystem::remove(root_ / ".quarvane/config.toml");
    state_->unlocked().build_cell->store(0);
    state_->unlocked().binaries_install_running->store(false);
    files_.resize(3);
  }
  // Plants the set of `files_` with `overrides` merged in.
  void plant(const nlohmann::json& overrides = nlohmann::json::object()) {
    // The contents travel in a separate map keyed by hash. Hash and size come from the same bytes,
    // so the set is consistent unless the overrides change it.
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json contents = nlohmann::json::object();
    for (const auto& [path, bytes] : files_) {
      files.push_back({{"path", path}, {"hash", hash_of(bytes)}, {"size", bytes.size()}});
      contents[hash_of(bytes)] = bytes;
    }
    nlohmann::json set = {{"id", 7},
                          {"commit_hash", "c0ffee"},
                          {"platform", "Win64"},
                          {"engine_version", "5.3"},
                          {"files", files},
                          {"total_size", 0},
                          {"file_count", files.size()},
                          {"created_at", "2026-01-01T00:00:00Z"},
                          {"fresh", true}};
    // A merge patch replaces arrays whole, so overriding "files" with an empty array leaves no
    // entries. Keys it does not name keep the values above.
    set.merge_patch(overrides);
    control("/__test/binaries/plant",
            {{"repo_id", repo_number()}, {"set", set}, {"contents", contents}});
  }
  BuildsAnswer install() { return call("try_install_editor_binaries"); }
  static nlohmann::ordered_json outcome(const char* status, std::optional<std::string> commit,
                                        std::optional<std::string> message) {
    return {{"status", status},
            {"commit_hash", commit ? nlohmann::ordered_json(*commit) : nullptr},
            {"message", message ? nlohmann::ordered_json(*message) : nullptr}};
  }
  std::size_t file_requests() {
    // Reading the requests also empties the log, so this counts the downloads since the last look.
    // That is why tests call requests() once before the step they measure.
    return only(requests(), "/api/binaries/" + repo_id_ + "/file").size();
  }
  std::filesystem::path staging() const { return root_ / ".quarvane/binaries-staging"; }

  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(BinariesInstallTest, InstallsThenAnswersUpToDate) {
  plant();
  (void)requests();
  BuildsAnswer answer = install();
  EXPECT_EQ(answer.body, outcome("installed", "c0ffee", std::nullopt));
  EXPECT_EQ(file_requests(), 3u);
  for (const auto& [path, bytes] : files_)
    EXPECT_EQ(slurp(root_ / path), bytes) << path;
  EXPECT_FALSE(std::filesystem::exists(root_ / "Binaries/Win64/UnrealEditor-Game.dll.qvold"));
  EXPECT_FALSE(std::filesystem::exists(staging()));
  auto marker = read_binaries_marker(root_);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->commit_hash, "c0ffee");
  EXPECT_EQ(marker->engine_version, "5.3");
  EXPECT_EQ(marker->project_dir, "ws");
  EXPECT_TRUE(marker->installed_at.ends_with("+00:00")) << marker->installed_at;
  // Eighteen characters reach from the brace through the colon after the first key, which pins the
  // two-space indentation and commit_hash as the first field.
  EXPECT_EQ(slurp(binaries_marker_path(root_)).substr(0, 18), "{\n  \"commit_hash\":");

  EXPECT_EQ(install().body, outcome("up_to_date", "c0ffee", std::nullopt));
  EXPECT_EQ(file_requests(), 0u);
  // A rebuilt module of the same size is no longer up to date.
  put(root_ / "Binaries/Win64/UnrealEditor-Game.dll", "NEW GAME DLL");
  // Both texts are 12 bytes long, so the content comparison is what notices the change. The other
  // two files still match and are skipped, which leaves one download.
  EXPECT_EQ(install().body, outcome("installed", "c0ffee", std::nullopt));
  EXPECT_EQ(file_requests(), 1u);
  EXPECT_EQ(slurp(root_ / "Binaries/Win64/UnrealEditor-Game.dll"), "new game dll");
}

// The cases share one workspace and run in table order. "nothing published" has to come before the
// first case that plants a set, since reset_workspace does not take a planted set back.
TEST_F(BinariesInstallTest, RefusalStatuses) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    nlohmann::ordered_json expected;
  };
  const std::string engine = (folders_.path() / "engine").string();
  const std::vector<Case> cases = {
      {"no project", [&] { std::filesystem::remove(root_ / "Game.uproject"); },
       outcome("not_available", std::nullopt, "No Unreal project in this workspace")},
      {"blueprint only", [&] { put(root_ / "Game.uproject", R"({"Modules": []})"); },
       outcome("not_available", std::nullopt, "Not a C++ project: no precompiled binaries needed")},
      {"nothing published", [] {},
       outcome("not_available", std::nullopt,
               "No precompiled editor binaries published for this platform")},
      {"a header checked out",
       [&] { put(workspace::checkouts_path(root_, "ws-1"), R"(["Source/Game.h"])"); },
       outcome("local_code_changes", std::nullopt,
               "1 code file(s) checked out in this workspace: precompiled binaries skipped")},
      {"stale",
       [&] {
         plant({{"fresh", false}});
       },
       outcome("stale", "c0ffee", "Code commits landed after the published binaries were built")},
      {"other engine version",
       [&] {
         // The module list stays non-empty so that the call gets past the local checks and reaches
         // the version comparison.
         put(root_ / "Game.uproject",
             R"({"EngineAssociation": "5.4", "Modules": [{"Name": "G"}]})");
         plant();
       },
       outcome("engine_mismatch", "c0ffee",
               "Published binaries target engine '5.3', this workspace uses '5.4'")},
      {"engine BuildId differs",
       [&] {
         // The engine versions agree here, so the call gets as far as comparing b-1 from the set's
         // modules file with e-9 from the engine's.
         put(root_ / ".quarvane/config.toml", "[unreal]\nengine_path = \"" + engine + "\"\n");
         put(engine + "/Engine/Binaries/Win64/UnrealEditor.modules", R"({"BuildId": "e-9"})");
         plant();
       },
       outcome("engine_mismatch", "c0ffee",
               "Published binaries carry BuildId 'b-1' but this workspace's engine has BuildId "
               "'e-9': the editor would refuse to load them")},
      {"a build runs",
       [&] {
         plant();
         state_->unlocked().build_cell->store(1);
       },
       outcome("error", "c0ffee", "A build is running: close it and retry")},
      {"no files",
       [&] {
         // This failure comes back as an error and not as an outcome, so the answer has no commit
         // and its message is the error's display text, prefix included.
         plant({{"files", nlohmann::json::array()}});
       },
       outcome("error", std::nullopt, "Server error: Published editor binaries set has no files")},
      {"an entry outside Binaries",
       [&] {
         // The three good entries before it do not help: the plan is refused as a whole before a
         // download starts.
         files_.push_back({"Content/Map.umap", "map"});
         plant();
       },
       outcome("error", std::nullopt,
               "Invalid path: manifest path outside Binaries roots: Content/Map.umap")},
      {"another install runs", [&] { state_->unlocked().binaries_install_running->store(true); },
       outcome("error", std::nullopt, "Another binaries install is already running")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_workspace();
    c.arrange();
    (void)requests();
    EXPECT_EQ(install().body, c.expected);
    // Only the engine check fetches before it answers (the modules file);
    // a running build is seen after the downloads, just before the swap.
    std::size_t fetched = file_requests();
    // No count is expected for this case. The case before it left a matching modules file in
    // staging, so two downloads are enough here instead of three.
    if (std::string(c.name) != "a build runs") {
      EXPECT_EQ(fetched, std::string(c.name) == "engine BuildId differs" ? 1u : 0u);
    }
    EXPECT_EQ(slurp(root_ / "Binaries/Win64/UnrealEditor-Game.dll"), "old game");
  }
}

TEST_F(BinariesInstallTest, ARunningEditorKeepsTheStagedFilesForTheNextCall) {
  plant();
  {
    std::scoped_lock lock(state_->unlocked().editor_processes->mu);
    // The key has to equal the id of the open workspace, because the install looks for a running
    // editor by that id.
    state_->unlocked().editor_processes->by_workspace["ws-1"] =
        std::make_unique<BuildsFakeEditor>();
  }
  (void)requests();
  EXPECT_EQ(install().body,
            outcome("needs_ue_closed", "c0ffee", "Unreal Editor is running: close it and retry"));
  EXPECT_EQ(file_requests(), 3u);
  EXPECT_EQ(slurp(staging() / "Binaries/Win64/UnrealEditor-Game.dll"), "new game dll");
  state_->unlocked().editor_processes->by_workspace.clear();
  EXPECT_EQ(install().body, outcome("installed", "c0ffee", std::nullopt));
  // All three files are taken from staging after their content is checked again, so the retry
  // downloads nothing.
  EXPECT_EQ(file_requests(), 0u);
}

// The pairs follow the manifest's order, so the failure hits the third with two already done.
// Undoing differs between them: the modules file had no original and is removed, while the game's
// DLL gets its old content back.
TEST_F(BinariesInstallTest, ALockedThirdFileUndoesTheFirstTwo) {
  plant();
  // The project's module is missing but its backup from an interrupted
  // install is there: the only copy, so it must come back, not be deleted.
  std::filesystem::rename(root_ / "Binaries/Win64/UnrealEditor-Game.dll",
                          root_ / "Binaries/Win64/UnrealEditor-Game.dll.qvold");
  const auto tool = root_ / "Plugins/Tool/Binaries/Win64/UnrealEditor-Tool.dll";
  {
    std::scoped_lock lock(mover_->mu);
    // This is the name the plugin's DLL would get when moved aside, so that step fails. The error
    // is a busy file, which counts as locked and gives "needs_ue_closed".
    mover_->fail.insert("UnrealEditor-Tool.dll.qvold");
  }
  BuildsAnswer answer = install();
  EXPECT_EQ(answer.body["status"], "needs_ue_closed");
  EXPECT_EQ(answer.body["message"].get<std::string>(),
            "Could not replace editor binaries (is Unreal Editor open?): move aside " +
                tool.string() + ": " + std::make_error_code(std::errc::text_file_busy).message());
  EXPECT_EQ(slurp(root_ / "Binaries/Win64/UnrealEditor-Game.dll"), "old game");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Binaries/Win64/UnrealEditor.modules"));
  EXPECT_EQ(slurp(tool), "old tool");
  // Undoing also leaves the new file in staging, which lets the retry below do without downloads.
  EXPECT_EQ(slurp(staging() / "Binaries/Win64/UnrealEditor-Game.dll"), "new game dll");
  EXPECT_FALSE(read_binaries_marker(root_));

  {
    std::scoped_lock lock(mover_->mu);
    mover_->fail.clear();
  }
  (void)requests();
  EXPECT_EQ(install().body, outcome("installed", "c0ffee", std::nullopt));
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_EQ(slurp(tool), "new tool dll");
  // Once the new DLL is in place, the backup is no longer the only copy and can go.
  EXPECT_FALSE(std::filesystem::exists(root_ / "Binaries/Win64/UnrealEditor-Game.dll.qvold"));
}

// Calls the check directly and compares message(), so the texts lack the "Invalid path: " that the
// command's answer puts in front.
TEST(BinariesManifestPathTest, Rules) {
  struct Case {
    std::string_view path;
    std::string error;  // "" accepted
  };
  // The messages also show the order of the checks: "/Binaries/x" has an empty first component
  // too, but the slash rule answers first. The path in the reserved plugin satisfies the Binaries
  // rule, so the last check is what stops it.
  const std::vector<Case> cases = {
      {"Binaries/Win64/x.dll", ""},
      {"Plugins/Tool/Binaries/Win64/x.dll", ""},
      {"Plugins/A/B/Binaries/x", ""},
      {"", "empty manifest path"},
      {"Binaries", "manifest path outside Binaries roots: Binaries"},
      {"Content/x", "manifest path outside Binaries roots: Content/x"},
      {"Plugins/Tool/Binaries", "manifest path outside Binaries roots: Plugins/Tool/Binaries"},
      {"Binaries/../x", "manifest path contains an invalid component: Binaries/../x"},
      {"Binaries//x", "manifest path contains an invalid component: Binaries//x"},
      {"/Binaries/x", "manifest path must be relative with forward slashes: /Binaries/x"},
      {"Binaries\\x", "manifest path must be relative with forward slashes: Binaries\\x"},
      {"C:/Binaries/x", "manifest path must be relative with forward slashes: C:/Binaries/x"},
      {"Plugins/Quarvane/Binaries/Win64/q.dll",
       "manifest path in the reserved Quarvane plugin: Plugins/Quarvane/Binaries/Win64/q.dll"},
  };
  for (const Case& c : cases) {
    std::optional<CommandError> refused = check_binaries_manifest_path(c.path);
    EXPECT_EQ(refused ? refused->message() : "", c.error) << c.path;
    if (refused) {
      EXPECT_EQ(refused->code(), "INVALID_PATH");
    }
  }
}

// A marker is read whole or not at all. An unknown key is tolerated, while a missing or repeated
// key, a wrong type or broken text gives no marker, and an install then cannot answer "up_to_date"
// from it.
TEST(BinariesMarkerTest, ReadsOnlyTheWholeForm) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".quarvane");
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"({"commit_hash":"c","platform":"Win64","engine_version":"5.3","installed_at":"t","project_dir":"p","extra":1})",
       true},
      {R"({"commit_hash":"c","platform":"Win64","engine_version":"5.3","installed_at":"t"})",
       false},
      {R"({"commit_hash":"c","commit_hash":"d","platform":"Win64","engine_version":"5.3","installed_at":"t","project_dir":"p"})",
       false},
      {R"({"commit_hash":1,"platform":"Win64","engine_version":"5.3","installed_at":"t","project_dir":"p"})",
       false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    // The temporary stream is destroyed at the end of this statement, so the text is in the file
    // before the next line reads it.
    std::ofstream(binaries_marker_path(dir.path()), std::ios::trunc) << c.text;
    EXPECT_EQ(read_binaries_marker(dir.path()).has_value(), c.reads) << c.text;
  }
  ASSERT_TRUE(write_binaries_marker(dir.path(), {"a", "Win64", "5.3", "t1", "p"}));
  ASSERT_TRUE(write_binaries_marker(dir.path(), {"b", "Win64", "5.3", "t2", "p"}));
  EXPECT_EQ(read_binaries_marker(dir.path())->installed_at, "t2");
  // The hex escape for the third byte ends at the brace, as that is not a hex digit. A letter from
  // a to f there would be taken into the escape.
  EXPECT_EQ(read_modules_build_id("\xEF\xBB\xBF{\"BuildId\": \"x\"}"), "x");
  EXPECT_EQ(read_modules_build_id("{\"BuildId\": 3}"), std::nullopt);
}

}  // namespace
}  // namespace quarvane::desktop
