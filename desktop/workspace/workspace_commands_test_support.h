// Fixture of the workspace commands: the commands in a dispatcher over a
// state signed in as "ana" on the in-process test server, a private
// configuration folder, and a second server on demand for the cases where
// a token must not travel.
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_TEST_SUPPORT_H_

#include <future>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "desktop/core/auth_services.h"
#include "desktop/core/runtime.h"
#include "desktop/transfer/transfer_test_support.h"
#include "desktop/workspace/file_watcher.h"
#include "desktop/workspace/workspace_commands.h"
#include "desktop/workspace/workspace_test_support.h"
#include "temp_dir.h"

namespace quarvane::desktop {

using IpcJson = nlohmann::ordered_json;

// The outcome of one command with its body parsed. For a failed command the tests read "code" and
// "error" from the body.
struct Answer {
  bool ok = false;
  IpcJson body;
};

// Nobody is signed in after SetUp; a test calls sign_in or sign_in_ana when it needs an account.
// The sink and the watcher state are kept here as well as handed to the commands, so a test can
// inspect them afterwards.
class WorkspaceCommandsTest : public WorkspaceServerTest {
 protected:
  void SetUp() override {
    WorkspaceServerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would run with a server that may not exist.
    if (HasFatalFailure())
      return;
    AppState initial = AppState::from_config(AppConfig::defaults(), pins_);
    // Keeps account configurations in the temporary folder, the same one sign_in loads them from.
    initial.config_folder = config_.path();
    initial.config.default_server_url = server_->url();
    // The client is built on the same pins_ that second() adds to later.
    auto http = build_shared_http_client(pins_);
    ASSERT_TRUE(http);
    initial.client = *http;
    state_ = make_shared_state(std::move(initial));
    services_.credentials = common::make_memory_credential_store();
    services_.clock = std::make_shared<SystemAuthClock>();
    CommandTable table;
    // The overload taking a watcher state is used so that the commands and the fixture share one.
    register_workspace_commands(table, watcher_);
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table),
                                               CommandContext{state_, sink_, &runtime_, services_});
  }

  // Stores a session of `user` on `url` with `token` and makes it active.
  std::string sign_in(const std::string& url, const std::string& user, const std::string& token) {
    // Between calls no command holds the state. As a sign-in does: the
    // outgoing account's state saved, the account's own configuration in.
    AppState& state = state_->unlocked();
    if (state.active_account)
      (void)state.save_config();
    std::string key =
        state.store_session(url, SessionUser{"1", user, std::nullopt, "user", false}, token);
    state.activate_session(key);
    // An account with no loadable configuration starts from the defaults. The address and user are
    // then set in either case, so the configuration always names the account just activated.
    auto loaded = load_app_config_in(config_.path(), url, user);
    AppConfig config = loaded ? *loaded : AppConfig::defaults();
    config.default_server_url = url;
    config.default_username = user;
    upsert_account_entry(config, url, user);
    state.config = std::move(config);
    // The state holds this list apart from the configuration, so it has to be replaced too or the
    // previous account's repositories would remain.
    state.recent_repos = state.config.recent_repositories;
    return key;
  }
  std::string sign_in_ana() { return sign_in(server_->url(), "ana", *ana_->token()); }

  // Runs one command and blocks until its reply comes, so a command that never replies hangs the
  // test. The promise is shared because std::promise cannot be copied, and this way the callback
  // can be and keeps it alive.
  Answer call(const std::string& command, IpcJson args = IpcJson::object()) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> future = promise->get_future();
    dispatcher_->dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                    promise->set_value(std::move(r));
                                  })});
    IpcReply reply = future.get();
    return {reply.ok, IpcJson::parse(reply.body)};
  }

  // A second server with its own users "ana" and "bob" and repository "game".
  test_server::TestServer& second() {
    // Started on first use and reused afterwards, so tests that need one server do not pay for
    // two.
    if (!second_) {
      test_server::ServerOptions options;
      options.users = {{"ana", "other", "user"}};
      options.repositories = {"game", "other"};
      options.quiet = true;
      options.threads = 40;  // as the first: one thread per kept-alive connection
      auto server = test_server::TestServer::create(options);
      EXPECT_TRUE(server) << server.error();
      second_ = std::move(*server);
      EXPECT_TRUE(second_->start());
      // Named by another host than the first, so each keeps its own pin.
      pins_->insert("localhost", second_->fingerprint());
    }
    return *second_;
  }
  // Starts the second server if it is not yet running, as the port is known only then.
  std::string second_url() { return "https://localhost:" + std::to_string(second().port()); }
  // The bearer tokens `server` received since its log was last read.
  std::vector<std::string> bearers_of(test_server::TestServer& server) {
    // The second server has to be addressed as localhost, because its pin is stored under that
    // name.
    const std::string base = &server == second_.get() ? second_url() : server.url();
    HttpRequest get{"GET", base + "/__test/requests", {}, std::nullopt, {}};
    auto reply = ana_->http().send(get);
    EXPECT_TRUE(reply && reply->status == 200);
    // Emptying the log after reading it makes the next call report only newer requests.
    HttpRequest clear{"DELETE", base + "/__test/requests", {}, std::nullopt, {}};
    (void)ana_->http().send(clear);
    std::vector<std::string> out;
    const nlohmann::json doc = nlohmann::json::parse(reply->body);
    for (const auto& entry : doc["requests"]) {
      for (auto it = entry["headers"].begin(); it != entry["headers"].end(); ++it) {
        // Header names are case-insensitive, so they are lowered before comparing. The cast to
        // unsigned char is needed because std::tolower is undefined for negative values.
        std::string name = it.key();
        for (char& c : name)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The first seven characters are the "Bearer " prefix, so "Bearer abc" gives "abc". A
        // request without this header adds no entry.
        if (name == "authorization")
          out.push_back(it.value().get<std::string>().substr(7));
      }
    }
    return out;
  }

  // A workspace folder with `config` as its .quarvane/config.toml.
  std::filesystem::path workspace_with(const std::string& name, std::string_view config) {
    const std::filesystem::path root = folders_.path() / name;
    std::filesystem::create_directories(root / ".quarvane");
    std::ofstream(root / ".quarvane/config.toml", std::ios::binary) << config;
    return root;
  }
  // An unreadable file gives a marker text, so a comparison fails with a visible reason instead of
  // stopping the test.
  std::string read(const std::filesystem::path& path) {
    auto text = common::read_file(path);
    return text ? *text : std::string("<missing>");
  }

  // Checks `files` (path -> bytes) in as ana, through the upload driver.
  void commit(const std::map<std::string, std::string>& files) {
    // Lives until the function returns, which is after the upload has read the files.
    testing::TempDir source;
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
      std::filesystem::create_directories((source.path() / path).parent_path());
      std::ofstream(source.path() / path, std::ios::binary) << bytes;
      paths.push_back(path);
    }
    UploadSession session = new_upload_session(repo_id_, "add", common::UtcTime{});
    add_upload_paths(session, paths, common::UtcTime{});
    UploadOptions options;
    UploadProgressContext progress{nullptr, ""};
    // Waiting on the future keeps the local session, options and progress alive for as long as the
    // driver uses them.
    auto uploaded =
        asio::co_spawn(runtime_.executor(),
                       upload_driver(runtime_, options, *ana_, repo_id_, source.path(), session,
                                     std::make_shared<std::atomic<bool>>(false), progress),
                       asio::use_future)
            .get();
    // ASSERT returns from commit() only; the calling test carries on after the failure.
    ASSERT_TRUE(uploaded) << uploaded.error();
    json::JsonValue::Array entries;
    // The driver has filled in the chunks of each file by now. Hashes, offsets and sizes are
    // parallel lists, so one index describes one chunk.
    for (const records::FileUploadState& f : session.files) {
      json::JsonValue::Array chunks;
      for (std::size_t i = 0; i < f.chunk_hashes.size(); ++i) {
        chunks.push_back(
            json::JsonValue::object({{"hash", f.chunk_hashes[i]},
                                     {"offset", static_cast<std::int64_t>(f.chunk_offsets[i])},
                                     {"size", static_cast<std::int64_t>(f.chunk_sizes[i])}}));
      }
      entries.push_back(json::JsonValue::object({{"path", f.path},
                                                 {"action", "upload"},
                                                 {"chunks", json::JsonValue(std::move(chunks))}}));
    }
    json::JsonValue body = json::JsonValue::object(
        {{"message", "add"}, {"files", json::JsonValue(std::move(entries))}});
    // This request is what turns the uploaded chunks into a revision. The request log is emptied
    // afterwards, so tests see only their own traffic.
    auto committed =
        ana_->request<json::JsonValue>("POST", "/api/files/" + repo_id_ + "/commit", body);
    ASSERT_TRUE(committed) << committed.error().display_text();
    (void)requests();
  }

  // Declared before the dispatcher, which holds a pointer to it, and so destroyed after it.
  Runtime runtime_{4, 8};
  testing::TempDir config_;
  testing::TempDir folders_;
  SharedAppState state_;
  AuthServices services_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<FileWatcherState> watcher_ = std::make_shared<FileWatcherState>();
  std::unique_ptr<Dispatcher> dispatcher_;
  // Null until second() is first called.
  std::unique_ptr<test_server::TestServer> second_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_COMMANDS_TEST_SUPPORT_H_
