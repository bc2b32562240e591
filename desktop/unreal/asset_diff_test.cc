// diff_uasset_in_unreal against the test server: two revisions streamed to
// the project's Saved/Diff and the editor started on them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/transfer/transfer_test_support.h"
#include "desktop/unreal/unreal_commands.h"
#include "desktop/unreal/unreal_test_support.h"

namespace quarvane::desktop {
namespace {

using unreal_test::FixtureEngine;
using unreal_test::read_text;
using unreal_test::write_text;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the diff command through a real dispatcher, with a signed-in session on the test server and
// a fixture engine in place of the editor. The tests change the config file or the shared state
// after `SetUp` to reach the failing cases.
class AssetDiffTest : public TransferServerTest {
 protected:
  void SetUp() override {
    TransferServerTest::SetUp();
    // Each revision gets its own text, so a downloaded file shows which revision it came from.
    for (int n = 1; n <= 7; ++n)
      commit({{"Content/Maps/Level.umap", "level at revision " + std::to_string(n)}});
    // The project sits one folder below the workspace root, so the diff files are expected under
    // Game/Saved/Diff.
    write_text(workspace_.path() / "Game/Game.uproject", R"({"EngineAssociation":"5.3"})");
    write_text(workspace_.path() / ".quarvane/config.toml",
               "[unreal]\nengine_path = \"" + engine_.root().string() + "\"\n");
    // A named pipe makes the test wait for the editor: opening it for reading blocks until the
    // engine's script opens it for writing. No polling or sleeping is needed.
    ASSERT_EQ(::mkfifo(started_.c_str(), 0600), 0);
    engine_.behave("echo started > '" + started_.string() + "'\n");

    AppState state = AppState::from_config(AppConfig::defaults());
    state.client = client_->http();
    std::string key = state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, "user", false}, *client_->token());
    // The repository below carries this same key, which ties it to the signed-in account. The last
    // test breaks that tie.
    state.activate_session(key);
    Repository repo;
    repo.workspace_id = "ws-1";
    repo.account_key = key;
    repo.id = repo_id_;
    repo.name = "game";
    repo.server_url = server_->url();
    repo.local_path = workspace_.path().string();
    state.current_repo = repo;
    state_ = make_shared_state(std::move(state));
    CommandTable table;
    register_unreal_commands(table);
    dispatcher_ =
        std::make_unique<Dispatcher>(std::move(table), CommandContext{state_, nullptr, &runtime_});
  }

  // Turns the asynchronous reply into a return value. The callback holds a reference to the local
  // promise, which is valid because `get` does not return before the reply has been set.
  IpcReply call(const Json& args) {
    std::promise<IpcReply> promise;
    auto answer = promise.get_future();
    dispatcher_->dispatch(
        IpcCall{"diff_uasset_in_unreal", args.dump(),
                ReplyHandle([&promise](IpcReply r) { promise.set_value(std::move(r)); })});
    return answer.get();
  }

  // The order matters: `engine_` and `started_` are built from the path of `engines_`, so it must
  // be declared before them.
  testing::TempDir engines_;
  FixtureEngine engine_{engines_.path() / "UE_5.3"};
  fs::path started_ = engines_.path() / "started";
  SharedAppState state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AssetDiffTest, StreamsBothRevisionsAndStartsTheEditorOnThem) {
  IpcReply reply =
      call({{"path", "Content/Maps/Level.umap"}, {"fromRevision", 3}, {"toRevision", 7}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  // Read before the arguments are checked, because the reply alone does not show that the started
  // process has run yet.
  EXPECT_EQ(read_text(started_), "started\n");
  fs::path diff = workspace_.path() / "Game/Saved/Diff";
  EXPECT_EQ(read_text(diff / "qv-Rev-3-Level.umap"), "level at revision 3");
  EXPECT_EQ(read_text(diff / "qv-Rev-7-Level.umap"), "level at revision 7");
  // The project comes first, then the flag, then the `fromRevision` file before the `toRevision`
  // file.
  EXPECT_EQ(engine_.argv_of("UnrealEditor.exe"),
            (std::vector<std::string>{(workspace_.path() / "Game/Game.uproject").string(), "-diff",
                                      (diff / "qv-Rev-3-Level.umap").string(),
                                      (diff / "qv-Rev-7-Level.umap").string()}));
  // Two entries in all, so no temporary download file is left beside the revisions.
  EXPECT_EQ(std::distance(fs::directory_iterator(diff), fs::directory_iterator()), 2);
  // The diff's editor is not the workspace's editor.
  EXPECT_TRUE(state_->unlocked().editor_processes->by_workspace.empty());
}

TEST_F(AssetDiffTest, FailsWithTheDownloadsOwnErrorOrAWrongEngine) {
  IpcReply missing =
      call({{"path", "Content/Maps/Gone.umap"}, {"fromRevision", 3}, {"toRevision", 7}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(Json::parse(missing.body),
            (Json{{"error", "Server error: File not found"}, {"code", "SERVER_ERROR"}}));
  // A failed download must not leave a file under the final name, where it would pass for a
  // revision.
  EXPECT_FALSE(fs::exists(workspace_.path() / "Game/Saved/Diff/qv-Rev-3-Gone.umap"));

  // The path exists this time and only the engine is wrong. Rewriting the file after `SetUp` is
  // enough, so the command has to take the engine path from it at call time.
  write_text(workspace_.path() / ".quarvane/config.toml",
             "[unreal]\nengine_path = \"" + (engines_.path() / "none").string() + "\"\n");
  IpcReply invalid =
      call({{"path", "Content/Maps/Level.umap"}, {"fromRevision", 3}, {"toRevision", 7}});
  EXPECT_EQ(
      Json::parse(invalid.body),
      (Json{{"error", "Configuration error: Configured Unreal Engine path failed validation: " +
                          (engines_.path() / "none").string()},
            {"code", "CONFIG_ERROR"}}));
}

TEST_F(AssetDiffTest, NeverSendsTheTokenToAnotherAccountsServer) {
  // Only the repository changes: the state still holds the first account's client and token, which
  // must not be used for this server.
  state_->unlocked().current_repo->server_url = "https://other.example:9443";
  state_->unlocked().current_repo->account_key = "other.example_9443|bob";
  IpcReply reply =
      call({{"path", "Content/Maps/Level.umap"}, {"fromRevision", 3}, {"toRevision", 7}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(Json::parse(reply.body)["code"], "ACCOUNT_REAUTH_REQUIRED") << reply.body;
  // The name "bob" appears only in the account key, after the bar, so the reply must have taken it
  // from there.
  EXPECT_EQ(Json::parse(reply.body)["username"], "bob");
  // The refusal has to come before any download is requested.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace quarvane::desktop
