// Test fixture of the transfer engine: an in-process test server with one
// signed-in account and repository, a runtime, an event sink that records
// what it is sent, and helpers to steer faults and read the request log.
#ifndef QUARVANE_DESKTOP_TRANSFER_TRANSFER_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_TRANSFER_TRANSFER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/api/api_client.h"
#include "desktop/core/events.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "desktop/transfer/upload_driver.h"
#include "temp_dir.h"
#include "test_server.h"

namespace quarvane::desktop {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// Keeps the events in the order they were recorded. One mutex guards both the list and the hook,
// so events may arrive on other threads than the one reading them.
class RecordingSink final : public EventSink {
 public:
  EmitResult emit(std::string_view event, std::string payload_json) override {
    // Parsing throws on malformed JSON, so such a payload is never recorded.
    RecordedEvent e{std::string(event), nlohmann::json::parse(payload_json)};
    // The hook is copied under the lock but called after its release: a hook that calls events()
    // or on_event() would otherwise deadlock on the mutex. The event is already in the list by
    // then.
    std::function<void(const RecordedEvent&)> hook;
    {
      std::scoped_lock lock(mu_);
      events_.push_back(e);
      hook = hook_;
    }
    if (hook)
      hook(e);
    return {};
  }
  // Replaces the earlier hook, and an empty function removes it. An emit() that has already copied
  // the old hook may still call it after this returns.
  void on_event(std::function<void(const RecordedEvent&)> hook) {
    std::scoped_lock lock(mu_);
    hook_ = std::move(hook);
  }
  // Returns a copy, so the caller can walk it while further events arrive.
  std::vector<RecordedEvent> events() {
    std::scoped_lock lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> hook_;
};

class TransferServerTest : public ::testing::Test {
 protected:
  // The order matters: the server has to run before its fingerprint and URL are used, and the
  // login has to succeed before there is a token for the client. A fatal failure here makes
  // GoogleTest skip the test body.
  void SetUp() override {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", "user"}};
    options.repositories = {"game"};
    options.quiet = true;
    // A kept-alive connection holds a server thread while it idles, and the
    // client keeps one per request it had in flight (up to 16 downloads).
    options.threads = 40;
    auto server = test_server::TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start());
    pins_->insert("127.0.0.1", server_->fingerprint());
    auto http = build_shared_http_client(pins_);
    ASSERT_TRUE(http);
    client_ = std::make_unique<ApiClient>(server_->url(), *http);
    auto login = client_->request<json::JsonValue>(
        "POST", "/api/auth/login",
        json::JsonValue::object({{"username", "ana"}, {"password", "secret"}}));
    ASSERT_TRUE(login) << login.error().display_text();
    client_->set_token(*login->find("token")->as_string());
    auto repos = client_->list_repositories();
    // The options name one repository, so any other count means the server was not set up as
    // expected, and the first entry's id can serve every test.
    ASSERT_TRUE(repos && repos->size() == 1u);
    repo_id_ = *(*repos)[0].find("id")->as_string();
    (void)requests();  // the sign-in above is not the test's traffic
  }

  // Blocks the calling thread until the coroutine ends and rethrows its exception. Call it from
  // the test's thread: blocking the runtime's own workers could leave none to finish the task.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
  }

  // Replaces the server's fault plan.
  void faults(const std::string& plan_json) {
    auto plan = json::parse_json(plan_json);
    // A failed ASSERT leaves only this helper; the test itself goes on unless it checks for fatal
    // failures.
    ASSERT_TRUE(plan) << plan_json;
    ASSERT_TRUE(client_->request<json::JsonValue>("POST", "/__test/faults", *plan));
  }

  // What clients sent since the last call: {method, path, target, headers, body_size}.
  std::vector<nlohmann::json> requests() {
    HttpRequest get{"GET", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    auto reply = client_->http().send(get);
    EXPECT_TRUE(reply && reply->status == 200);
    // Clearing the log makes the next call start from here. A request that arrives between the
    // read and this one is lost, so call this while the clients are idle.
    HttpRequest clear{"DELETE", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    (void)client_->http().send(clear);
    // Named: a range-for over a member of a temporary would dangle.
    const nlohmann::json doc = nlohmann::json::parse(reply->body);
    std::vector<nlohmann::json> out;
    for (const auto& r : doc["requests"])
      out.push_back(r);
    return out;
  }

  // The same size and seed give the same bytes on every run, so a test can rebuild the expected
  // content instead of storing it.
  static std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      std::uint64_t v = gen();
      // The last step copies only what is left: for n = 20 the steps start at 0, 8 and 16, and the
      // third copies 4 bytes.
      std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
    }
    return out;
  }

  void write_file(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = workspace_.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file can be read as
    // soon as the helper returns.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Uploads `files` (path -> bytes) through the upload driver and commits
  // them, under `commit_hash` when one is given.
  void commit(const std::map<std::string, std::string>& files,
              const std::string& commit_hash = "") {
    // A folder of its own keeps the committed files out of workspace_, which a test may want to
    // find empty.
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
    // sink_ is not handed to this upload, so the events a test finds there come from its own
    // transfers.
    UploadProgressContext progress{nullptr, ""};
    // The driver fills in the chunk lists of session, which are read below. Passing locals to the
    // coroutine works because run() does not return before it has ended.
    auto uploaded = run(upload_driver(runtime_, options, *client_, repo_id_, source.path(), session,
                                      std::make_shared<std::atomic<bool>>(false), progress));
    ASSERT_TRUE(uploaded) << uploaded.error();
    json::JsonValue::Array entries;
    for (const records::FileUploadState& f : session.files) {
      json::JsonValue::Array chunks;
      // The three lists run in parallel: entry i of each describes the same chunk.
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
    if (!commit_hash.empty()) {
      // The new object takes its files from the old body before the assignment replaces it.
      body = json::JsonValue::object(
          {{"message", "add"}, {"commit_hash", commit_hash}, {"files", *body.find("files")}});
    }
    auto committed =
        client_->request<json::JsonValue>("POST", "/api/files/" + repo_id_ + "/commit", body);
    ASSERT_TRUE(committed) << committed.error().display_text();
    (void)requests();
  }

  // Members are destroyed in reverse order, so the runtime outlives all the others, and client_
  // goes before server_.
  Runtime runtime_{4, 8};
  testing::TempDir workspace_;
  std::unique_ptr<test_server::TestServer> server_;
  std::shared_ptr<PinStore> pins_ = std::make_shared<PinStore>();  // the clients' trust store
  std::unique_ptr<ApiClient> client_;
  std::string repo_id_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_TRANSFER_TEST_SUPPORT_H_
