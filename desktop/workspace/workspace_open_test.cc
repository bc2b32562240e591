// open, select, get, close and the repository list, through the dispatcher
// against the test server.
#include "desktop/workspace/workspace_commands_test_support.h"
#include "workspace/config_records.h"
#include "workspace/ignore_rules.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// Builds the text of a config.toml. With an empty `workspace` there is no [workspace] table at
// all, which differs from a table without an id and takes another path in open_repository.
std::string config(const std::string& repository, const std::string& workspace = "") {
  return "[repository]\n" + repository + (workspace.empty() ? "" : "\n[workspace]\n" + workspace);
}

class OpenRepositoryTest : public WorkspaceCommandsTest {
 protected:
  // Takes the whole id line, so a case can pick its type: id = 42 as well as id = "". The name
  // "game" and the live server's address match what the test server lists, so a lookup by name can
  // succeed.
  std::string repo_table(const std::string& id_line) const {
    return id_line + "\nname = \"game\"\nserver_url = \"" + server_->url() + "\"\n";
  }
};

// One pass over the ways a configuration can open or be refused, each in a folder of its own so
// that no case sees files another has left.
TEST_F(OpenRepositoryTest, Configurations) {
  sign_in_ana();
  struct Case {
    std::string name;
    std::string text;  // empty: no configuration at all
    std::string code;  // empty: opens
    std::string error;
    std::string id;  // the answer's repository id
    // Set where opening has nothing to add, so the file must stay the same byte for byte.
    bool file_unchanged = false;
  };
  // Has id, name and owner, so open_repository finds nothing to fill in here and a changed file
  // can only come from the repository id.
  const std::string kept_ws = "id = \"ws-1\"\nname = \"mine\"\nowner = \"ana\"\n";
  // In the last case the key stands before the [repository] header on purpose: in TOML a key after
  // a header belongs to that table, so workspace = 3 further down would not clash with the
  // workspace section.
  const Case cases[] = {
      {"no configuration", "", "REPO_NOT_FOUND", "Repository not found: Not a Quarvane repository"},
      {"integer id", config(repo_table("id = 42"), kept_ws), "", "", "42", true},
      {"empty id found on the server", config(repo_table("id = \"\""), kept_ws), "", "", repo_id_},
      {"empty id unknown to the server",
       config("id = \"\"\nname = \"unknown\"\nserver_url = \"" + server_->url() + "\"\n", kept_ws),
       "", "", "", true},
      {"another owner", config(repo_table("id = \"1\""), "id = \"w\"\nowner = \"bob\"\n"),
       "PERMISSION_DENIED",
       "Permission denied: This workspace belongs to 'bob'. Clone your own copy instead."},
      {"no repository table", "[workspace]\nid = \"w\"\n", "CONFIG_ERROR",
       "Configuration error: Invalid repository config: missing [repository]"},
      {"no name", config("id = \"1\"\nserver_url = \"x\"\n"), "CONFIG_ERROR",
       "Configuration error: Missing repository name"},
      {"no server", config("id = \"1\"\nname = \"game\"\n"), "CONFIG_ERROR",
       "Configuration error: Missing server_url"},
      {"not toml", "[repository\n", "CONFIG_ERROR", ""},
      {"workspace not a table", "workspace = 3\n" + config(repo_table("id = \"1\"")),
       "CONFIG_ERROR", "Configuration error: Invalid workspace section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = folders_.path() / c.name;
    // Made for the case without a configuration too, so that one is refused for the missing file
    // and not for a missing folder.
    fs::create_directories(root);
    if (!c.text.empty())
      workspace_with(c.name, c.text);
    Answer a = call("open_repository", {{"localPath", root.string()}});
    if (!c.code.empty()) {
      ASSERT_FALSE(a.ok) << a.body.dump();
      EXPECT_EQ(a.body["code"], c.code);
      // The case "not toml" leaves its message open, so the parser's wording is not pinned; its
      // code is still checked.
      if (!c.error.empty()) {
        EXPECT_EQ(a.body["error"], c.error);
      }
      if (c.text.empty()) {
        EXPECT_FALSE(fs::exists(root / ".quarvaneignore"));  // nothing written
      }
      continue;
    }
    ASSERT_TRUE(a.ok) << a.body.dump();
    EXPECT_EQ(a.body["id"], c.id);
    EXPECT_EQ(a.body["local_path"], root.string());
    EXPECT_EQ(read(root / ".quarvaneignore"), workspace::kDefaultIgnoreText);
    // Includes the empty id that the server does not know: a lookup without a result must not
    // touch the file.
    if (c.file_unchanged) {
      EXPECT_EQ(read(root / ".quarvane/config.toml"), c.text);
      continue;
    }
    // Reached by the one case whose empty id is found on the server. The id must have arrived in
    // the file, with the workspace's own id and owner still beside it.
    auto decoded = workspace::decode_toml_config(read(root / ".quarvane/config.toml"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->workspace->owner, "ana");
    EXPECT_EQ(decoded->workspace->id, a.body["workspace_id"].get<std::string>());
    EXPECT_EQ(decoded->repository->id, c.id);
  }
}

// A revision beyond the signed 32-bit range is none, never one wrapped round.
TEST_F(OpenRepositoryTest, RevisionOutOfRangeReadsAsNone) {
  sign_in_ana();
  // The revision is 2^32 + 1. Cut down to 32 bits it would read as 1, so the 0 expected below
  // tells a rejected value from a wrapped one.
  const fs::path root = workspace_with(
      "w", config(repo_table("id = \"1\""),
                  "id = \"w\"\nowner = \"ana\"\nlast_synced_revision = 4294967297\n"));
  Answer a = call("open_repository", {{"localPath", root.string()}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  EXPECT_EQ(a.body["last_synced_revision"], 0);
}

TEST_F(OpenRepositoryTest, AFolderWithoutWorkspaceTableGetsOneAndKeepsIt) {
  sign_in_ana();
  // The [unreal] table is foreign to the opening code and is there to show that writing a new
  // section keeps the rest of the file.
  const fs::path root = workspace_with(
      "w", config(repo_table("id = \"7\"")) + "[unreal]\nengine_path = \"/opt/UE\"\n");
  std::ofstream(root / ".quarvaneignore") << "";  // the user's, even empty
  Answer first = call("open_repository", {{"localPath", root.string()}});
  ASSERT_TRUE(first.ok) << first.body.dump();
  EXPECT_EQ(first.body["workspace_name"], "game");
  // The second opening must read the id that the first one wrote; had it not been saved, a new one
  // would be made here and the ids would differ.
  Answer again = call("open_repository", {{"localPath", root.string()}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.body["workspace_id"], first.body["workspace_id"]);
  EXPECT_EQ(read(root / ".quarvaneignore"), "");
  auto decoded = workspace::decode_toml_config(read(root / ".quarvane/config.toml"));
  // Compares the whole section: the new id, the repository's name as workspace name, the signed-in
  // user as owner, and no value in the last field, since nothing has been synced.
  EXPECT_EQ(decoded->workspace,
            (workspace::WorkspaceSection{first.body["workspace_id"].get<std::string>(), "game",
                                         "ana", std::nullopt}));
  EXPECT_NE(read(root / ".quarvane/config.toml").find("engine_path"), std::string::npos);

  // Another user of the same folder is refused.
  sign_in(server_->url(), "bob", *bob_->token());
  // The first opening recorded ana as owner, so the same folder now fails the owner check for bob.
  Answer bob = call("open_repository", {{"localPath", root.string()}});
  EXPECT_EQ(bob.body["code"], "PERMISSION_DENIED");
}

// A workspace on a server the user is not signed in to is never asked about
// with the active session's token.
TEST_F(OpenRepositoryTest, IdLookupOnlyWithASessionOfTheWorkspacesServer) {
  sign_in_ana();
  test_server::TestServer& other = second();
  (void)bearers_of(other);
  // The empty id is what makes open_repository want to ask a server, and the address is the second
  // one, where ana has no session.
  const fs::path root = workspace_with(
      "elsewhere", "[repository]\nid = \"\"\nname = \"game\"\nserver_url = \"" + second_url() +
                       "\"\n[workspace]\nid = \"w\"\nowner = \"ana\"\n");
  Answer a = call("open_repository", {{"localPath", root.string()}});
  ASSERT_TRUE(a.ok) << a.body.dump();
  // Opening still succeeds, since an unknown repository id is not a reason to refuse.
  EXPECT_EQ(a.body["id"], "");
  // The empty id above could also come from a server that was asked and did not know the name.
  // This shows that no token reached it.
  EXPECT_TRUE(bearers_of(other).empty());
}

TEST_F(WorkspaceCommandsTest, NotSignedInOpensAndSelectsNothing) {
  for (const char* command : {"open_repository", "select_repository", "list_repositories"}) {
    // One set of arguments serves the three commands, so each gets the ones it requires and is
    // turned away for the missing sign-in, not for a missing argument.
    Answer a = call(command, {{"localPath", "/x"}, {"repoId", "1"}, {"repoName", "game"}});
    EXPECT_EQ(a.body["code"], "NOT_AUTHENTICATED") << command;
  }
  // Reading the active workspace is allowed without a sign-in, and also shows that the refused
  // commands opened nothing.
  Answer none = call("get_repository");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.body.is_null());
}

TEST_F(WorkspaceCommandsTest, SelectCloseAndGet) {
  sign_in_ana();
  Answer one = call("select_repository", {{"repoId", "5"}, {"repoName", "game"}});
  // A workspaceName of null must count the same as one left out, so the name falls back to the
  // repository's.
  Answer two = call("select_repository",
                    {{"repoId", "5"}, {"repoName", "game"}, {"workspaceName", nullptr}});
  ASSERT_TRUE(one.ok && two.ok);
  // Neither selection has a folder, so each is a workspace of its own although the repository is
  // the same.
  EXPECT_NE(one.body["workspace_id"], two.body["workspace_id"]);
  EXPECT_EQ(one.body["workspace_name"], "game");
  EXPECT_EQ(one.body["local_path"], "");
  EXPECT_EQ(one.body["server_url"], server_->url());

  // A recent workspace with a folder is the same workspace: it keeps its id.
  {
    AppState& state = state_->unlocked();
    // Matched by its repository id "9"; the folder "/work/game" is what lets select_repository
    // take over the id "ws-known".
    Repository known{"ws-known", "", "game-ws", "9", "game", server_->url(), "/work/game", {}, 3};
    state.recent_repos.insert(state.recent_repos.begin(), known);
  }
  Answer known =
      call("select_repository", {{"repoId", "9"}, {"repoName", "game"}, {"workspaceName", "x"}});
  ASSERT_TRUE(known.ok);
  EXPECT_EQ(known.body["workspace_id"], "ws-known");
  EXPECT_EQ(known.body["local_path"], "/work/game");

  EXPECT_EQ(call("get_repository").body["workspace_id"], "ws-known");
  ASSERT_TRUE(call("close_repository").ok);
  Answer after = call("get_repository");
  // Closing the active workspace may make another open one active or leave none. Either is
  // accepted, as long as the closed one is gone.
  EXPECT_NE(after.body.is_null() ? "" : after.body["workspace_id"].get<std::string>(), "ws-known");
  // These two are closed by id, whichever of them is active, until nothing is left open.
  ASSERT_TRUE(call("close_repository", {{"workspaceId", one.body["workspace_id"]}}).ok);
  ASSERT_TRUE(call("close_repository", {{"workspaceId", two.body["workspace_id"]}}).ok);
  EXPECT_TRUE(call("get_repository").body.is_null());
  EXPECT_TRUE(call("close_repository").ok);  // nothing open: nothing to do
  EXPECT_TRUE(call("get_open_tabs").body["tabs"].empty());
}

TEST_F(WorkspaceCommandsTest, ListRepositoriesAsksTheActiveSessionsServer) {
  sign_in_ana();
  // The configured default points elsewhere: the token still goes only to
  // the server that issued it.
  test_server::TestServer& other = second();
  // Changed after signing in, so the session's server and the default differ from here on.
  state_->unlocked().config.default_server_url = second_url();
  (void)bearers_of(other);
  Answer a = call("list_repositories");
  ASSERT_TRUE(a.ok) << a.body.dump();
  // One entry from the session's server; the check at the end shows that the other server was not
  // sent a token.
  ASSERT_EQ(a.body.size(), 1u);
  EXPECT_EQ(a.body[0]["id"], repo_id_);
  EXPECT_EQ(a.body[0]["name"], "game");
  // The repository has no description text, so the field stays empty and is answered as null,
  // while the entry is still listed.
  EXPECT_TRUE(a.body[0]["description"].is_null());
  EXPECT_TRUE(a.body[0]["created_at"].is_string());
  EXPECT_TRUE(bearers_of(other).empty());
}

}  // namespace
}  // namespace quarvane::desktop
