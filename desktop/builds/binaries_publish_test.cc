// Editor binaries publish through the dispatcher: what the scan takes from a
// fixture project (modules files, plugins, the reserved plugin, .pdb files,
// versioned binaries), BuildId agreement, the refusals before any upload, and
// the publish a compiled check-in of code starts in the background.
#include <gtest/gtest.h>

#include "desktop/app/startup.h"
#include "desktop/builds/binaries_publish.h"
#include "desktop/builds/builds_test_support.h"
#include "desktop/workspace/code_files.h"
#include "workspace/checkouts.h"

namespace quarvane::desktop {
namespace {

// Builds a project whose publishable set is known: three files of the project itself and two of
// the plugin Tool. Everything else in it is there to be left out by the scan.
class BinariesPublishTest : public BuildsCommandsTest {
 protected:
  void SetUp() override {
    BuildsCommandsTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before the project is written.
    if (HasFatalFailure())
      return;
    make_project();
  }
  // The fixture project afresh: the workspace emptied but for its
  // configuration, nothing running.
  void make_project() {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.path().filename() != ".quarvane")
        std::filesystem::remove_all(entry.path());
    }
    // Removed by its own path, so that a checkout list written by one case can't make the next one
    // fail.
    std::filesystem::remove(workspace::checkouts_path(root_, "ws-1"));
    state_->unlocked().build_cell->store(0);
    put(root_ / "Game.uproject", R"({"EngineAssociation": "5.3", "Modules": [{"Name": "Game"}]})");
    // The byte order mark and the listed .pdb are deliberate: the scan has to read past the first
    // and leave out the second.
    put(root_ / "Binaries/Win64/UnrealEditor.modules",
        "\xEF\xBB\xBF"
        R"({"BuildId": "b-1", "Modules": {"Game": "UnrealEditor-Game.dll",
            "GameSyms": "UnrealEditor-Game.pdb"}})");
    put(root_ / "Binaries/Win64/UnrealEditor-Game.dll", "game dll");
    put(root_ / "Binaries/Win64/UnrealEditor-Game.pdb", "symbols");
    // Not named in the modules file, so it can reach the set only through the search for .target
    // files.
    put(root_ / "Binaries/Win64/GameEditor.target", "target");
    plugin("Tool", "b-1", false);
    // The client's own plugin and a versioned (installed, source-less)
    // plugin: neither is published.
    plugin("Quarvane", "b-1", false);
    plugin("Market", "b-1", true);
  }
  // Writes a plugin with one module. For "Tool" and "b-1" the modules file reads {"BuildId":
  // "b-1", "Modules": {"Tool": "UnrealEditor-Tool.dll"}}. Tests call it again for Tool with "b-2"
  // to produce a mismatch.
  void plugin(const std::string& name, const std::string& build_id, bool installed) {
    const auto dir = root_ / "Plugins" / name;
    put(dir / (name + ".uplugin"), installed ? R"({"Installed": true})" : "{}");
    put(dir / "Binaries/Win64/UnrealEditor.modules",
        R"({"BuildId": ")" + build_id + R"(", "Modules": {")" + name + R"(": "UnrealEditor-)" +
            name + R"(.dll"}})");
    put(dir / ("Binaries/Win64/UnrealEditor-" + name + ".dll"), name + " dll");
  }
  // The server's latest code commit, or "" when there is none. The manual command asks the same
  // route for the hash it publishes under.
  std::string head() {
    auto reply =
        ana_->request<json::JsonValue>("GET", "/api/binaries/" + repo_id_ + "/head-code-commit");
    EXPECT_TRUE(reply);
    const json::JsonValue* hash = reply ? reply->pointer("/data/commit_hash") : nullptr;
    return hash && hash->is_string() ? *hash->as_string() : "";
  }
  // The newest registered set for Win64. It is null when no set exists, which is how the tests
  // show that an aborted publish registered nothing. The reply is turned into text and parsed
  // again to get the JSON type the assertions use.
  nlohmann::json latest() {
    auto reply = ana_->request<json::JsonValue>(
        "GET", "/api/binaries/" + repo_id_ + "/latest?platform=Win64");
    EXPECT_TRUE(reply);
    return reply ? nlohmann::json::parse(json::to_json(*reply))["data"] : nlohmann::json();
  }
};

