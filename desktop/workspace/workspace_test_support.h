// Test fixture of the workspace code: an in-process test server with the
// users "ana" (an administrator) and "bob" and one repository, and a client signed in as either.
#ifndef QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/api/api_client.h"
#include "desktop/net/http_clients.h"
#include "test_server.h"

namespace quarvane::desktop {

class WorkspaceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", "admin"}, {"bob", "secret", "user"}};
    options.repositories = {"game"};
    options.quiet = true;
    // A kept-alive connection holds a server thread while it idles, and a
    // check-in or sync keeps one per request it had in flight (up to 16): with
    // fewer threads a new connection waits for an idle one to time out, and
    // on a loaded machine its handshake times out first.
    options.threads = 40;
    auto server = test_server::TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start());
    pins_->insert("127.0.0.1", server_->fingerprint());
    ana_ = signed_in("ana");
    bob_ = signed_in("bob");
    auto repos = ana_->list_repositories();
    ASSERT_TRUE(repos && repos->size() == 1u);
    repo_id_ = *(*repos)[0].find("id")->as_string();
    (void)requests();
  }

  std::unique_ptr<ApiClient> signed_in(const std::string& user) {
    auto http = build_shared_http_client(pins_);
    EXPECT_TRUE(http);
    auto client = std::make_unique<ApiClient>(server_->url(), *http);
    auto login = client->login(user, "secret");
    EXPECT_TRUE(login) << login.error().display_text();
    if (login)
      client->set_token(login->token);
    return client;
  }

  void faults(const std::string& plan_json) {
    auto plan = json::parse_json(plan_json);
    ASSERT_TRUE(plan) << plan_json;
    ASSERT_TRUE(ana_->request<json::JsonValue>("POST", "/__test/faults", *plan));
  }

  // What clients sent since the last call: {method, path, target, headers, body_size}.
  std::vector<nlohmann::json> requests() {
    HttpRequest get{"GET", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    auto reply = ana_->http().send(get);
    EXPECT_TRUE(reply && reply->status == 200);
    HttpRequest clear{"DELETE", server_->url() + "/__test/requests", {}, std::nullopt, {}};
    (void)ana_->http().send(clear);
    const nlohmann::json doc = nlohmann::json::parse(reply->body);
    std::vector<nlohmann::json> out;
    for (const auto& r : doc["requests"])
      out.push_back(r);
    return out;
  }

  std::unique_ptr<test_server::TestServer> server_;
  std::shared_ptr<PinStore> pins_ = std::make_shared<PinStore>();
  std::unique_ptr<ApiClient> ana_;
  std::unique_ptr<ApiClient> bob_;
  std::string repo_id_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_WORKSPACE_TEST_SUPPORT_H_
