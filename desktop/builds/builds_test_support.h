// Fixture of the build and editor-binaries commands: the commands in a
// dispatcher over a state signed in as "ana" on the in-process test server
// with a workspace of its repository open; the back-off waits recorded
// instead of slept; renames that fail on demand.
#ifndef QUARVANE_DESKTOP_BUILDS_BUILDS_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_BUILDS_BUILDS_TEST_SUPPORT_H_

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "desktop/builds/builds_commands.h"
#include "desktop/core/core_commands.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "desktop/transfer/transfer_test_support.h"
#include "desktop/workspace/workspace_test_support.h"
#include "temp_dir.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {

// Renames as the system does, except onto the targets named in `fail`.
class BuildsTestMover final : public FileMover {
 public:
  // Looks at the file name of the target alone, in whichever folder it lies: with "a.dll" in
  // `fail`, a rename onto x/a.dll and one onto y/a.dll both fail, and nothing is moved.
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    {
      // Guards the two sets, so a test that changes them while a command runs must hold `mu` too.
      // The lock ends before the real rename.
      std::scoped_lock lock(mu);
      if (fail.contains(to.filename().string()))
        return std::make_error_code(std::errc::text_file_busy);
      if (fail_other.contains(to.filename().string()))
        return std::make_error_code(std::errc::permission_denied);
    }
    return inner->rename(from, to);
  }
  // Asks the real mover, so the error made for `fail` counts as held by another program and the
  // one made for `fail_other` does not.
  bool is_lock_violation(std::error_code error) const override {
    return inner->is_lock_violation(error);
  }
  std::mutex mu;
  std::set<std::string> fail;        // file names: "busy" (held by another program)
  std::set<std::string> fail_other;  // file names: another failure
  std::shared_ptr<FileMover> inner = system_file_mover();
};

// A reply with its body already parsed; a failed call keeps its text under "error".
struct BuildsAnswer {
  bool ok = false;
  nlohmann::ordered_json body;
};