TEST_F(BinariesPublishTest, PublishesTheUnversionedModuleBinariesOfTheProjectAndItsPlugins) {
  // Without a code commit on the server the command would refuse before scanning.
  commit_in_sync("Source/Game.cpp", "int main;", 1);
  const std::string commit = head();
  ASSERT_FALSE(commit.empty());
  BuildsAnswer answer = call("publish_editor_binaries_manual");
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  // Five is the project's modules file, .dll and .target plus Tool's modules file and .dll. The
  // .pdb and the files of Quarvane and Market are not counted.
  EXPECT_EQ(answer.body, "Published 5 editor binaries for commit " + commit.substr(0, 8));
  nlohmann::json set = latest();
  EXPECT_EQ(set["commit_hash"], commit);
  EXPECT_EQ(set["engine_version"], "5.3");
  EXPECT_EQ(set["fresh"], true);
  std::vector<std::string> paths;
  for (const auto& f : set["files"])
    paths.push_back(f["path"]);
  // The order is that of the scan: the project before the plugins, and in each root the modules
  // file, then the listed binaries, then any .target file.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "Binaries/Win64/UnrealEditor.modules",
                       "Binaries/Win64/UnrealEditor-Game.dll",
                       "Binaries/Win64/GameEditor.target",
                       "Plugins/Tool/Binaries/Win64/UnrealEditor.modules",
                       "Plugins/Tool/Binaries/Win64/UnrealEditor-Tool.dll",
                   }));
  EXPECT_EQ(set["files"][1]["hash"], hash_of("game dll"));
  // Entry 1 is the project's .dll, whose content "game dll" is 8 bytes long.
  EXPECT_EQ(set["files"][1]["size"], 8);
  // A successful publish sends no event after the one that precedes the registration.
  EXPECT_EQ(sink_->events().back().payload["phase"], "publishing");
}

// Calls the scan directly, so the expected texts are the bare messages, without the "File error: "
// prefix seen in command answers.
TEST_F(BinariesPublishTest, ScanRefusals) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  // In the first case the project's root is scanned before the plugins and sets "b-1" as the
  // reference, so Tool is the one named as differing, whatever order the plugins are walked in.
  const std::vector<Case> cases = {
      {"plugin with another BuildId", [&] { plugin("Tool", "b-2", false); },
       "Editor binaries BuildId mismatch: plugin 'Tool' was built with BuildId 'b-2' but the "
       "project was built with 'b-1'. Rebuild everything on one engine and check in again."},
      {"listed binary missing",
       [&] { std::filesystem::remove(root_ / "Binaries/Win64/UnrealEditor-Game.dll"); },
       "Module binary listed in UnrealEditor.modules is missing: " +
           (root_ / "Binaries/Win64/UnrealEditor-Game.dll").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto scan = scan_editor_binaries(root_);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message(), c.error);
    // Undoes what the case arranged, so the next one starts with a single fault.
    make_project();
  }
}

