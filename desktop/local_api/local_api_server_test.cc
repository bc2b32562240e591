// The loopback endpoint end to end: a plugin-like libcurl client against the
// endpoint of an in-process desktop core with two signed-in accounts, in
// front of the test server over pinned TLS.
#include "desktop/local_api/local_api_server.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "descriptor_shortage.h"
#include "desktop/api/api_client.h"
#include "desktop/core/app_config.h"
#include "desktop/local_api/local_api_endpoint.h"
#include "desktop/local_api/manifest_text.h"
#include "desktop/net/http_clients.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_server.h"
#include "workspace/checkouts.h"
#include "workspace/snapshots.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;
using EchoJson = nlohmann::json;

// The outcome of one transfer as libcurl saw it. `code` and `status` are judged apart: a reply cut
// in mid-body still has its status, say 200, while `code` reports the failed transfer.
struct PluginReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::uint64_t body_bytes = 0;

  // Compares exactly, so `name` has to be given in lower case. Where a header came more than once,
  // the first value is the answer.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name)
        return v;
    }
    return std::nullopt;
  }
};

// The tests fill this by position, as in {"GET", "/health", {}, {}}, where the fourth pair of
// braces means no body at all rather than an empty one. A field added or moved in the middle would
// shift what those lists mean.
struct PluginRequest {
  std::string method = "GET";
  std::string target;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  bool keep_body = true;  // false: count the bytes only
};