class BuildsCommandsTest : public WorkspaceServerTest {
 protected:
  void SetUp() override {
    WorkspaceServerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // server and user used below might not exist.
    if (HasFatalFailure())
      return;
    AppState initial = AppState::from_config(AppConfig::defaults(), pins_);
    initial.config_folder = config_.path();
    initial.config.default_server_url = server_->url();
    auto http = build_shared_http_client(pins_);
    ASSERT_TRUE(http);
    initial.client = *http;
    // The key ties the stored session, the active session and the open repository together; all
    // three must use the same one.
    std::string key = initial.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, "admin", false}, *ana_->token());
    initial.activate_session(key);
    root_ = folders_.path() / "ws";
    std::filesystem::create_directories(root_ / ".quarvane");
    Repository repo{"ws-1", key, "ws", repo_id_, "game", server_->url(), root_.string(), {}, 0};
    initial.open_tabs.push_back(repo);
    initial.current_repo = repo;
    // `initial` is moved from here on, so the whole state has to be filled in before this line.
    state_ = make_shared_state(std::move(initial));
    services_.backoff = [this](std::chrono::milliseconds wait) {
      // The wait is recorded from whichever thread runs the command, while the test may be reading
      // the list.
      std::scoped_lock lock(waits_mu_);
      waits_.push_back(wait.count());
    };
    // The mover is shared, so a test can change its failure sets later without building a new
    // dispatcher.
    services_.mover = mover_;
    services_.stall_limit = std::chrono::seconds(120);
    rebuild_dispatcher();
  }

  // Registers the commands from `services_` as it is now and replaces the dispatcher. A test that
  // changes `services_` can call it again to have the commands registered with the new values. The
  // credential store is new and in memory each time.
  void rebuild_dispatcher() {
    CommandTable table;
    register_core_commands(table);  // the two cancels
    register_builds_commands(table, services_);
    AuthServices auth;
    auth.credentials = common::make_memory_credential_store();
    auth.clock = std::make_shared<SystemAuthClock>();
    dispatcher_ = std::make_unique<Dispatcher>(std::move(table),
                                               CommandContext{state_, sink_, &runtime_, auth});
  }

  // Sends one command and blocks until its reply arrives, which makes an asynchronous command look
  // like a plain function. A command that never answers its handle would block the test here.
  BuildsAnswer call(const std::string& command,
                    nlohmann::ordered_json args = nlohmann::ordered_json::object()) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> future = promise->get_future();
    // The callback shares ownership of the promise, so answering from another thread does not
    // depend on a local of this function.
    dispatcher_->dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                    promise->set_value(std::move(r));
                                  })});
    IpcReply reply = future.get();
    // Failed replies are parsed as well, so both kinds must carry valid JSON or this throws.
    return {reply.ok, nlohmann::ordered_json::parse(reply.body)};
  }
  // The error text of a failed call ("" when it succeeded).
  static std::string error_of(const BuildsAnswer& answer) {
    return answer.ok ? std::string() : answer.body.value("error", std::string());
  }

  // Makes missing parent folders first and replaces an existing file's content.
  void put(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string hash_of(std::string_view bytes) { return common::sha256_hex(bytes); }

  // Test-only control calls, as ana.
  nlohmann::json control(const std::string& path, const nlohmann::json& body) {
    // Parsed only to assert that the project's own JSON reader accepts the body; the request sends
    // the dumped text.
    auto parsed = json::parse_json(body.dump());
    EXPECT_TRUE(parsed);
    HttpRequest post{"POST", server_->url() + path, {}, body.dump(), {}};
    post.headers.push_back({"Content-Type", "application/json", false});
    auto reply = ana_->http().send(post);
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error().text);
    // A transport failure gives a null value and an unreadable body a discarded one, so the caller
    // gets no exception on top of the failed expectation.
    return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
  }
  std::int64_t repo_number() const { return std::stoll(repo_id_); }

  // The requests of `log` whose path contains `part`.
  static std::vector<nlohmann::json> only(const std::vector<nlohmann::json>& log,
                                          const std::string& part) {
    // Keeps the order of the log. Each entry must have a string under "path".
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& r : log) {
      if (r["path"].get<std::string>().find(part) != std::string::npos)
        out.push_back(r);
    }
    return out;
  }
  // Commits `path` with `bytes` as ana (revision 1 for a new path), puts the
  // file in the workspace and records its snapshot, so no sync is pending.
  void commit_in_sync(const std::string& path, const std::string& bytes, std::int32_t revision) {
    // The whole file goes up as a single chunk, so the file's hash is also the chunk's name and
    // its offset is 0.
    const std::string hash = hash_of(bytes);
    HttpRequest chunk{
        "PUT", server_->url() + "/api/files/" + repo_id_ + "/chunks/" + hash, {}, bytes, {}};
    chunk.headers.push_back({"Authorization", "Bearer " + *ana_->token(), true});
    chunk.headers.push_back({"Content-Type", "application/octet-stream", false});
    auto stored = ana_->http().send(chunk);
    // The chunk has to be stored before the commit below refers to it by hash. An ASSERT here
    // leaves only this helper, so a caller that must stop checks HasFatalFailure.
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "");
    json::JsonValue body = json::JsonValue::object(
        {{"message", "code"},
         {"files",
          json::JsonValue::array({json::JsonValue::object(
              {{"path", path},
               {"action", "upload"},
               {"chunks", json::JsonValue::array({json::JsonValue::object(
                              {{"hash", hash},
                               {"offset", 0},
                               {"size", static_cast<std::int64_t>(bytes.size())}})})}})})}});
    auto committed =
        ana_->request<json::JsonValue>("POST", "/api/files/" + repo_id_ + "/commit", body);
    ASSERT_TRUE(committed) << committed.error().display_text();
    // The workspace gets the same bytes that were committed, before the snapshot is recorded.
    put(root_ / path, bytes);
    // `revision` is not sent to the server; it is only written to the snapshot and so must be the
    // one the commit produced.
    std::vector<workspace::SnapshotEntry> entries{{path, revision}};
    workspace::snapshot_files_with_revisions(root_, entries);
  }

  // Returns a copy in milliseconds, taken under the lock, in the order the waits were asked for.
  std::vector<std::int64_t> waits() {
    std::scoped_lock lock(waits_mu_);
    return waits_;
  }

  // Declared before the dispatcher, which holds its address, and therefore destroyed after it.
  Runtime runtime_{4, 8};
  testing::TempDir config_;
  testing::TempDir folders_;
  std::filesystem::path root_;
  SharedAppState state_;
  BuildsServices services_;
  std::shared_ptr<BuildsTestMover> mover_ = std::make_shared<BuildsTestMover>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex waits_mu_;
  std::vector<std::int64_t> waits_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BUILDS_TEST_SUPPORT_H_