TEST_F(BinariesPublishTest, ManualRefusalsSendNoUpload) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool failed_event;
  };
  // Each case stops at a different check. "No code commit yet" arranges nothing, since this test
  // never commits code. In the checkout case only Source/A.h is a code file, and one is enough to
  // refuse before the server is asked for its head commit.
  const std::vector<Case> cases = {
      {"blueprint-only project",
       [&] { put(root_ / "Game.uproject", R"({"EngineAssociation": "5.3", "Modules": []})"); },
       "File error: Not a C++ project: no editor binaries to publish", false},
      {"no project", [&] { std::filesystem::remove(root_ / "Game.uproject"); },
       "File error: No Unreal project in this workspace", false},
      {"a build runs", [&] { state_->unlocked().build_cell->store(1); },
       "File error: A build is running: wait for it to finish first", false},
      {"no code commit yet", [] {}, "File error: No code commit on the server yet", false},
      {"a code file checked out",
       [&] { put(workspace::checkouts_path(root_, "ws-1"), R"(["Source/A.h", "x.uasset"])"); },
       "File error: You have code files checked out: submit or revert them first", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_project();
    c.arrange();
    (void)requests();
    BuildsAnswer answer = call("publish_editor_binaries_manual");
    EXPECT_EQ(error_of(answer), c.error);
    // The requests made before the command were fetched and dropped above, so this log covers the
    // command alone.
    auto log = requests();
    EXPECT_TRUE(only(log, "/upload").empty());
    // These two refusals come from the project file on disk, before a client is even obtained, so
    // no request of any kind may appear.
    if (std::string(c.name) == "blueprint-only project" || std::string(c.name) == "no project") {
      EXPECT_TRUE(log.empty());
    }
    // The failure event belongs to the publish step, which none of these cases reaches.
    for (const RecordedEvent& e : sink_->events())
      EXPECT_NE(e.name, "binaries-upload-failed");
  }
}

TEST_F(BinariesPublishTest, AFailedPublishIsAlsoAnEvent) {
  commit_in_sync("Source/Game.cpp", "int main;", 1);
  // The mismatch is found by the scan inside the publish, after the manual checks have passed, so
  // this failure must also raise the event.
  plugin("Tool", "b-2", false);
  BuildsAnswer answer = call("publish_editor_binaries_manual");
  ASSERT_FALSE(answer.ok);
  std::vector<RecordedEvent> failed;
  for (const RecordedEvent& e : sink_->events()) {
    if (e.name == "binaries-upload-failed")
      failed.push_back(e);
  }
  // Exactly one event, with the same text as the command's answer.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload["message"], error_of(answer));
}

// Both cases interfere while files are being sent and expect the publish to stop before the
// registration.
TEST_F(BinariesPublishTest, ChangesDuringTheUploadAbortWithoutASet) {
  commit_in_sync("Source/Game.cpp", "int main;", 1);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a binary touched",
       [&] { std::ofstream(root_ / "Binaries/Win64/UnrealEditor-Game.dll", std::ios::app) << "!"; },
       "File error: Editor binaries changed during upload "
       "(Binaries/Win64/UnrealEditor-Game.dll): publish aborted"},
      {"a build started", [&] { state_->unlocked().build_cell->store(1); },
       "File error: A build started during upload: editor binaries publish aborted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Acts on the event of the third file, index 2. By then the modules file (0) and the .dll (1)
    // have been hashed and sent, so a change to the .dll can be noticed only by the check after
    // the last upload.
    sink_->on_event([&](const RecordedEvent& e) {
      if (e.name == "binaries-upload-progress" && e.payload["phase"] == "uploading" &&
          e.payload["current"] == 2)
        c.act();
    });
    BuildsAnswer answer = call("publish_editor_binaries_manual");
    // The hook refers to the current case, so it is removed before the loop moves on.
    sink_->on_event(nullptr);
    EXPECT_EQ(error_of(answer), c.error);
    EXPECT_TRUE(latest().is_null());
    // Only the counter needs a reset. The .dll keeps its added byte, but the next scan takes the
    // new size, 9, as its baseline.
    state_->unlocked().build_cell->store(0);
  }
}

