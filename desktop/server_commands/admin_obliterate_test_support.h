// Fixture of the storage upkeep commands (obliteration, garbage collection,
// the server's update): ana is an administrator on the server and in the
// program, every event and every record logged while the test runs are kept,
// and files are committed to the test server as real chunks so that its
// removals can be seen.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_TEST_SUPPORT_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "desktop/core/events.h"
#include "desktop/server_commands/server_commands_test_support.h"
#include "log_capture.h"

namespace quarvane::desktop {

// Every event, in the order it was sent.
class UpkeepEventRecorder final : public EventSink {
 public:
  EmitResult emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload_json));
    return {};
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline constexpr std::string_view kUpkeepLogTarget = "quarvane_desktop::commands::admin";

class UpkeepCommandsTest : public ServerCommandsTest {
 protected:
  void SetUp() override {
    ana_role_ = "admin";
    ServerCommandsTest::SetUp();
    dispatcher_ = with_events("admin");
    (void)log_.take();
  }

  // The records of `target` since the last call, as "LEVEL target: message".
  std::vector<std::string> take_log(std::string_view target) {
    std::vector<std::string> out;
    for (const quarvane::testing::CapturedRecord& record : log_.take()) {
      if (record.target == target)
        out.push_back(record.line());
    }
    return out;
  }

  // ana's session with `role` as the program knows it, its events recorded.
  std::unique_ptr<Dispatcher> with_events(const std::string& role) {
    AppState state;
    std::string key = state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, role, false}, token_);
    state.activate_session(key);
    state.client = client_->http();
    return std::make_unique<Dispatcher>(
        build_command_table(),
        CommandContext{make_shared_state(std::move(state)), events_, &runtime_});
  }

  // Stores each content as one chunk and commits them in one commit, the
  // i-th at paths[i]; answers the revision the commit got.
  std::int64_t commit(const std::vector<std::pair<std::string, std::string>>& files) {
    json::JsonValue::Array entries;
    for (const auto& [path, content] : files) {
      std::string hash = common::sha256_hex(content);
      HttpRequest put{"PUT",
                      server_->url() + "/api/files/" + repo_id_ + "/chunks/" + hash,
                      {{"Authorization", "Bearer " + token_, true},
                       {"Content-Type", "application/octet-stream", false},
                       {"X-Compressed", "false", false}},
                      content,
                      {}};
      auto stored = client_->http().send(put);
      EXPECT_TRUE(stored && stored->status == 200);
      json::JsonValue chunk = json::JsonValue::object(
          {{"hash", hash}, {"offset", 0}, {"size", static_cast<std::int64_t>(content.size())}});
      entries.push_back(json::JsonValue::object(
          {{"path", path}, {"action", "upload"}, {"chunks", json::JsonValue::array({chunk})}}));
    }
    auto committed = client_->request<json::JsonValue>(
        "POST", "/api/files/" + repo_id_ + "/commit",
        json::JsonValue::object(
            {{"message", "change"}, {"files", json::JsonValue(std::move(entries))}}));
    EXPECT_TRUE(committed) << committed.error().display_text();
    (void)requests();
    const json::JsonValue* files_out =
        committed ? committed->pointer("/data/revisions/0/revision_number") : nullptr;
    return files_out ? files_out->as_i64().value_or(0) : 0;
  }

  // Stores a chunk no file refers to.
  void store_loose_chunk(const std::string& content) {
    HttpRequest put{
        "PUT",
        server_->url() + "/api/files/" + repo_id_ + "/chunks/" + common::sha256_hex(content),
        {{"Authorization", "Bearer " + token_, true},
         {"Content-Type", "application/octet-stream", false},
         {"X-Compressed", "false", false}},
        content,
        {}};
    auto stored = client_->http().send(put);
    EXPECT_TRUE(stored && stored->status == 200);
  }

  // The content of `path` at `revision`, or nothing when the server has none.
  std::optional<std::string> content(const std::string& path, std::int32_t revision) {
    auto bytes = client_->download_content(repo_id_, path, revision);
    if (!bytes)
      return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  // Moves the server's clock on; ana signs in again, as her token has run out.
  void advance_clock(std::int64_t seconds) {
    control("POST", "/__test/clock", {{"advance_seconds", seconds}});
    token_ = sign_in("ana");
    client_->set_token(token_);
    dispatcher_ = with_events("admin");
    (void)requests();
  }

  // The next requests of `route` are answered, one each, with these
  // statuses and bodies, in order.
  void replies(const std::string& route, const std::vector<std::pair<int, std::string>>& answers) {
    nlohmann::json rules = nlohmann::json::array();
    for (const auto& [status, body] : answers) {
      rules.push_back({{"route", route},
                       {"fault", "reply"},
                       {"status", status},
                       {"reply", body},
                       {"times", 1}});
    }
    faults({{"rules", rules}});
  }

  std::int64_t repo() const { return std::stoll(repo_id_); }

  quarvane::testing::LogCapture log_;
  std::shared_ptr<UpkeepEventRecorder> events_ = std::make_shared<UpkeepEventRecorder>();
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_TEST_SUPPORT_H_
