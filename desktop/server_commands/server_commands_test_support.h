// Test fixture of the server commands: an in-process test server with two
// accounts and one repository, ana signed in, the program's command table
// behind a dispatcher, canned replies through the server's "reply" fault and
// the request log to see what was sent.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMANDS_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMANDS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/api/api_client.h"
#include "desktop/app/startup.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "test_server.h"

namespace quarvane::desktop {

// Arguments and answers through a second JSON implementation.
using IpcJson = nlohmann::ordered_json;

// Named apart from the other desktop fixtures' answers: one test binary holds them all.
struct FrameAnswer {
  bool ok = false;
  std::string text;  // the reply body as the interface receives it
  IpcJson body;      // the same, parsed
};

class ServerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", ana_role_}, {"bob", "secret", "user"}};
    options.repositories = {"game"};
    options.quiet = true;
    // The test server holds one thread per kept-alive connection, as long as
    // the connection stays open: with fewer threads than the connections the
    // client keeps idle, a new one waits out another's keep-alive.
    options.threads = 64;
    auto server = test_server::TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start());
    pins_->insert("127.0.0.1", server_->fingerprint());
    auto http = build_shared_http_client(pins_);
    ASSERT_TRUE(http);
    client_ = std::make_unique<ApiClient>(server_->url(), *http);
    token_ = sign_in("ana");
    client_->set_token(token_);
    auto repos = client_->list_repositories();
    ASSERT_TRUE(repos && repos->size() == 1u);
    repo_id_ = *(*repos)[0].find("id")->as_string();

    dispatcher_ = dispatcher_as(ana_role_);
    AppState signed_out;
    signed_out.client = client_->http();
    signed_out_ = std::make_unique<Dispatcher>(
        build_command_table(),
        CommandContext{make_shared_state(std::move(signed_out)), {}, &runtime_});
    (void)requests();
  }

  std::string sign_in(const std::string& user) {
    auto login = client_->login(user, "secret");
    EXPECT_TRUE(login) << login.error().display_text();
    return login ? login->token : std::string();
  }

  // A dispatcher whose session is ana's with `role` as the program knows it
  // (the server keeps its own).
  std::unique_ptr<Dispatcher> dispatcher_as(const std::string& role) {
    AppState state;
    std::string key = state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, role, false}, token_);
    state.activate_session(key);
    state.client = client_->http();
    return std::make_unique<Dispatcher>(
        build_command_table(), CommandContext{make_shared_state(std::move(state)), {}, &runtime_});
  }

  static FrameAnswer answer_of(IpcReply reply) {
    FrameAnswer answer{reply.ok, reply.body, IpcJson::parse(reply.body, nullptr, false)};
    return answer;
  }

  FrameAnswer call_on(Dispatcher& dispatcher, const std::string& command, const IpcJson& args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> future = promise->get_future();
    dispatcher.dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                  promise->set_value(std::move(r));
                                })});
    return answer_of(future.get());  // the answer itself; a hang is the test runner's to stop
  }
  FrameAnswer call(const std::string& command, const IpcJson& args = IpcJson::object()) {
    return call_on(*dispatcher_, command, args);
  }

  // The next `times` requests of `route` ("GET /api/...") are answered with
  // `status` and `body`, byte for byte.
  void reply(const std::string& route, int status, const std::string& body, int times = 1) {
    nlohmann::json plan = {{"rules",
                            {{{"route", route},
                              {"fault", "reply"},
                              {"status", status},
                              {"reply", body},
                              {"times", times}}}}};
    faults(plan);
  }
  void faults(const nlohmann::json& plan) {
    auto parsed = json::parse_json(plan.dump());
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(client_->request<json::JsonValue>("POST", "/__test/faults", *parsed));
  }

  // What clients sent since the last call: {method, target, path, headers, body}.
  std::vector<nlohmann::json> requests() {
    HttpRequest get{"GET", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    auto got = client_->http().send(get);
    EXPECT_TRUE(got && got->status == 200);
    HttpRequest clear{"DELETE", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    (void)client_->http().send(clear);
    const nlohmann::json doc = nlohmann::json::parse(got->body);
    std::vector<nlohmann::json> out;
    for (const auto& r : doc["requests"])
      out.push_back(r);
    return out;
  }

  // A control request of the test server; its JSON reply.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body) {
    HttpRequest request{method,
                        server_->url() + path,
                        {{"Content-Type", "application/json", false}},
                        body.dump(),
                        {}};
    auto got = client_->http().send(request);
    EXPECT_TRUE(got && got->status == 200) << (got ? got->body : got.error().full_text());
    return got ? nlohmann::json::parse(got->body, nullptr, false) : nlohmann::json();
  }

  std::string ana_role_ = "user";  // set before SetUp
  Runtime runtime_{4, 8};
  std::unique_ptr<test_server::TestServer> server_;
  std::shared_ptr<PinStore> pins_ = std::make_shared<PinStore>();
  std::unique_ptr<ApiClient> client_;
  std::string token_;
  std::string repo_id_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<Dispatcher> signed_out_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_SERVER_COMMANDS_TEST_SUPPORT_H_