// The check-in as the application registers it, so what it publishes is
// what the builds side filled in.
class BinariesCheckinTest : public BinariesPublishTest {
 protected:
  void SetUp() override {
    BinariesPublishTest::SetUp();
    if (HasFatalFailure())
      return;
    AuthServices auth;
    auth.credentials = common::make_memory_credential_store();
    auth.clock = std::make_shared<SystemAuthClock>();
    // Replaces the dispatcher with one built from the full command table, so checkin_files runs
    // with the publisher the application gives it.
    dispatcher_ = std::make_unique<Dispatcher>(build_command_table(),
                                               CommandContext{state_, sink_, &runtime_, auth});
  }
  // Writes the files in `paths` and checks them in. `deletes` is only passed on, and an empty
  // `compiled` leaves the compiledOk key out of the request, which is a different case from false.
  BuildsAnswer check_in(const std::vector<std::string>& paths,
                        const std::vector<std::string>& deletes, std::optional<bool> compiled) {
    for (const std::string& path : paths)
      put(root_ / path, "code of " + path);
    nlohmann::ordered_json args = {{"paths", paths}, {"message", "code"}, {"deletePaths", deletes}};
    if (compiled)
      args["compiledOk"] = *compiled;
    return call("checkin_files", args);
  }
  // The commit hash the check-in sent with its commit requests.
  static std::string committed_hash(const std::vector<nlohmann::json>& log) {
    // Takes the last commit request in the log, so a log spanning several check-ins yields the
    // hash of the latest one.
    std::vector<nlohmann::json> commits = only(log, "/commit");
    EXPECT_FALSE(commits.empty());
    return commits.empty()
               ? ""
               : nlohmann::json::parse(commits.back()["body"].get<std::string>())["commit_hash"];
  }
  // Holds the reply of the first set registration and waits until the set is
  // on the server.
  void hold_first_set() {
    control("/__test/holds",
            {{"points", {{{"route", "POST /api/binaries/*/publish"}, {"when", "after"}}}}});
  }
  void wait_for_set() {
    // Blocks until one request is held, for at most 120 seconds. As the hold sits after the
    // handling, the set can then be read with latest().
    auto held =
        ana_->request<json::JsonValue>("GET", "/__test/holds/wait?count=1&timeout_ms=120000");
    ASSERT_TRUE(held);
  }
  // Clears the holds so that the background publish gets its reply and can finish.
  void release() {
    HttpRequest del{"DELETE", server_->url() + "/__test/holds", {}, std::nullopt, {}};
    ASSERT_TRUE(ana_->http().send(del));
  }
};

TEST_F(BinariesCheckinTest, ACompiledCheckInOfCodePublishesTheSetOfItsCommit) {
  // Set before the check-in, because the background publish may reach the server at any moment
  // afterwards.
  hold_first_set();
  (void)requests();
  // The answer arrives although the registration's reply is held, which shows that the check-in
  // doesn't wait for the publish.
  BuildsAnswer answer = check_in({"Source/Game.cpp"}, {}, true);
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, nullptr);
  wait_for_set();
  // Log and set are read while the publish is held; the hold is released before the assertions.
  const std::vector<nlohmann::json> log = requests();
  nlohmann::json set = latest();
  release();
  EXPECT_EQ(set["commit_hash"], committed_hash(log));
  EXPECT_EQ(set["commit_hash"], head());
  EXPECT_EQ(set["files"].size(), 5u);
  // Nothing of the manual command's checks: no head-code-commit request.
  EXPECT_TRUE(only(log, "/head-code-commit").empty());
  // Repeated phases are folded into one, so the five "uploading" events count once and only the
  // order of the phases is compared.
  std::vector<std::string> phases;
  for (const RecordedEvent& e : sink_->events()) {
    if (e.name == "binaries-upload-progress" &&
        (phases.empty() || phases.back() != e.payload["phase"]))
      phases.push_back(e.payload["phase"]);
    EXPECT_NE(e.name, "binaries-upload-failed");
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"scanning", "uploading", "publishing"}));
}