// What the editor plugin does: plain HTTP/1.1 to 127.0.0.1, the path sent
// exactly as written.
PluginReply plugin_call(std::uint16_t port, const PluginRequest& request) {
  PluginReply reply;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl resolves dot segments itself: "/api/../__test/faults" would leave as
  // "/__test/faults", and the endpoint's own check of such paths would never be reached.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Turns off any proxy the environment configures, so the request does reach the loopback port.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // HEAD needs NOBODY, since a mere change of the method name would leave libcurl waiting for the
  // body that Content-Length announces. The other methods are sent by name, and so is a GET with a
  // body, which POSTFIELDS would otherwise turn into a POST.
  if (request.method == "HEAD")
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" || request.body)
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    // libcurl keeps this pointer and copies nothing, so `request` has to live until the transfer
    // ends, which it does here. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers)
    headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Answering anything but size * n would make libcurl abort the transfer
  // as a write error.
  auto on_body = +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
    auto* r = static_cast<std::pair<PluginReply*, bool>*>(user);
    r->first->body_bytes += size * n;
    if (r->second)
      r->first->body.append(data, size * n);
    return size * n;
  };
  auto on_header = +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
    auto* r = static_cast<PluginReply*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    // A status line starts a new response, so headers gathered from an interim one such as 100
    // Continue are dropped. The blank line that ends the head has no colon and is skipped by the
    // branch below.
    if (line.starts_with("HTTP/"))
      r->headers.clear();
    else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      // "Content-Length: 5" becomes "content-length" and "5". With nothing but spaces after the
      // colon the search finds no position, and the erase empties the value.
      value.erase(0, value.find_first_not_of(' '));
      r->headers.emplace_back(name, value);
    }
    return size * n;
  };
  std::pair<PluginReply*, bool> sink{&reply, request.keep_body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  // The error is kept and not asserted, because some tests expect a transfer to fail. When no
  // response arrived at all, the status read next is 0.
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// Holds everything a request passes through in one process: the test server, a state with two
// signed-in accounts, and the endpoint. SetUp leaves the endpoint unstarted, so a test can change
// the state or skip before it calls start(). Requests then go through call(), and the tests look
// at the reply, the manifest file, the log or the workspace folder.
class LocalApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", "admin"}, {"bob", "secret", "admin"}};
    options.repositories = {"game"};
    options.quiet = true;
    // The test server holds one thread per kept-alive connection, as long as
    // the connection stays open: with fewer threads than the connections the
    // client keeps idle, a new one waits out another's keep-alive.
    options.threads = 64;
    // Twice the 64 MiB that the body-limit test exceeds by one byte, so the 413 expected there
    // does not stem from this setting.
    options.max_body_bytes = 128 * 1024 * 1024;
    auto server = test_server::TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start());
    // The pin has to be in the store before the logins below, which are the first requests sent
    // over TLS.
    pins_->insert("127.0.0.1", server_->fingerprint());
    auto http = build_shared_http_client(pins_);
    ASSERT_TRUE(http);
    http_ = *http;

    AppState state = AppState::from_config(AppConfig::defaults());
    state.config.default_server_url = server_->url();
    state.config_folder = config_dir_.path();
    state.client = http_;
    // Both users sign in at the server itself, so the tokens kept here are the ones a relayed
    // request has to carry. The key that store_session answers is what the X-Quarvane-Account
    // header names.
    for (const char* user : {"ana", "bob"}) {
      ApiClient client(server_->url(), *http_);
      auto login = client.request<::quarvane::json::JsonValue>(
          "POST", "/api/auth/login",
          ::quarvane::json::JsonValue::object({{"username", user}, {"password", "secret"}}));
      ASSERT_TRUE(login) << login.error().display_text();
      std::string token = *login->find("token")->as_string();
      SessionUser session_user{std::to_string(*login->pointer("/user/id")->as_i64()), user,
                               std::nullopt, "admin", false};
      keys_[user] = state.store_session(server_->url(), session_user, token);
      tokens_[user] = token;
    }
    // With ana active, a request that names no account goes out with her token; tests that want
    // bob have to name him.
    state.activate_session(keys_["ana"]);
    ApiClient client(server_->url(), *http_);
    client.set_token(tokens_["ana"]);
    auto repos = client.list_repositories();
    ASSERT_TRUE(repos && repos->size() == 1);
    repo_id_ = *(*repos)[0].find("id")->as_string();
    // Ties ana's account, this repository and the server to the workspace folder. Commits and sync
    // reports sent as ana are recorded there because of this tab. Bob gets none, which the test of
    // the stored configuration depends on.
    Repository tab;
    tab.workspace_id = "ws-ana";
    tab.account_key = keys_["ana"];
    tab.id = repo_id_;
    tab.name = "game";
    tab.server_url = server_->url();
    tab.local_path = workspace_.path().string();
    state.open_tabs.push_back(tab);
    fs::create_directories(workspace_ / ".quarvane");
    state_ = make_shared_state(std::move(state));
  }

  template <typename Fn>
  void change_state(Fn fn) {
    // Runs `fn` under the state's write access on the runtime and blocks until it is done. The
    // wait is what makes capturing by reference valid, and it ensures that the next request sees
    // the change. Call it from the test's thread, not from a runtime worker, which would be
    // blocked while waiting for the others.
    asio::co_spawn(
        runtime_.executor(),
        [&]() -> asio::awaitable<void> {
          auto state = co_await state_->write();
          fn(*state);
        },
        asio::use_future)
        .get();
  }

  // The endpoint is null when SetUp failed or the test was skipped before start(). Otherwise it
  // goes before the runtime and the manifest, both of which have to outlive it. The destructor
  // calls stop() a second time, which then returns at once.
  void TearDown() override {
    if (endpoint_)
      endpoint_->stop();
    endpoint_.reset();
  }

  // Returns once the port listens and the manifest is written, so a request can follow directly.
  // The token is read back from the file, the way a plugin learns it. A failed assertion here
  // leaves this helper, not the test that called it.
  void start() {
    auto served = asio::co_spawn(runtime_.executor(), local_api_serve(state_, manifest_, runtime_),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(served) << served.error();
    endpoint_ = std::move(*served);
    auto text = common::read_file(config_dir_ / "local-api.toml");
    ASSERT_TRUE(text);
    token_ = parse_local_api_manifest(*text).value().token;
  }

  // Takes the request by value, so the token header is added to a copy. Pass false to send no
  // token or to supply a different one in the headers. It merely reads the fixture, which lets the
  // memory test call it from many threads at once.
  PluginReply call(PluginRequest request, bool with_token = true) {
    if (with_token)
      request.headers.push_back("X-Local-Token: " + token_);
    return plugin_call(endpoint_->port(), request);
  }
  std::string account(const char* user) { return "X-Quarvane-Account: " + keys_[user]; }

  // Expects the JSON in which the test server's echo route describes the request it received. With
  // exceptions turned off, a body that is not JSON gives a discarded value instead of throwing
  // here.
  EchoJson echo_of(const PluginReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return EchoJson::parse(reply.body, nullptr, false);
  }
  // The echo lists headers as [name, value] pairs. The values come back in the order received and
  // unmerged, so a test can tell two headers of one name from a single joined one.
  static std::vector<std::string> header_values(const EchoJson& echo, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& h : echo["headers"]) {
      std::string n = h[0];
      for (char& c : n)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == name)
        values.push_back(h[1]);
    }
    return values;
  }

  // Stores `content` as one chunk, straight at the server, and answers the
  // commit body naming it at `path`.
  std::string prepare_commit(const std::string& path, const std::string& content) {
    std::string hash = common::sha256_hex(content);
    // The chunk is addressed by the SHA-256 of its content and goes up with ana's token past the
    // endpoint, which leaves the commit as the one request the relay has to handle.
    HttpRequest put{"PUT",
                    server_->url() + "/api/files/" + repo_id_ + "/chunks/" + hash,
                    {{"Authorization", "Bearer " + tokens_["ana"], true},
                     {"Content-Type", "application/octet-stream", false},
                     {"X-Compressed", "false", false}},
                    content,
                    {}};
    auto stored = http_->send(put);
    EXPECT_TRUE(stored && stored->status == 200);
    // The depth of the braces decides the JSON: a list made up of name and value pairs becomes an
    // object, and one more pair of braces around it makes an array of one object. "files" and
    // "chunks" both need that extra pair.
    EchoJson body = {{"message", "from the editor"},
                     {"files",
                      {{{"path", path},
                        {"action", "upload"},
                        {"chunks", {{{"hash", hash}, {"offset", 0}, {"size", content.size()}}}}}}}};
    return body.dump();
  }
  void write_file(const std::string& path, const std::string& content) {
    fs::create_directories((workspace_ / path).parent_path());
    ASSERT_TRUE(common::replace_file_atomic(workspace_ / path, content, "t"));
  }
  // Wraps one rule into the list the test server takes. The rule is a piece of JSON text inserted
  // as it stands, so it has to be a complete object.
  void fault(const std::string& rule) {
    HttpRequest request{"POST",
                        server_->url() + "/__test/faults",
                        {{"Content-Type", "application/json", false}},
                        R"({"rules":[)" + rule + "]}",
                        {}};
    auto sent = http_->send(request);
    ASSERT_TRUE(sent && sent->status == 200);
  }
  // Loaded anew from the workspace folder at each call, so it shows what the endpoint has recorded
  // so far and not a copy from earlier in the test.
  workspace::FileSnapshots snapshots() { return workspace::load_snapshots(workspace_.path()); }

  std::unique_ptr<test_server::TestServer> server_;
  std::shared_ptr<PinStore> pins_ = std::make_shared<PinStore>();
  std::optional<HttpClient> http_;
  std::map<std::string, std::string> keys_;
  std::map<std::string, std::string> tokens_;
  std::string repo_id_;
  // Every record logged during the test, so it can count the manifest's
  // writes and check that no record carries the token.
  quarvane::testing::LogCapture log_;
  testing::TempDir config_dir_;
  testing::TempDir workspace_;
  SharedAppState state_;
  // Declared before the manifest and the endpoint, so it is destroyed after them. Keep that order,
  // as the endpoint refers to the runtime for as long as it lives.
  Runtime runtime_{4, 4};
  std::shared_ptr<LocalApiManifest> manifest_ =
      std::make_shared<LocalApiManifest>(config_dir_.path());
  std::unique_ptr<LocalApiServer> endpoint_;
  std::string token_;
};

