// detect_unreal_project and set_unreal_engine_path through the dispatcher.
#include <gtest/gtest.h>

#include "desktop/unreal/engine_install.h"
#include "desktop/unreal/unreal_section.h"
#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using namespace unreal_test;
using Json = nlohmann::json;

class ProjectCommandsTest : public UnrealCommandTest {
 protected:
  // The base must be set up before the workspace is opened. Each test starts with an open
  // workspace; the one that needs none resets it.
  void SetUp() override {
    UnrealCommandTest::SetUp();
    open_workspace();
  }
  // Two installed engines, 5.3 and 5.4, and a folder without Build.version.
  FixtureEngine e53_{engines_.path() / "UE_5.3", "5.3"};
  FixtureEngine e54_{engines_.path() / "UE_5.4", "5.4"};
  // Without Build.version the folder still passes as an engine root, but its version cannot be
  // told, which leads to the undecided outcome. The folder is used after the local fixture object
  // is gone.
  fs::path plain_ = [this] {
    FixtureEngine plain(engines_.path() / "Plain");
    fs::remove(plain.root() / "Engine/Build/Build.version");
    return plain.root();
  }();

  // Lets the table name engines whose paths are known only at run time. Other names come back
  // unchanged, so "" stays an empty root.
  std::string root_of(std::string_view name) const {
    if (name == "e53")
      return e53_.root().string();
    if (name == "e54")
      return e54_.root().string();
    if (name == "plain")
      return plain_.string();
    return std::string(name);
  }
};

// One row: the project's association, what [unreal] and the registry hold before the call, then
// the expected reply and record.
struct ReconcileCase {
  const char* name;
  const char* association;  // the project's
  const char* stored_association;
  const char* stored_root;  // "e53", "e54", "plain" or ""
  // Stored under "G", because the search strips the braces before it asks the registry.
  const char* guid_build;   // the user's source build for {G}: a root name or nullptr
  bool installed_53;        // 5.3 in the machine's installed engines
  const char* reply_root;
  // What [unreal] holds afterwards; nullptr: the file is as it was.
  const char* recorded_root;
};

// The rows cover the branches of reconcile. In "association moved, none found" the project asks
// for 5.4, 5.3 is recorded with its root, and only 5.3 is installed: the lookup fails, so the
// reply is empty and an empty root is recorded with 5.4. An empty recorded_root thus means
// something was written, unlike nullptr.
TEST_F(ProjectCommandsTest, ReconcilesTheRecordedEngineRowByRow) {
  const ReconcileCase cases[] = {
      {"unchanged association, root kept", "5.3", "5.3", "e54", nullptr, true, "e54", nullptr},
      {"unchanged association, no root, found", "5.3", "5.3", "", nullptr, true, "e53", "e53"},
      {"unchanged association, no root, none found", "5.3", "5.3", "", nullptr, false, "", nullptr},
      {"association moved, found", "5.3", "5.1", "e54", nullptr, true, "e53", "e53"},
      {"association moved, none found: root cleared", "5.4", "5.3", "e53", nullptr, true, "", ""},
      {"nothing recorded, found", "5.3", "", "", nullptr, true, "e53", "e53"},
      {"nothing recorded, none found", "5.3", "", "", nullptr, false, "", nullptr},
      {"hand root of that version", "5.3", "", "e53", nullptr, false, "e53", "e53"},
      {"hand root of another version, found", "5.3", "", "e54", nullptr, true, "e53", "e53"},
      {"hand root of another version, none found", "5.3", "", "e54", nullptr, false, "e54",
       nullptr},
      {"hand root without a version: undecided", "5.3", "", "plain", nullptr, true, "plain",
       nullptr},
      {"hand root, braced, none found: undecided", "{G}", "", "e54", nullptr, true, "e54", nullptr},
      {"hand root, braced, the same build", "{G}", "", "e54", "e54", false, "e54", "e54"},
      {"hand root, braced, another build", "{G}", "", "e54", "e53", false, "e53", "e53"},
      {"no association: nothing discovered", "", "", "e54", "e53", true, "e54", nullptr},
  };
  for (const ReconcileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the registry, the project and the configuration are set anew
    // for each; otherwise an engine recorded by one row would decide the next.
    registry_->values.clear();
    if (c.guid_build)
      registry_->values[{RegistryHive::kCurrentUser, std::string(kSourceBuildsKey), "G"}] =
          root_of(c.guid_build);
    if (c.installed_53) {
      registry_->values[{RegistryHive::kLocalMachine,
                         std::string(kInstalledEngineKeyPrefix) + "5.3", "InstalledDirectory"}] =
          root_of("e53");
    }
    fs::path project = write_project(
        Json{{"EngineAssociation", c.association}, {"Modules", Json::array()}}.dump());
    fs::remove(config_path());
    // With both fields empty no configuration is written, so those rows start without the file.
    if (*c.stored_association != '\0' || *c.stored_root != '\0')
      record_engine(root_of(c.stored_root), c.stored_association);
    // The placeholder stands for a missing file, so a row that expects no change also fails if
    // detection creates one.
    std::string before = fs::exists(config_path()) ? read_text(config_path()) : "<none>";

    IpcReply reply = call("detect_unreal_project");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(body(reply), (Json{{"project_name", "Game"},
                                 {"uproject_path", project.string()},
                                 {"is_cpp", false},
                                 {"engine_association", c.association},
                                 {"engine_path", root_of(c.reply_root)}}));
    // Comparing parsed JSON ignores the order of keys, so the raw text is checked too: the first
    // 16 characters must be the project_name key.
    EXPECT_EQ(reply.body.substr(0, 16), "{\"project_name\":");
    if (c.recorded_root == nullptr) {
      EXPECT_EQ(fs::exists(config_path()) ? read_text(config_path()) : "<none>", before);
    } else {
      UnrealSection recorded = read_unreal_section(workspace_.path());
      EXPECT_EQ(recorded.engine_path, root_of(c.recorded_root));
      EXPECT_EQ(recorded.engine_association, c.association);
      // A second detection finds everything in place.
      std::string after = read_text(config_path());
      // The recorded association now equals the project's, so reconcile returns without writing.
      // That holds for the cleared root as well, since again nothing is found.
      ASSERT_TRUE(call("detect_unreal_project").ok);
      EXPECT_EQ(read_text(config_path()), after);
    }
  }
}