// A publish that doesn't happen can't be waited for. The test therefore adds a last check-in that
// does publish and shows that its set is the first to arrive.
TEST_F(BinariesCheckinTest, OnlyACompiledCheckInThatAddsCodeAndDeletesNonePublishes) {
  // Puts the header on the server, so that the last case has a code file to delete.
  commit_in_sync("Source/Old.h", "old header", 1);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> deletes;
    std::optional<bool> compiled;
  };
  // Each case misses one condition only: the last one is compiled and adds code, but its deleted
  // header keeps it from publishing.
  const std::vector<Case> cases = {
      {"not compiled", {"Source/A.cpp"}, {}, false},
      {"no compiled mark", {"Source/B.cpp"}, {}, std::nullopt},
      {"no code file", {"Content/Map.umap"}, {}, true},
      {"a code file deleted", {"Source/C.cpp"}, {"Source/Old.h"}, true},
  };
  // Placed before the cases, so a set wrongly published by one of them would be the one held and
  // would show another commit's hash.
  hold_first_set();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildsAnswer answer = check_in(c.paths, c.deletes, c.compiled);
    ASSERT_TRUE(answer.ok) << answer.body.dump();
  }
  (void)requests();
  // The first set registered after those check-ins is that of this one.
  ASSERT_TRUE(check_in({"Source/Last.cpp"}, {}, true).ok);
  wait_for_set();
  const std::vector<nlohmann::json> log = requests();
  nlohmann::json set = latest();
  release();
  // The log was emptied before the last check-in, so the hash compared here is from that check-in
  // alone.
  EXPECT_EQ(set["commit_hash"], committed_hash(log));
}

TEST_F(BinariesCheckinTest, AFailedPublishIsAnEventAndTheCheckInStillSucceeds) {
  // The modules file still lists this .dll, so the background scan fails before any upload.
  std::filesystem::remove(root_ / "Binaries/Win64/UnrealEditor-Game.dll");
  // The event comes from background work at an unknown time; the future waits for it. A second
  // event would make set_value throw.
  std::promise<nlohmann::json> failed;
  sink_->on_event([&failed](const RecordedEvent& e) {
    if (e.name == "binaries-upload-failed")
      failed.set_value(e.payload);
  });
  BuildsAnswer answer = check_in({"Source/Game.cpp"}, {}, true);
  ASSERT_TRUE(answer.ok) << answer.body.dump();
  EXPECT_EQ(answer.body, nullptr);
  EXPECT_EQ(failed.get_future().get(),
            (nlohmann::json{{"message",
                             "File error: Module binary listed in "
                             "UnrealEditor.modules is missing: " +
                                 (root_ / "Binaries/Win64/UnrealEditor-Game.dll").string()}}));
  // The hook refers to the local promise and must not outlive it.
  sink_->on_event(nullptr);
  // The code commit stands on the server even though no set was registered for it.
  EXPECT_FALSE(head().empty());
  EXPECT_TRUE(latest().is_null());
}

TEST(CodeFileTest, Rules) {
  struct Case {
    std::string_view path;
    bool code;
    bool reserved;
  };
  // The rows pin down the edges: the code extension ignores case, while the reserved folder name
  // is matched with case and as a whole, so "QuarvaneExtra" and "quarvane" are ordinary. A leading
  // slash or a parent folder doesn't matter, and a path can be both code and reserved.
  const std::vector<Case> cases = {
      {"Source/Game/Game.CPP", true, false},    {"Source/Game.Build.cs", true, false},
      {"Game.uproject", true, false},           {"Content/Map.umap", false, false},
      {"Plugins/Quarvane", false, true},        {"/Plugins/Quarvane/Source/Q.h", true, true},
      {"Game/Plugins/Quarvane", false, true},   {"Plugins/QuarvaneExtra/x.dll", false, false},
      {"Plugins/quarvane/x.dll", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_code_file(c.path), c.code) << c.path;
    EXPECT_EQ(is_reserved_plugin_path(c.path), c.reserved) << c.path;
  }
  // a.h and c.cs are code and b.txt is not, hence 2.
  EXPECT_EQ(count_code_files({"a.h", "b.txt", "c.cs"}), 2u);
}

}  // namespace
}  // namespace quarvane::desktop