// The writes are counted as a difference, so records logged during SetUp do not matter.
TEST_F(LocalApiServerTest, ManifestListsTheAccountsAndGoesWhenServingStops) {
  std::size_t writes = log_.count("Local API manifest written to");
  start();
  EXPECT_EQ(log_.count("Local API manifest written to") - writes, 2u)
      << "one write without accounts, one with the two signed in";
  auto content =
      parse_local_api_manifest(common::read_file(config_dir_ / "local-api.toml").value()).value();
  EXPECT_EQ(content.port, endpoint_->port());
  EXPECT_EQ(content.token.size(), 64u);
  EXPECT_EQ(content.token.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(content.accounts.size(), 2u);
  // The file holds the token, so its owner alone may read or write it.
  EXPECT_EQ(fs::status(config_dir_ / "local-api.toml").permissions(), fs::perms(0600));
  EXPECT_EQ(log_.count(token_), 0u) << "the token is never logged";

  endpoint_->stop();
  // Checked without waiting: stop() withdraws the manifest before it returns, although the sockets
  // are closed later on their strands.
  EXPECT_FALSE(fs::exists(config_dir_ / "local-api.toml"));
}

TEST_F(LocalApiServerTest, NoAccountMeansOneWriteAndEachStartANewToken) {
  // Has to come before start(), which looks at the sessions once, right after its first write, and
  // writes again if there are some.
  change_state([&](AppState& state) { state.sessions.clear(); });
  std::size_t writes = log_.count("Local API manifest written to");
  start();
  EXPECT_EQ(log_.count("Local API manifest written to") - writes, 1u);
  std::string first = token_;
  endpoint_->stop();
  // stop() has withdrawn the first manifest, and the old accept loop withdraws it again when it
  // ends. The second run therefore gets an object of its own.
  manifest_ = std::make_shared<LocalApiManifest>(config_dir_.path());
  start();
  EXPECT_NE(token_, first);
}

TEST_F(LocalApiServerTest, HealthAnswersAnyMethodAndUnknownPathsAre404) {
  start();
  // BREW is no registered HTTP method, so the answer depends on the path alone. The calls send no
  // token, because /health asks for none.
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    PluginReply reply = call({method, "/health", {}, {}}, false);
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.body, "ok") << method;
  }
  PluginReply missing = call({"GET", "/nothing", {}, {}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
}

// An accept that fails while the process is out of descriptors stops
// nothing: the connection that waited is served once descriptors are free,
// later ones too, and the manifest stays until serving stops.
TEST_F(LocalApiServerTest, AnAcceptFailedForWantOfDescriptorsIsTriedAgain) {
  if (quarvane::testing::kShortageMisleadsTheSanitizers)
    GTEST_SKIP() << "a process out of descriptors misleads the sanitizers' own checks";
  start();
  // Opened before the shortage begins, since it needs a descriptor itself. The connect below needs
  // no further one: the kernel completes it from the listen backlog, before the endpoint has
  // accepted anything.
  const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  const timeval limit{60, 0};  // a reply that never comes fails the test
  ASSERT_EQ(::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    quarvane::testing::DescriptorShortage shortage;
    ASSERT_TRUE(shortage.active());
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The text is the system's message for EMFILE, which the accept loop logs at the first failure
    // of a run. Seeing it proves that an accept really failed, rather than that the connection
    // arrived after the shortage.
    const bool failed = log_.wait_for("Too many open files", std::chrono::minutes(1));
    // Ended before the assertion, so that descriptors are free again whether or not the record was
    // found.
    shortage.end();
    ASSERT_TRUE(failed) << "the endpoint never tried to accept";
  }
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // If the endpoint had dropped the connection, MSG_NOSIGNAL makes that a failed send instead of a
  // SIGPIPE that kills the test program.
  ASSERT_EQ(::send(waiting, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[4096];
  // The request asked for the connection to be closed, so the reply is complete when recv answers
  // 0. The receive timeout answers -1 and ends the loop as well.
  for (ssize_t n; (n = ::recv(waiting, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(n));
  ::close(waiting);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << "the waiting connection was never served";
  EXPECT_TRUE(reply.ends_with("\r\n\r\nok")) << reply;
  EXPECT_EQ(call({"GET", "/health", {}, {}}, false).status, 200);
  EXPECT_TRUE(fs::exists(config_dir_ / "local-api.toml"));

  endpoint_->stop();
  EXPECT_FALSE(fs::exists(config_dir_ / "local-api.toml"));
}

TEST_F(LocalApiServerTest, GuardedRoutesRefuseAnyOtherToken) {
  start();
  std::string upper = token_;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One digit is changed and always to a different one: a '0' becomes '1', anything else becomes
  // '0'.
  std::string off = token_;
  off[10] = off[10] == '0' ? '1' : '0';
  // No token, one wrong digit, 63 digits, the right digits in upper case, and the right length
  // with a last byte that is not ASCII. The reply has to be the same for them all, so it does not
  // tell which part was wrong.
  const std::vector<std::optional<std::string>> tokens = {std::nullopt, off, token_.substr(1),
                                                          upper, token_.substr(0, 63) + "\xc3"};
  for (const char* target : {"/api/repositories", "/local/snapshot-synced"}) {
    for (const auto& token : tokens) {
      PluginRequest request{"POST", target, {}, std::string("{}")};
      if (token)
        request.headers.push_back("X-Local-Token: " + *token);
      PluginReply reply = call(request, false);
      EXPECT_EQ(reply.status, 401) << target;
      EXPECT_EQ(reply.body, "missing or invalid X-Local-Token header") << target;
    }
  }
}

TEST_F(LocalApiServerTest, AccountHeaderFaults) {
  start();
  const std::string body = R"({"repo_id":"x","revisions":[]})";
  for (const char* target : {"/api/repositories", "/local/snapshot-synced"}) {
    // Neither 0xff nor 0xfe can occur in UTF-8. The token is right here, so the fault reported is
    // the account header's.
    PluginReply bad = call({"POST", target, {"X-Quarvane-Account: \xff\xfe"}, body});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "X-Quarvane-Account header is not valid UTF-8");
  }
  // The same unknown account gets two answers: the relay says 401 and marks the reply with a
  // header of its own, which lets a plugin tell it from a 401 of the server, while the sync route
  // says 404 because it finds no workspace.
  PluginReply proxied = call({"GET", "/api/repositories", {"X-Quarvane-Account: nobody|x"}, {}});
  EXPECT_EQ(proxied.status, 401);
  EXPECT_EQ(proxied.body,
            "Account 'nobody|x' is not signed in on the desktop client. Sign into it via the "
            "Quarvane accounts panel.");
  EXPECT_EQ(proxied.header("x-quarvane-proxy-error"), "account-not-signed-in");
  EXPECT_EQ(proxied.header("content-type"), std::nullopt);
  PluginReply synced =
      call({"POST", "/local/snapshot-synced", {"X-Quarvane-Account: nobody|x"}, body});
  EXPECT_EQ(synced.status, 404);
  EXPECT_EQ(synced.body, "no local workspace matches this account + repo");

  // The sessions stay signed in. A request that names no account still depends on the default
  // server, and with that address empty there is nowhere to send it.
  change_state([&](AppState& state) { state.config.default_server_url.clear(); });
  PluginReply unconnected = call({"GET", "/api/repositories", {}, {}});
  EXPECT_EQ(unconnected.status, 503);
  EXPECT_EQ(unconnected.body,
            "Desktop client is not connected to a server. Sign in via Quarvane before using the "
            "UE plugin.");
}

TEST_F(LocalApiServerTest, ForwardsWithTheAccountsTokenAndWithoutHopByHopHeaders) {
  start();
  // Each reply_header in the query makes the test server add that header to its reply, with %3D
  // standing for "=". Both directions carry a Connection header that names a further one, X-Hop on
  // the way out and X-Private on the way back, so the relay has to drop those two by what
  // Connection says and not by a fixed list.
  PluginReply reply = call(
      {"POST",
       "/api/__echo/x?b=2&a=1&reply_header=Connection:X-Private&reply_header=X-Private:1"
       "&reply_header=Keep-Alive:timeout%3D5&reply_header=Proxy-Authenticate:Basic"
       "&reply_header=Upgrade:h2c&reply_header=X-Kept:yes",
       {account("bob"), "Authorization: Bearer from-the-plugin", "Connection: keep-alive, X-Hop",
        "X-Hop: 1", "Keep-Alive: timeout=5", "Proxy-Authorization: Basic x", "TE: trailers",
        "Upgrade: h2c", "X-Multi: first", "Content-Type: application/json", "X-Multi: second"},
       std::string(R"({"k":1})")});
  EchoJson echo = echo_of(reply);
  EXPECT_EQ(echo["method"], "POST");
  // The query arrives byte for byte: b still stands before a, and %3D has not been decoded.
  EXPECT_EQ(echo["target"],
            "/api/__echo/x?b=2&a=1&reply_header=Connection:X-Private&reply_header="
            "X-Private:1&reply_header=Keep-Alive:timeout%3D5&reply_header=Proxy-"
            "Authenticate:Basic&reply_header=Upgrade:h2c&reply_header=X-Kept:yes");
  EXPECT_EQ(echo["body"], R"({"k":1})");
  // Exactly one value is expected: the plugin's own Authorization is replaced, not joined by a
  // second header.
  EXPECT_EQ(header_values(echo, "authorization"),
            std::vector<std::string>{"Bearer " + tokens_["bob"]});
  EXPECT_EQ(header_values(echo, "x-multi"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(header_values(echo, "content-type"), std::vector<std::string>{"application/json"});
  for (const char* gone : {"x-local-token", "x-quarvane-account", "x-hop", "keep-alive",
                           "proxy-authorization", "te", "upgrade", "expect"})
    EXPECT_TRUE(header_values(echo, gone).empty()) << gone;
  for (const char* gone : {"x-private", "keep-alive", "proxy-authenticate", "upgrade"})
    EXPECT_EQ(reply.header(gone), std::nullopt) << gone;
  EXPECT_EQ(reply.header("x-kept"), "yes");
  EXPECT_EQ(reply.header("content-type"), "application/json");

  // Without the header: the default server, with the active session's token.
  EchoJson plain = echo_of(call({"GET", "/api/__echo", {}, {}}));
  EXPECT_EQ(header_values(plain, "authorization"),
            std::vector<std::string>{"Bearer " + tokens_["ana"]});
}

TEST_F(LocalApiServerTest, TheActiveTokenGoesOnlyToItsOwnServer) {
  start();
  change_state([&](AppState& state) {
    // The default server is this one, written differently; the active
    // session belongs to another server.
    state.config.default_server_url = server_->url() + "///";
    // `ana` refers to the entry in the map, so the user and the token are copied before the erase
    // below destroys it.
    AccountSession& ana = state.sessions[keys_["ana"]];
    SessionUser user = ana.user;
    std::string token = ana.token;
    state.sessions.erase(keys_["ana"]);
    std::string elsewhere = state.store_session("https://elsewhere.example", user, token);
    state.activate_session(elsewhere);
  });
  EchoJson echo = echo_of(call({"GET", "/api/__echo/one", {}, {}}));
  EXPECT_EQ(echo["target"], "/api/__echo/one") << "one slash after the server URL";
  // The active token belongs to elsewhere.example now. The request still goes to the default
  // server, but without that token.
  EXPECT_TRUE(header_values(echo, "authorization").empty());
}

TEST_F(LocalApiServerTest, RefusesPathsThatLeaveTheApiAndTheSignInRoutes) {
  start();
  // Dot segments written plainly, percent-encoded in either case, and with backslashes. If the
  // first were resolved, the request would reach the route that sets the test server's faults.
  for (const char* target : {"/api/../__test/faults", "/api/%2e%2e/__test/faults",
                             "/api/files/%2E/x", "/api/files\\..\\x"}) {
    PluginReply reply = call({"POST", target, {}, std::string("{}")});
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, "invalid request path") << target;
  }
  // The refusal holds although a signed-in account is named, and "Auth" shows that it ignores
  // case.
  for (const char* target : {"/api/auth/refresh", "/api/auth/logout", "/api/Auth/login"}) {
    PluginReply reply = call({"POST", target, {account("ana")}, std::string("{}")});
    EXPECT_EQ(reply.status, 403) << target;
    EXPECT_EQ(reply.header("x-quarvane-proxy-error"), "forbidden-path") << target;
  }
}

TEST_F(LocalApiServerTest, BodyLimitAndAnUnreachableServer) {
  start();
  // One byte over 64 MiB, 67108865 in all, is refused; the 33 MiB sent next pass through.
  PluginReply large = call({"POST", "/api/__echo", {}, std::string(64 * 1024 * 1024 + 1, 'x')});
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.body, "request body too large");
  PluginReply fits = call({"PUT",
                           "/api/__echo?bytes=3",
                           {"Content-Type: application/octet-stream"},
                           std::string(33 * 1024 * 1024, 'x')});
  EXPECT_EQ(fits.status, 200) << fits.body;

  change_state([&](AppState& state) {
    // No server is expected on port 1, so the connection attempt fails and the relay has to report
    // it as a 502 of its own.
    state.config.default_server_url = "https://127.0.0.1:1";
    state.sessions.clear();
    state.token.reset();
  });
  PluginReply down = call({"GET", "/api/repositories", {}, {}});
  EXPECT_EQ(down.status, 502);
  EXPECT_TRUE(down.body.starts_with("upstream: ")) << down.body;
}

// A plain-HTTP peer on loopback answering one request with its method and
// target: the test server's HTTP library refuses methods it does not know.
class MethodEchoPeer {
 public:
  // Port 0 lets the system choose. The socket listens once this constructor has built it, so url()
  // is valid and a connection can queue before the thread gets to accept.
  MethodEchoPeer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      namespace http = boost::beast::http;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request);
      http::response<http::string_body> response{http::status::ok, 11};
      // method_string() gives the method as it was received, so the body shows whether the relay
      // altered it.
      response.body() = std::string(request.method_string()) + " " + std::string(request.target());
      response.prepare_payload();
      http::write(socket, response);
    });
  }
  // Waits for the thread, which ends after its one request. A test that creates a peer therefore
  // has to send it that request.
  ~MethodEchoPeer() { thread_.join(); }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(LocalApiServerTest, RelaysAnExtensionMethod) {
  start();
  MethodEchoPeer peer;
  // Changed while the endpoint is running: the relay looks up the default server for each request.
  change_state([&](AppState& state) { state.config.default_server_url = peer.url(); });
  PluginReply reply = call({"PROPFIND", "/api/files/1/x", {}, {}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "PROPFIND /api/files/1/x");
}

// A plain-HTTP peer on loopback that reads one request and answers it with
// the bytes given, then closes: framings and cuts the test server never
// sends.
class RawReplyPeer {
 public:
  explicit RawReplyPeer(std::string reply)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, reply = std::move(reply)] {
      namespace http = boost::beast::http;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      // The request is read to its end before the reply goes out. Closing a socket with unread
      // input can send a reset, which might cost the client bytes of the reply that it had not
      // read yet.
      http::read(socket, buffer, request);
      boost::asio::write(socket, boost::asio::buffer(reply));
      boost::system::error_code ignored;
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }
  ~RawReplyPeer() { thread_.join(); }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(LocalApiServerTest, RepliesKeepTheServersFramingAndShowACut) {
  start();
  struct Case {
    const char* name;
    const char* method;
    std::string reply;
    long status;
    // Whether the client should see a complete transfer. In a cut case the status and the bytes
    // sent so far still arrive, and libcurl's error is what reveals the loss.
    bool whole;
    std::string body;
    std::optional<std::string> length;
    std::optional<std::string> encoding;
  };
  // "length cut" announces 10 bytes and sends 5; "chunked cut" lacks the closing chunk of size 0.
  // If the relay ended such a reply properly or recomputed its length, the plugin would take a
  // broken download for a whole one.
  const Case cases[] = {
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n"
       "0\r\n\r\n",
       200, true, "hello world", std::nullopt, "chunked"},
      {"length", "GET", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello", 201, true,
       "hello", "5", std::nullopt},
      {"head", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", 200, true, "", "7",
       std::nullopt},
      {"no content", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", 204, true, "", std::nullopt,
       std::nullopt},
      {"length cut", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 200, false,
       "hello", "10", std::nullopt},
      {"chunked cut", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       200, false, "hello", std::nullopt, "chunked"},
      {"cut before the body", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 200, false,
       "", "10", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new peer for each case, since a peer answers a single connection. It is destroyed at the
    // end of the round, which joins its thread.
    RawReplyPeer peer(c.reply);
    change_state([&](AppState& state) { state.config.default_server_url = peer.url(); });
    PluginReply reply = call({c.method, "/api/files/1/x", {}, {}});
    EXPECT_EQ(reply.code == CURLE_OK, c.whole) << c.name << ": " << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.header("content-length"), c.length) << c.name;
    EXPECT_EQ(reply.header("transfer-encoding"), c.encoding) << c.name;
  }
}

// A relayed transfer holds its connection's thread while it waits for a
// plugin that stopped reading; stopping must still cut it, not let it run on
// to the end once the plugin reads again.
TEST_F(LocalApiServerTest, StoppingCutsARelayedDownloadWhosePluginStoppedReading) {
  start();
  // 268435456 bytes, meant to be far more than the socket buffers along the way can take, so the
  // transfer is still under way when the plugin stops reading.
  constexpr std::uint64_t kLarge = 256ull << 20;
  boost::asio::io_context io;
  // A bare socket instead of plugin_call, because the test has to decide itself when to read and
  // when to stop.
  boost::asio::ip::tcp::socket plugin(io);
  plugin.connect({boost::asio::ip::make_address("127.0.0.1"), endpoint_->port()});
  const std::string request = "GET /api/__echo?bytes=" + std::to_string(kLarge) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " + token_ + "\r\n" +
                              account("ana") + "\r\n\r\n";
  boost::asio::write(plugin, boost::asio::buffer(request));
  std::vector<char> piece(64 * 1024);
  std::uint64_t received = 0;
  boost::system::error_code ec;
  // Under way once the first MiB has come; then the plugin reads no more
  // until the endpoint has been stopped.
  while (received < (1u << 20) && !ec)
    received += plugin.read_some(boost::asio::buffer(piece), ec);
  ASSERT_FALSE(ec) << ec.message();
  endpoint_->stop();
  // Drains what was already buffered when the endpoint stopped. Both a plain end and a reset count
  // as a cut, depending on how the close met the data still in flight.
  while (!ec)
    received += plugin.read_some(boost::asio::buffer(piece), ec);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
      << ec.message();
  // `received` includes the response head, so a complete download would have exceeded kLarge.
  EXPECT_LT(received, kLarge);
}

TEST_F(LocalApiServerTest, AnAcceptedCommitRefreshesBaselinesBeforeTheReply) {
  start();
  write_file("Content/Hero.uasset", "hero v1");
  // Edited again since the plugin read it: the disk no longer holds what
  // is committed.
  write_file("Content/Edited.uasset", "edited again since");
  EchoJson both = EchoJson::parse(prepare_commit("Content/Hero.uasset", "hero v1"));
  // Both chunks are stored by now; the second body is built just to take its file entry, which
  // makes one commit of two files.
  both["files"].push_back(
      EchoJson::parse(prepare_commit("Content/Edited.uasset", "edited"))["files"][0]);
  PluginReply reply = call({"POST",
                            "/api/files/" + repo_id_ + "/commit?note=1",
                            {account("ana"), "Content-Type: application/json"},
                            both.dump()});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EchoJson answer = EchoJson::parse(reply.body);
  ASSERT_TRUE(answer["data"]["revisions"].is_array());
  // Read as soon as the reply is in, with no wait, so a refresh that ran after the reply could
  // fail this test.
  auto recorded = snapshots();
  // Asserted first, because the lookups by [] below would add a missing entry instead of reporting
  // it.
  ASSERT_TRUE(recorded.files.contains("Content/Hero.uasset"));
  EXPECT_GE(recorded.files["Content/Hero.uasset"].revision, 1);
  EXPECT_EQ(recorded.files["Content/Hero.uasset"].size, 7u);
  // 6 bytes were committed and the file on disk has 18, so no baseline is recorded for it. The
  // other file in the same commit is not held back by that.
  EXPECT_FALSE(recorded.files.contains("Content/Edited.uasset"))
      << "a file whose size is not what was committed keeps showing as modified";
}

TEST_F(LocalApiServerTest, RefusedOrUnreadableCommitRepliesRefreshNothing) {
  start();
  write_file("a.txt", "abc");
  struct Case {
    const char* name;
    std::string rule;
    long status;
  };
  const Case cases[] = {
      {"refused",
       R"({"route":"POST /api/files/*/commit","fault":"status","status":409,)"
       R"("body":"json","message":"stale"})",
       409},
      {"not JSON", R"({"route":"POST /api/files/*/commit","fault":"malformed_json"})", 200},
      {"no data", R"({"route":"POST /api/files/*/commit","fault":"no_data"})", 200},
  };
  for (const Case& c : cases) {
    // The rule matches the commit route alone, so the chunk upload inside prepare_commit still
    // succeeds.
    fault(c.rule);
    std::string body = prepare_commit("a.txt", "abc");
    PluginReply reply =
        call({"POST", "/api/files/" + repo_id_ + "/commit", {account("ana")}, body});
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status == 409) {
      // The server's own message has to reach the plugin, not a text made up by the relay.
      EXPECT_NE(reply.body.find("stale"), std::string::npos) << c.name;
    }
    // The file on disk matches the commit in size, so the reply is the one reason why nothing is
    // recorded. Two of the cases have status 200, which shows that the status does not suffice.
    EXPECT_TRUE(snapshots().files.empty()) << c.name;
  }
}

TEST_F(LocalApiServerTest, SnapshotSyncedRecordsWhatIsNotCheckedOut) {
  start();
  write_file("a.txt", "a");
  write_file("b.txt", "bb");
  write_file("c.txt", "ccc");
  workspace::update_checkouts(workspace_.path(), "ws-ana", std::vector<std::string>{"c.txt"}, {});
  // Of the four entries a.txt alone may be recorded. The others have an empty path, revision 0, or
  // a file that is checked out. They are passed over one by one, and the request as a whole still
  // succeeds.
  EchoJson body = {{"repo_id", repo_id_},
                   {"revisions",
                    {{{"path", "a.txt"}, {"revision_number", 4}},
                     {{"path", ""}, {"revision_number", 4}},
                     {{"path", "b.txt"}, {"revision_number", 0}},
                     {{"path", "c.txt"}, {"revision_number", 9}}}}};
  PluginReply reply = call({"POST", "/local/snapshot-synced", {account("ana")}, body.dump()});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "ok");
  auto recorded = snapshots();
  EXPECT_EQ(recorded.files.size(), 1u);
  EXPECT_EQ(recorded.files["a.txt"].revision, 4);
}

TEST_F(LocalApiServerTest, SnapshotSyncedRefusesBadBodies) {
  start();
  // One byte over 4 MiB. This route answers 400 where the relay answers 413 for a body that is too
  // large.
  PluginReply large =
      call({"POST", "/local/snapshot-synced", {}, std::string(4 * 1024 * 1024 + 1, ' ')});
  EXPECT_EQ(large.status, 400);
  EXPECT_TRUE(large.body.starts_with("read body: ")) << large.body;
  // In turn: no repo_id, no revisions, a revision above 2147483647, the largest signed 32-bit
  // number, a repo_id that is a number and not a string, and text that is no JSON.
  for (const char* text :
       {R"({"revisions":[]})", R"({"repo_id":"1"})",
        R"({"repo_id":"1","revisions":[{"path":"a","revision_number":3000000000}]})",
        R"({"repo_id":1,"revisions":[]})", "not json"}) {
    PluginReply reply = call({"POST", "/local/snapshot-synced", {}, std::string(text)});
    EXPECT_EQ(reply.status, 400) << text;
    EXPECT_TRUE(reply.body.starts_with("bad JSON: ")) << reply.body;
  }
}

TEST_F(LocalApiServerTest, SnapshotSyncedFindsAWorkspaceKnownOnlyToTheAccountsConfiguration) {
  start();
  testing::TempDir stored_workspace;
  ASSERT_TRUE(common::replace_file_atomic(stored_workspace / "z.txt", std::string_view("z"), "t"));
  fs::create_directories(stored_workspace / ".quarvane");
  AppConfig stored = AppConfig::defaults();
  // The server and the user name say whose configuration this is. Bob has no open tab, so the
  // folder can be found through this stored entry alone.
  stored.default_server_url = server_->url();
  stored.default_username = "bob";
  Repository repo;
  repo.workspace_id = "ws-bob";
  repo.id = repo_id_;
  repo.name = "game";
  repo.server_url = server_->url();
  repo.local_path = stored_workspace.path().string();
  stored.recent_repositories = {repo};
  // Saved after the endpoint started, so the request below succeeds only if the configuration is
  // looked up while serving.
  ASSERT_TRUE(save_app_config_in(config_dir_.path(), stored));
  EchoJson body = {{"repo_id", repo_id_},
                   {"revisions", {{{"path", "z.txt"}, {"revision_number", 2}}}}};
  PluginReply reply = call({"POST", "/local/snapshot-synced", {account("bob")}, body.dump()});
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(workspace::load_snapshots(stored_workspace.path()).files["z.txt"].revision, 2);
}

std::uint64_t peak_resident_kib() {
  std::string status = common::read_file("/proc/self/status").value();
  // VmHWM is the highest resident size so far, in KiB, as Linux reports it. The offset 6 skips
  // "VmHWM:", and stoull passes over the blanks and stops at the unit. The figure covers the whole
  // process: client, endpoint and test server together.
  auto at = status.find("VmHWM:");
  return std::stoull(status.substr(at + 6));
}

TEST_F(LocalApiServerTest, ManyRequestsAndALargeStreamKeepMemoryFlat) {
  start();
  // Warm the paths once, so their first allocations do not count.
  EXPECT_EQ(call({"GET", "/api/__echo?bytes=1048576", {}, {}, false}).body_bytes, 1048576u);
  const std::uint64_t before = peak_resident_kib();
  // 536870912 bytes, or 524288 KiB: eight times the growth allowed below. If any part of the
  // process held the whole body, the bound would break. The client counts the bytes without
  // keeping them for the same reason.
  constexpr std::uint64_t kLarge = 512ull * 1024 * 1024;
  std::vector<std::future<PluginReply>> replies;
  // The async policy gives each call a thread of its own, so the 63 small requests compete with
  // the large one. Without it, a call might be deferred until its get().
  replies.push_back(std::async(std::launch::async, [&] {
    return call({"GET", "/api/__echo?bytes=" + std::to_string(kLarge), {}, {}, false});
  }));
  for (int i = 0; i < 63; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] {
      return call({"GET", "/api/__echo?n=" + std::to_string(i), {}, {}});
    }));
  }
  PluginReply large = replies[0].get();
  EXPECT_EQ(large.code, CURLE_OK);
  EXPECT_EQ(large.status, 200);
  EXPECT_EQ(large.body_bytes, kLarge);
  for (std::size_t i = 1; i < replies.size(); ++i)
    EXPECT_EQ(replies[i].get().status, 200);
    // The address sanitizer keeps freed memory in quarantine, so the bound on
    // resident growth holds only in the plain build.
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kPlainBuild = false;
#else
  constexpr bool kPlainBuild = true;
#endif
  if (kPlainBuild) {
    // The peak never falls, so the unsigned subtraction cannot wrap. The bound is 65536 KiB, or 64
    // MiB.
    EXPECT_LT(peak_resident_kib() - before, 64u * 1024) << "resident growth in KiB";
  }
}

}  // namespace
}  // namespace quarvane::desktop

namespace quarvane::desktop {
namespace {

// The endpoint as the programs hold it: started on the runtime, rewritten
// through the sign-in hook, withdrawn at exit, the hook silent afterwards.
TEST(LocalApiEndpointTest, HookRewritesWhileServingAndNothingAfterTheStop) {
  testing::TempDir dir;
  Runtime runtime(2, 2);
  AppState initial = AppState::from_config(AppConfig::defaults());
  SharedAppState state = make_shared_state(std::move(initial));
  LocalApiEndpoint endpoint(dir.path());
  // start() reports through a callback, so the test waits on this promise before it asks for the
  // port.
  std::promise<bool> started;
  endpoint.start(state, runtime, [&](bool served) { started.set_value(served); });
  ASSERT_TRUE(started.get_future().get());
  ASSERT_TRUE(endpoint.port());
  EXPECT_EQ(plugin_call(*endpoint.port(), {"GET", "/health", {}, {}}).body, "ok");

  // A state of its own, passed straight to the hook. The one the endpoint was started with has no
  // session, so an account in the file must have come through the hook.
  AppState signed_in = AppState::from_config(AppConfig::defaults());
  signed_in.store_session("https://srv", SessionUser{"5", "ana", std::nullopt, "user", false}, "t");
  endpoint.accounts_hook()(signed_in);
  auto content =
      parse_local_api_manifest(common::read_file(dir / "local-api.toml").value()).value();
  ASSERT_EQ(content.accounts.size(), 1u);
  // The session keeps the id as the text "5", while the manifest gives it as a number.
  EXPECT_EQ(content.accounts[0].user_id, 5);
  // Rewriting the accounts must leave the port as it was, since a plugin finds the endpoint
  // through this file.
  EXPECT_EQ(content.port, *endpoint.port());

  endpoint.stop();
  EXPECT_FALSE(fs::exists(dir / "local-api.toml"));
  // A sign-in can still come in after the stop. The hook must not bring the file back then, as it
  // would name a port that nobody serves.
  endpoint.accounts_hook()(signed_in);
  EXPECT_FALSE(fs::exists(dir / "local-api.toml"));
}

}  // namespace
}  // namespace quarvane::desktop