TEST_F(ProjectCommandsTest, AnswersNullWithoutAProjectAndFailsWithoutAWorkspace) {
  // The project lies three folders down, where the search does not find it; the reply is a
  // successful null, not an error.
  write_project("{}", "a/b/c/Deep.uproject");
  IpcReply none = call("detect_unreal_project");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.body, "null");
  EXPECT_FALSE(fs::exists(config_path()));

  // A project that is found but is cut-off JSON is an error, not a null.
  write_project("{\"Modules\": [", "Game.uproject");
  IpcReply broken = call("detect_unreal_project");
  ASSERT_FALSE(broken.ok);
  EXPECT_EQ(body(broken)["code"], "INVALID_RESPONSE");

  // This comes last because the cases above need the open workspace.
  state_->unlocked().current_repo.reset();
  for (const char* command : {"detect_unreal_project", "set_unreal_engine_path"}) {
    // The engine path is a valid one, so the missing workspace is the only reason left to fail.
    // Detection takes no argument and gets the same one.
    IpcReply reply = call(command, {{"enginePath", e53_.root().string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(body(reply), (Json{{"error", "Repository not found: No repository open"},
                                 {"code", "REPO_NOT_FOUND"}}));
  }
}

TEST_F(ProjectCommandsTest, AFailedRecordIsLoggedAndTheReplyStands) {
  registry_->values[{RegistryHive::kLocalMachine, std::string(kInstalledEngineKeyPrefix) + "5.3",
                     "InstalledDirectory"}] = root_of("e53");
  write_project(R"({"EngineAssociation":"5.3"})");
  // The byte 0xFF is not valid UTF-8, so the file can be neither read for a stored engine nor
  // saved to. Detection must still answer with the discovered root and leave the bytes as they
  // are.
  write_text(config_path(), "[repository]\nname = \"\xFF\"\n");
  IpcReply reply = call("detect_unreal_project");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(body(reply)["engine_path"], root_of("e53"));
  EXPECT_EQ(read_text(config_path()), "[repository]\nname = \"\xFF\"\n");
  EXPECT_TRUE(warned("could not record the Unreal Engine"));
}

TEST_F(ProjectCommandsTest, SetEnginePathStoresItAsGivenBesideTheAssociation) {
  write_project(R"({"EngineAssociation":"5.3"})");
  write_text(config_path(), "# comment\n[workspace]\nid = \"ws-1\"\n");
  // The trailing slash would vanish if the path were canonicalised, so finding it in the file
  // shows that the path is stored as given.
  std::string path = e53_.root().string() + "/";
  IpcReply reply = call("set_unreal_engine_path", {{"enginePath", path}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  // The comment is gone and [unreal] stands first: the expected text is that of a file written
  // anew, not patched in place.
  EXPECT_EQ(read_text(config_path()), "[unreal]\nengine_association = \"5.3\"\nengine_path = \"" +
                                          path + "\"\n\n[workspace]\nid = \"ws-1\"\n");

  // Without a project, or with one that cannot be read, the association is empty.
  write_project("not json");
  ASSERT_TRUE(call("set_unreal_engine_path", {{"enginePath", path}}).ok);
  EXPECT_EQ(read_unreal_section(workspace_.path()).engine_association, "");
}

TEST_F(ProjectCommandsTest, SetEnginePathRefusesWhatIsNoEngineAndTouchesNothing) {
  write_text(config_path(), "[workspace]\nid = \"ws-1\"\n");
  // This path leads to a real engine, so only the demand for an absolute path can refuse it.
  fs::path relative = fs::relative(e53_.root(), fs::current_path());
  // The missing folder cannot be canonicalised, the Engine folder exists but has no Engine folder
  // of its own below it, and the empty string is not absolute.
  for (std::string path : {(engines_.path() / "missing").string(), plain_.string() + "/Engine",
                           relative.string(), std::string()}) {
    SCOPED_TRACE(path);
    IpcReply reply = call("set_unreal_engine_path", {{"enginePath", path}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(body(reply),
              (Json{{"error", "Configuration error: Invalid Unreal Engine path: '" + path +
                                  "' is not a recognizable engine install (missing "
                                  "Engine/Build/BatchFiles or Engine/Binaries, or path "
                                  "canonicalization failed)"},
                    {"code", "CONFIG_ERROR"}}));
    EXPECT_EQ(read_text(config_path()), "[workspace]\nid = \"ws-1\"\n");
  }
  // A configuration it cannot take is left as it was.
  for (std::string text : {std::string("unreal = \"C:/UE\"\n"), std::string("bad = \"\xFF\"\n")}) {
    // The first text parses, but unreal is a string where a table is needed; the second is not
    // valid UTF-8. Both must survive the refused save byte for byte.
    write_text(config_path(), text);
    IpcReply reply = call("set_unreal_engine_path", {{"enginePath", e53_.root().string()}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(read_text(config_path()), text);
  }
  write_text(config_path(), "unreal = \"C:/UE\"\n");
  EXPECT_EQ(body(call("set_unreal_engine_path", {{"enginePath", e53_.root().string()}}))["error"],
            "Configuration error: Invalid [unreal] section");
}

TEST_F(ProjectCommandsTest, SetEnginePathFlagsRootsOutsideKnownInstallFolders) {
  struct Case {
    fs::path root;
    bool flagged;
  };
  // MyEngine holds none of the known fragments and is the one root flagged. The source build
  // matches because a folder follows UnrealEngine, and ue_5.2 shows that case does not matter.
  FixtureEngine custom(engines_.path() / "MyEngine");
  FixtureEngine source(engines_.path() / "UnrealEngine" / "Release");
  FixtureEngine lower(engines_.path() / "ue_5.2");
  for (const Case& c : {Case{e53_.root(), false}, Case{custom.root(), true},
                        Case{source.root(), false}, Case{lower.root(), false}}) {
    SCOPED_TRACE(c.root);
    ASSERT_TRUE(call("set_unreal_engine_path", {{"enginePath", c.root.string()}}).ok);
    // The expected message contains the root itself, so a warning logged for another root cannot
    // satisfy it.
    EXPECT_EQ(warned("engine_path '" + c.root.string() +
                     "' does not match a known Epic install root - "
                     "accepting but flagging for review"),
              c.flagged);
    // A flagged root is stored just like the others.
    EXPECT_EQ(read_engine_path(workspace_.path()), c.root.string());
  }
}

}  // namespace
}  // namespace quarvane::desktop
