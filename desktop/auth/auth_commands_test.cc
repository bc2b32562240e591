// The sign-in commands through the dispatcher, against the test server:
// trust on first use and a rotated certificate, one user name on two
// servers, restore after a restart with one token revoked, renewal driven
// by a controlled clock, and the account and settings commands.
#include "desktop/auth/auth_commands.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/api/api_client.h"
#include "desktop/api/token_expiry.h"
#include "desktop/app/startup.h"
#include "desktop/auth/background_refresh.h"
#include "test_server_process.h"
#include "tests/support/temp_dir.h"

namespace quarvane::desktop {
namespace {

using std::chrono::seconds;
using test_server::TestServerProcess;
// Arguments and replies through a second JSON implementation.
using IpcJson = nlohmann::ordered_json;

// `body` is the parsed reply in both cases. A failed command gives an object with `code` and
// `error`; a call refused for its arguments gives a plain string.
struct Answer {
  bool ok = false;
  IpcJson body;
};

// One desktop process: the state built as at start-up over a shared
// configuration folder, with the test's credential store and clock.
struct Desktop {
  // Kept beside the dispatcher so that a test can look at the client or the token directly,
  // without a command in between.
  SharedAppState state;
  std::unique_ptr<Dispatcher> dispatcher;
};

// Logs the test's token requests: a command that needs a client for the
// active session and lists the repositories with it.
asio::awaitable<CommandResult<std::string>> probe(CommandContext ctx) {
  // Asking the context for the client is the step under test: a token close to its expiry is
  // renewed here, before the request below is sent.
  CommandResult<ApiClient> client = co_await ctx.client();
  if (!client)
    co_return std::unexpected(std::move(client.error()));
  // The HTTP call blocks, so it runs away from the coroutine. Capturing by reference works because
  // the coroutine waits here until the call is done.
  auto repos = co_await ctx.run_blocking([&] { return client->list_repositories(); });
  if (!repos)
    co_return std::unexpected(std::move(repos.error()));
  // The address tells the test which account's server was used.
  co_return client->base_url();
}

// The credential store, clock and configuration folder belong to the fixture, not to a Desktop.
// Starting a second Desktop in one test therefore acts as a restart: memory is fresh, while files
// and stored tokens remain.
class AuthCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.credentials = common::make_memory_credential_store();
    // The services hold their own pointer to the clock. A test that replaces `clock_` must set
    // this one again before it starts a Desktop.
    services_.clock = clock_;
    services_.accounts_changed = [this](const AppState&) {
      ++manifest_rewrites_;
    };
  }
  // Ends waits still pending on the manual clock, such as the background refresh's next sleep,
  // before the members are destroyed.
  void TearDown() override { clock_->cancel_all(); }

  // Each server of a test gets its own password from the counter: the first takes "pw-0", the
  // second "pw-1". A server that did not start is returned as null, which callers check before
  // using it.
  std::unique_ptr<TestServerProcess> server(std::vector<std::string> extra = {}) {
    auto started =
        TestServerProcess::start({.users = {"alice:pw-" + std::to_string(servers_++) + ":user"},
                                  .repositories = {"game"},
                                  .extra_args = std::move(extra)});
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // Reads the configuration folder afresh and copies `services_` into the context, so later
  // changes to the fixture's services do not reach a Desktop already started.
  Desktop start_desktop() {
    Desktop d;
    d.state = build_app_state({.config_folder = config_.path()});
    CommandTable table;
    register_auth_commands(table);
    table.add("test_probe", probe);
    d.dispatcher = std::make_unique<Dispatcher>(
        std::move(table), CommandContext{d.state, nullptr, &runtime_, services_});
    return d;
  }

  // Turns the dispatcher's callback into a blocking call. The promise is shared with the callback
  // because this function can return while set_value is still finishing on another thread.
  Answer call(Desktop& d, const std::string& command, IpcJson args = IpcJson::object()) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> future = promise->get_future();
    d.dispatcher->dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                     promise->set_value(std::move(r));
                                   })});
    IpcReply reply = future.get();  // the answer itself; a hang is the test runner's to stop
    return {reply.ok, IpcJson::parse(reply.body)};
  }

  // fetch_server_fingerprint, then trust_server with what it showed.
  void trust(Desktop& d, const std::string& url) {
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the pin.
    Answer info = call(d, "fetch_server_fingerprint", {{"url", url}});
    ASSERT_TRUE(info.ok) << info.body.dump();
    Answer trusted = call(d, "trust_server",
                          {{"url", url}, {"fingerprint", info.body["fingerprint_from_handshake"]}});
    ASSERT_TRUE(trusted.ok) << trusted.body.dump();
  }

  // `password_of` is the server's position in the order of creation, matching the counter in
  // server().
  Answer login(Desktop& d, const std::string& url, int password_of) {
    return call(d, "login",
                {{"serverUrl", url},
                 {"username", "alice"},
                 {"password", "pw-" + std::to_string(password_of)}});
  }

  // Looks in the store itself, so a test can tell a deleted token from a session that merely
  // ended. The address must be one that credential_entry accepts, as its result is dereferenced.
  std::optional<std::string> stored_token(const std::string& url) {
    auto secret = services_.credentials->read_secret(*common::credential_entry(url, "alice"));
    if (!secret)
      return std::nullopt;
    return *secret;
  }

  // The bearer tokens a server received, in order.
  static std::vector<std::string> bearers(TestServerProcess& s, std::string_view path = "") {
    std::vector<std::string> out;
    auto log = s.requests();
    EXPECT_TRUE(log) << log.error();
    if (!log)
      return out;
    for (const auto& entry : *log) {
      // An empty path keeps every request; otherwise the path must match exactly.
      if (!path.empty() && entry.value("path", "") != path)
        continue;
      const auto& headers = entry["headers"];
      for (auto it = headers.begin(); it != headers.end(); ++it) {
        std::string name = it.key();
        // Header names are case-insensitive in HTTP, so they are lowered before the comparison.
        for (char& c : name)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The scheme and its blank, "Bearer ", are seven characters: "Bearer abc" gives "abc".
        if (name == "authorization")
          out.push_back(it.value().get<std::string>().substr(7));
      }
    }
    return out;
  }

  static std::size_t count_requests(TestServerProcess& s, std::string_view method,
                                    std::string_view path) {
    auto log = s.requests();
    std::size_t n = 0;
    if (log) {
      // The comparison counts as 1 when both method and path match and as 0 otherwise.
      for (const auto& entry : *log)
        n += entry.value("method", "") == method && entry.value("path", "") == path;
    }
    return n;
  }

  quarvane::testing::TempDir config_;
  std::shared_ptr<ManualAuthClock> clock_ = std::make_shared<ManualAuthClock>();
  AuthServices services_;
  int manifest_rewrites_ = 0;
  int servers_ = 0;
  // Declared last, so it is destroyed first, while the clock and services that its tasks may use
  // still exist.
  Runtime runtime_{2, 4};
};

// Each block is a new process over the same folder, so the pins one block writes are what the next
// one starts from.
TEST_F(AuthCommandsTest, TrustOnFirstUseThenARotatedCertificate) {
  auto s = server();
  ASSERT_TRUE(s);
  std::string host_url = s->url();
  {
    Desktop d = start_desktop();
    // With no pin for the host the sign-in fails as a network error, and its text names the reason
    // and the host.
    Answer refused = login(d, host_url, 0);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.body["code"], "NETWORK_ERROR");
    EXPECT_NE(
        refused.body["error"].get<std::string>().find("quarvane-pinning: NO_PIN host=127.0.0.1"),
        std::string::npos)
        << refused.body.dump();

    // Trailing slashes do not spoil the address, and the reported host has neither scheme nor
    // port.
    Answer info = call(d, "fetch_server_fingerprint", {{"url", host_url + "///"}});
    ASSERT_TRUE(info.ok) << info.body.dump();
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(info.body.dump(), IpcJson({{"fingerprint_from_handshake", s->fingerprint()},
                                         {"server_version", "0.1.0-test"},
                                         {"server_tls_mode", "self-signed"},
                                         {"server_reported_fingerprint", s->fingerprint()},
                                         {"host", "127.0.0.1"}})
                                    .dump());
    EXPECT_EQ(call(d, "list_trusted_servers").body, IpcJson::array());  // fetching pins nothing

    // Only the 95-character pair form is accepted; case and blanks are forgiven.
    std::string upper = s->fingerprint();
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Thirty-two pairs and 31 colons make 95 characters. The middle three candidates have that
    // length but the wrong shape: only colons, only letters, and a real fingerprint shifted by one
    // so that its colons fall in the wrong places. The last has a pair too many, 98 characters.
    for (std::string bad : {std::string(), std::string(95, ':'), std::string(95, 'a'),
                            s->fingerprint().substr(1) + "0", s->fingerprint() + ":00"}) {
      Answer r = call(d, "trust_server", {{"url", host_url}, {"fingerprint", bad}});
      EXPECT_FALSE(r.ok) << bad;
      EXPECT_EQ(r.body["code"], "INVALID_PATH");
      EXPECT_EQ(r.body["error"], "Invalid path: fingerprint must be SHA-256 in aa:bb:... form");
    }
    // The fingerprint is a good one here, so the refusal can only come from the address.
    EXPECT_EQ(call(d, "trust_server", {{"url", "not a url"}, {"fingerprint", upper}}).body["code"],
              "INVALID_PATH");
    // The upper-case value with blanks around it is stored in the server's own lower-case form, as
    // the listing below shows.
    ASSERT_TRUE(
        call(d, "trust_server", {{"url", host_url + "/"}, {"fingerprint", "  " + upper + "\n"}})
            .ok);
    EXPECT_EQ(call(d, "list_trusted_servers").body,
              IpcJson::array({{{"host", "127.0.0.1"}, {"fingerprint", s->fingerprint()}}}));
    // The same process that was refused above now gets in: a new pin takes effect without a
    // restart, although the HTTP client was built before it.
    Answer signed_in = login(d, host_url, 0);
    ASSERT_TRUE(signed_in.ok) << signed_in.body.dump();
    EXPECT_EQ(signed_in.body["username"], "alice");
  }

  // A new certificate: the next process refuses it, and offers the new one.
  std::string old_fp = s->fingerprint();
  auto rotated = s->rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();
  std::string new_fp = (*rotated)["fingerprint"];
  {
    // This process loads the pin of the old certificate, so the mismatch names the pinned value as
    // expected and the presented one as got.
    Desktop d = start_desktop();
    Answer refused = login(d, host_url, 0);
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body["error"].get<std::string>().find(
                  "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=" + old_fp +
                  " got=" + new_fp),
              std::string::npos)
        << refused.body.dump();
    // Fetching works in spite of the mismatch; otherwise the user could never see the new
    // fingerprint.
    Answer info = call(d, "fetch_server_fingerprint", {{"url", host_url}});
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.body["fingerprint_from_handshake"], new_fp);
    // The old pin is removed before the new one is added, and the listing between them shows that
    // no pin for the host is left.
    ASSERT_TRUE(call(d, "untrust_server", {{"url", host_url}}).ok);
    EXPECT_EQ(call(d, "list_trusted_servers").body, IpcJson::array());
    ASSERT_TRUE(call(d, "untrust_server", {{"url", host_url}}).ok);  // nothing to remove is fine
    ASSERT_TRUE(call(d, "trust_server", {{"url", host_url}, {"fingerprint", new_fp}}).ok);
    EXPECT_TRUE(login(d, host_url, 0).ok);
  }

  // A server that misreports its certificate: the user is told, and nothing
  // of what was presented gets pinned.
  auto lying = s->rotate_certificate("previous");
  ASSERT_TRUE(lying) << lying.error();
  {
    Desktop d = start_desktop();
    Answer info = call(d, "fetch_server_fingerprint", {{"url", host_url}});
    ASSERT_FALSE(info.ok);
    EXPECT_EQ(info.body["code"], "SERVER_ERROR");
    EXPECT_NE(info.body["error"].get<std::string>().find(
                  "does not match the fingerprint the server reports"),
              std::string::npos);
    // The pin from the block before is still there: a failed fetch neither replaces nor removes
    // it.
    EXPECT_EQ(call(d, "list_trusted_servers").body,
              IpcJson::array({{{"host", "127.0.0.1"}, {"fingerprint", new_fp}}}));
  }
}

TEST_F(AuthCommandsTest, FetchFingerprintFailures) {
  Desktop d = start_desktop();
  Answer bad = call(d, "fetch_server_fingerprint", {{"url", "127.0.0.1:1"}});
  EXPECT_EQ(bad.body["code"], "INVALID_PATH");
  EXPECT_EQ(bad.body["error"], "Invalid path: invalid URL: 127.0.0.1:1");
  Answer unreachable = call(d, "fetch_server_fingerprint", {{"url", "https://127.0.0.1:1"}});
  EXPECT_EQ(unreachable.body["code"], "NETWORK_ERROR");
  EXPECT_TRUE(unreachable.body["error"].get<std::string>().starts_with(
      "Network error: could not reach https://127.0.0.1:1/api/server-info: "))
      << unreachable.body.dump();
  // The missing key is found before the command runs, which is why the body is a plain string
  // without a code.
  Answer missing = call(d, "fetch_server_fingerprint", {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            "invalid args `url` for command `fetch_server_fingerprint`: command "
            "fetch_server_fingerprint missing required key url");
}

TEST_F(AuthCommandsTest, PlainHttpSignInOnlyToLoopback) {
  Desktop d = start_desktop();
  // A private address, a scheme in capitals and an IPv6 host in brackets: the rule must hold for
  // each form, not just for a lower-case prefix.
  for (std::string url :
       {"http://10.1.2.3:8080/path", "HTTP://example.com", "http://[2001:db8::1]:80"}) {
    Answer r = login(d, url, 0);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body["code"], "NETWORK_ERROR");
    // The code alone proves little, since a failed connection has the same one; the text shows
    // that the sign-in was refused.
    EXPECT_NE(r.body["error"].get<std::string>().find("Refusing to sign in over plain HTTP"),
              std::string::npos)
        << url;
  }
  // Loopback is allowed to try (nothing listens on port 1 here).
  Answer local = login(d, "http://localhost:1", 0);
  // The attempt still fails, but for want of a listener and not by the rule.
  ASSERT_FALSE(local.ok);
  EXPECT_EQ(local.body["error"].get<std::string>().find("Refusing"), std::string::npos);
}

TEST_F(AuthCommandsTest, AServerAddressNamingAUserIsRefusedBeforeAnyRequest) {
  auto s = server();
  ASSERT_TRUE(s);
  // The real host is what follows the "@", here the test server itself. A command that followed
  // the address would therefore leave a request in its log.
  const std::string url = "https://evil.example@127.0.0.1:" + std::to_string(s->port());
  Desktop d = start_desktop();
  const std::string refused =
      "Invalid path: a server address must not name a user or password before its host "
      "(\"name@host\"); give the server's host alone";
  // The empty fingerprint given to trust_server would be refused too, so getting the address
  // message shows that the address is checked first.
  for (Answer r : {login(d, url, 0), call(d, "fetch_server_fingerprint", {{"url", url}}),
                   call(d, "trust_server", {{"url", url}, {"fingerprint", ""}}),
                   call(d, "untrust_server", {{"url", url}})}) {
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body["code"], "INVALID_PATH");
    EXPECT_EQ(r.body["error"], refused);
  }
  auto log = s->requests();
  ASSERT_TRUE(log) << log.error();
  // An empty log covers all four commands: none contacted the server before refusing.
  EXPECT_TRUE(log->empty()) << log->dump();
}

TEST_F(AuthCommandsTest, OneUserNameOnTwoServers) {
  auto a = server();
  auto b = server();
  ASSERT_TRUE(a && b);
  // Pins are per host, so the second server is reached by another name.
  std::string url_a = a->url();
  std::string url_b = "https://localhost:" + std::to_string(b->port());
  Desktop d = start_desktop();
  trust(d, url_a);
  trust(d, url_b);
  ASSERT_TRUE(login(d, url_a, 0).ok);
  ASSERT_TRUE(login(d, url_b, 1).ok);
  std::string key_a = account_key(url_a, "alice");
  std::string key_b = account_key(url_b, "alice");
  ASSERT_NE(key_a, key_b);
  auto token_a = stored_token(url_a);
  auto token_b = stored_token(url_b);
  ASSERT_TRUE(token_a && token_b);
  EXPECT_NE(*token_a, *token_b);

  // Accounts keep the order of their first sign-in, and the latest sign-in is the active one.
  Answer accounts = call(d, "list_accounts");
  ASSERT_EQ(accounts.body.size(), 2u) << accounts.body.dump();
  EXPECT_EQ(accounts.body[0]["key"], key_a);
  EXPECT_EQ(accounts.body[0]["signed_in"], true);
  EXPECT_EQ(accounts.body[0]["active"], false);
  EXPECT_EQ(accounts.body[1]["key"], key_b);
  EXPECT_EQ(accounts.body[1]["active"], true);

  // Clears the sign-in traffic, so the token checks below see only what the two probes send.
  ASSERT_TRUE(a->clear_requests() && b->clear_requests());
  EXPECT_EQ(call(d, "test_probe").body, url_b);
  // The answer is the account's current repository, and none has been opened, hence null.
  EXPECT_EQ(call(d, "activate_account", {{"key", key_a}}).body, nullptr);
  // Switching accounts also moves the default server address to the account's own.
  EXPECT_EQ(call(d, "get_settings").body["default_server_url"], url_a);
  EXPECT_EQ(call(d, "test_probe").body, url_a);
  // Each server saw its own account's token and never the other's.
  EXPECT_EQ(bearers(*a), std::vector<std::string>{*token_a});
  EXPECT_EQ(bearers(*b), std::vector<std::string>{*token_b});

  // Signing one out leaves the other's token and session alone.
  ASSERT_TRUE(call(d, "sign_out_account", {{"key", key_b}}).ok);
  EXPECT_FALSE(stored_token(url_b));
  EXPECT_EQ(stored_token(url_a), token_a);
  accounts = call(d, "list_accounts");
  // The account signed out was not the active one, so A stays active.
  EXPECT_EQ(accounts.body[0]["signed_in"], true);
  EXPECT_EQ(accounts.body[0]["active"], true);
  EXPECT_EQ(accounts.body[1]["signed_in"], false);
  Answer again = call(d, "activate_account", {{"key", key_b}});
  // The body is compared whole: besides the code and message it carries the server and user name
  // for a new sign-in.
  EXPECT_EQ(again.body,
            IpcJson::parse(R"({"code":"ACCOUNT_REAUTH_REQUIRED","error":"Account 'alice' on )" +
                           url_b + R"( must sign in again","server_url":")" + url_b +
                           R"(","username":"alice"})"));
  // A key without a bar is taken as the user name, and no server can be named for it.
  Answer unknown = call(d, "activate_account", {{"key", "nobody"}});
  EXPECT_EQ(unknown.body["server_url"], "");
  EXPECT_EQ(unknown.body["username"], "nobody");
  // A lower bound, as the exact number of calls is not fixed: two sign-ins and a sign-out have run
  // by now.
  EXPECT_GE(manifest_rewrites_, 3);

  // Unlike the sign-out above, which kept the entry in the list, this removes it.
  ASSERT_TRUE(call(d, "forget_account", {{"key", key_b}}).ok);
  EXPECT_EQ(call(d, "list_accounts").body.size(), 1u);
  ASSERT_TRUE(call(d, "logout").ok);
  EXPECT_FALSE(stored_token(url_a));
  EXPECT_EQ(call(d, "check_auth").body, false);
  EXPECT_EQ(call(d, "get_current_user").body, nullptr);
}

TEST_F(AuthCommandsTest, RestoreAfterRestartWithOneTokenRevoked) {
  auto a = server();
  auto b = server();
  ASSERT_TRUE(a && b);
  std::string url_a = a->url();
  std::string url_b = "https://localhost:" + std::to_string(b->port());
  {
    Desktop d = start_desktop();
    trust(d, url_a);
    trust(d, url_b);
    ASSERT_TRUE(login(d, url_a, 0).ok);
    ASSERT_TRUE(login(d, url_b, 1).ok);
    // A is left active on purpose: its token is the one revoked below, so the restore cannot
    // simply return to the last active account.
    ASSERT_TRUE(call(d, "activate_account", {{"key", account_key(url_a, "alice")}}).ok);
  }
  // The server forgets A's token while the desktop is not running.
  {
    Desktop d = start_desktop();
    // The token is revoked by a direct request, not by the logout command, so the desktop's store
    // still holds it. The client is borrowed from a started Desktop because that one has loaded
    // the pin.
    ApiClient revoke(url_a, *d.state->unlocked().client);
    revoke.set_token(*stored_token(url_a));
    ASSERT_TRUE(revoke.request<json::JsonValue>("POST", "/api/auth/logout"));
  }
  Desktop d = start_desktop();
  // Stored tokens alone do not sign anyone in; that takes the restore below.
  EXPECT_EQ(call(d, "check_auth").body, false);
  Answer restored = call(d, "try_restore_auth");
  ASSERT_TRUE(restored.ok) << restored.body.dump();
  EXPECT_EQ(restored.body["username"], "alice");
  EXPECT_EQ(call(d, "check_auth").body, true);
  // B has become active in A's place, although A was active when the last process ended.
  EXPECT_EQ(call(d, "get_settings").body["default_server_url"], url_b);
  EXPECT_FALSE(stored_token(url_a));  // refused: its entry is gone
  EXPECT_TRUE(stored_token(url_b));
  Answer accounts = call(d, "list_accounts");
  // The refused account stays remembered, only signed out, so the user can sign in again without
  // typing the address.
  ASSERT_EQ(accounts.body.size(), 2u);
  EXPECT_EQ(accounts.body[0]["signed_in"], false);
  EXPECT_EQ(accounts.body[1]["signed_in"], true);
  EXPECT_EQ(accounts.body[1]["active"], true);
  Answer reauth = call(d, "activate_account", {{"key", account_key(url_a, "alice")}});
  EXPECT_EQ(reauth.body["code"], "ACCOUNT_REAUTH_REQUIRED");
  EXPECT_EQ(reauth.body["server_url"], url_a);
  EXPECT_EQ(reauth.body["username"], "alice");
  // A second restore is answered from the state alone.
  ASSERT_TRUE(b->clear_requests());
  // An empty request log shows that no token is checked again once a session is active.
  EXPECT_EQ(call(d, "try_restore_auth").body["username"], "alice");
  EXPECT_EQ(b->requests()->size(), 0u);

  // The next start restores only B, and A stays signed out.
  Desktop next = start_desktop();
  EXPECT_EQ(call(next, "try_restore_auth").body["username"], "alice");
  EXPECT_EQ(call(next, "list_accounts").body[0]["signed_in"], false);
}

TEST_F(AuthCommandsTest, AUserOnlyEntryMovesToTheOneAccountOfThatName) {
  auto a = server();
  auto b = server();
  ASSERT_TRUE(a && b);
  std::string url_a = a->url();
  std::string url_b = "https://localhost:" + std::to_string(b->port());
  // Names no server, so the entry alone cannot tell which of two servers its token belongs to.
  const auto user_only = *common::user_only_credential_entry("alice");
  // What an earlier installation left: the token under the user name alone.
  auto keep_under_user_name_only = [&](const std::string& url) {
    // The token is read before its per-server entry is deleted; afterwards only the entry under
    // the user name holds it.
    std::string token = *stored_token(url);
    ASSERT_TRUE(services_.credentials->write_secret(user_only, token));
    ASSERT_TRUE(services_.credentials->delete_credential(*common::credential_entry(url, "alice")));
  };
  {
    Desktop d = start_desktop();
    trust(d, url_a);
    trust(d, url_b);
    ASSERT_TRUE(login(d, url_a, 0).ok);
  }
  keep_under_user_name_only(url_a);
  {
    // The configuration knows one alice here, so the old entry can only be hers and moves to her
    // server's entry.
    Desktop d = start_desktop();
    Answer restored = call(d, "try_restore_auth");
    ASSERT_TRUE(restored.ok) << restored.body.dump();
    EXPECT_EQ(restored.body["username"], "alice");
    EXPECT_TRUE(stored_token(url_a));
    EXPECT_FALSE(services_.credentials->read_secret(user_only));  // moved, not copied
    // Adds the second account named alice, which makes the old entry ambiguous from here on.
    ASSERT_TRUE(login(d, url_b, 1).ok);
  }

  // With alice on two servers the old entry could be either's: neither takes it.
  keep_under_user_name_only(url_a);
  // B's own token is removed as well; otherwise the restore would succeed through B and show
  // nothing about the old entry.
  ASSERT_TRUE(services_.credentials->delete_credential(*common::credential_entry(url_b, "alice")));
  ASSERT_TRUE(a->clear_requests() && b->clear_requests());
  Desktop d = start_desktop();
  EXPECT_EQ(call(d, "try_restore_auth").body, nullptr);
  // The ambiguous entry is left in place, not deleted.
  EXPECT_TRUE(services_.credentials->read_secret(user_only));
  EXPECT_FALSE(stored_token(url_a));
  EXPECT_FALSE(stored_token(url_b));
  // Neither server was sent a token. Trying it on both would have handed one server's token to the
  // other.
  EXPECT_TRUE(bearers(*a).empty());
  EXPECT_TRUE(bearers(*b).empty());
}

TEST_F(AuthCommandsTest, ForgetAccountSaysWhenTheConfigurationWasNotSaved) {
  auto s = server();
  ASSERT_TRUE(s);
  std::string key = account_key(s->url(), "alice");
  const std::filesystem::path file = config_.path() / "config.toml";
  {
    Desktop d = start_desktop();
    trust(d, s->url());
    ASSERT_TRUE(login(d, s->url(), 0).ok);
    // config.toml cannot be replaced while a folder stands in its place.
    std::filesystem::rename(file, config_.path() / "kept.toml");
    // The real file is set aside first, so the failed save cannot touch it and it can be put back
    // for the next start.
    std::filesystem::create_directory(file);
    Answer unsaved = call(d, "forget_account", {{"key", key}});
    // The failure concerns only the file: the command signs out before it tries to save.
    ASSERT_FALSE(unsaved.ok);
    EXPECT_EQ(unsaved.body["code"], "FILE_ERROR");
    std::filesystem::remove(file);
    // With the old file back, the next process sees what a user would after the failed save, the
    // account still listed.
    std::filesystem::rename(config_.path() / "kept.toml", file);
  }
  Desktop next = start_desktop();
  ASSERT_EQ(call(next, "list_accounts").body.size(), 1u);  // not forgotten, and it said so
  ASSERT_TRUE(call(next, "forget_account", {{"key", key}}).ok);
  // A third start reads the file again, which shows that this time the removal was written and not
  // just made in memory.
  Desktop after = start_desktop();
  EXPECT_EQ(call(after, "list_accounts").body, IpcJson::array());
}

TEST_F(AuthCommandsTest, GatekeeperRenewsUnderHalfAnHour) {
  // The server stamps its tokens by its own clock. The test's clock starts
  // on a whole second before any of them and is set to the token's issue
  // once there is one, so the seconds left below are exact.
  clock_ = std::make_shared<ManualAuthClock>(
      std::chrono::floor<seconds>(std::chrono::system_clock::now()) - seconds(5));
  // The services still point to the clock from SetUp, so the new one must be set here too, before
  // the Desktop copies them.
  services_.clock = clock_;
  auto s = server({"--token-lifetime", "3600"});
  ASSERT_TRUE(s);
  Desktop d = start_desktop();
  trust(d, s->url());
  ASSERT_TRUE(login(d, s->url(), 0).ok);
  // The server stamps the token by its own clock, a moment after this one
  // started: set this one to exactly 3600 s before the token's expiry.
  std::optional<std::int64_t> left = token_expiry(*stored_token(s->url()), clock_->now());
  ASSERT_TRUE(left);
  // The clock began 5 s early so that this step goes forward. With a token issued in the second
  // the clock was read, 3605 s are left and the clock moves 5 s.
  clock_->advance(seconds(*left - 3600));
  ASSERT_TRUE(call(d, "test_probe").ok);
  EXPECT_EQ(count_requests(*s, "POST", "/api/auth/refresh"), 0u);  // 3600 s left

  clock_->advance(seconds(1800));  // 1800 s left: not yet
  // Exactly 1800 s are left, so the limit itself does not renew; only less than that does.
  ASSERT_TRUE(call(d, "test_probe").ok);
  EXPECT_EQ(count_requests(*s, "POST", "/api/auth/refresh"), 0u);
  std::string before = *stored_token(s->url());
  clock_->advance(seconds(1));  // 1799 s left: renewed before the request
  ASSERT_TRUE(s->clear_requests());
  ASSERT_TRUE(call(d, "test_probe").ok);
  auto log = s->requests();
  // Exactly two requests, with the refresh first: the renewal is finished before the repositories
  // are asked for.
  ASSERT_TRUE(log && log->size() == 2u) << log->dump();
  EXPECT_EQ((*log)[0]["path"], "/api/auth/refresh");
  EXPECT_EQ((*log)[1]["path"], "/api/repositories");
  std::string after = *stored_token(s->url());
  EXPECT_NE(before, after);
  // The listing already carried the renewed token, not the one the session held when the command
  // began.
  EXPECT_EQ(bearers(*s, "/api/repositories"), std::vector<std::string>{after});

  // refresh_token on request: a new token whose claims have already expired
  // by this clock is not stored, and the answer says so.
  clock_->advance(seconds(7200));
  ASSERT_TRUE(s->clear_requests());
  // The clock now stands 1801 + 7200 = 9001 s past the first token's issue. The server stamps the
  // new token by real time with a 3600 s lifetime, so by this clock it ended long ago and the
  // stored one is kept.
  EXPECT_EQ(call(d, "refresh_token").body, false);
  EXPECT_EQ(*stored_token(s->url()), after);
  // The held token has expired by this clock as well, so the check says no. The session itself
  // remains, which is why the current user is still answered below.
  EXPECT_EQ(call(d, "check_auth").body, false);
  EXPECT_EQ(call(d, "get_current_user").body["username"], "alice");
}

TEST_F(AuthCommandsTest, BackgroundRefreshRenewsEverySessionOnItsOwnServer) {
  auto a = server();
  auto b = server();
  ASSERT_TRUE(a && b);
  std::string url_a = a->url();
  std::string url_b = "https://localhost:" + std::to_string(b->port());
  Desktop d = start_desktop();
  trust(d, url_a);
  trust(d, url_b);
  ASSERT_TRUE(login(d, url_a, 0).ok);
  ASSERT_TRUE(login(d, url_b, 1).ok);
  auto old_a = stored_token(url_a);
  auto old_b = stored_token(url_b);
  ASSERT_TRUE(a->clear_requests() && b->clear_requests());

  // Taken before the loop starts, as the base for the exact deadlines checked below; the manual
  // clock moves only when told.
  const auto started = clock_->now();
  start_background_token_refresh(d.dispatcher->context());
  // The loop runs on another thread. Without waiting for its first sleep, the clock could move
  // before the deadline was set, and the deadline would come out later than 300 s.
  clock_->wait_for_sleeps(1);
  clock_->advance(seconds(299));
  // advance() wakes a wait it ends before returning: this one still waits.
  EXPECT_EQ(clock_->deadlines(), std::vector{started + seconds(300)});
  EXPECT_EQ(count_requests(*a, "POST", "/api/auth/refresh"), 0u);
  clock_->advance(seconds(1));  // the first pass, 300 s after start
  // The second sleep begins only when the first pass is over, so the counts below are final and
  // not taken halfway.
  clock_->wait_for_sleeps(2);
  EXPECT_EQ(count_requests(*a, "POST", "/api/auth/refresh"), 1u);
  EXPECT_EQ(count_requests(*b, "POST", "/api/auth/refresh"), 1u);
  // Each server was sent its own account's old token and nothing else, though only B is the active
  // account.
  EXPECT_EQ(bearers(*a), std::vector<std::string>{*old_a});
  EXPECT_EQ(bearers(*b), std::vector<std::string>{*old_b});
  EXPECT_NE(stored_token(url_a), old_a);
  EXPECT_NE(stored_token(url_b), old_b);
  // The active account (B) now carries its renewed token.
  EXPECT_EQ(d.state->unlocked().token, stored_token(url_b));

  // The manual clock stood still during the pass, so it ended at `started` + 300 s.
  clock_->advance(seconds(43199));
  // One second short of the next pass: 300 + 43200 = 43500 s after the start, with 43499 s gone.
  EXPECT_EQ(clock_->deadlines(), std::vector{started + seconds(300 + 43200)});
  clock_->advance(seconds(1));  // twelve hours after the end of the pass
  // The third sleep marks the end of the second pass, as the second did for the first.
  clock_->wait_for_sleeps(3);
  EXPECT_EQ(count_requests(*a, "POST", "/api/auth/refresh"), 2u);
}

TEST_F(AuthCommandsTest, ChangePasswordSignsOutOnAnyTwoHundred) {
  auto s = server();
  ASSERT_TRUE(s);
  Desktop d = start_desktop();
  trust(d, s->url());
  ASSERT_TRUE(login(d, s->url(), 0).ok);
  // A refused change must leave the session alone, as the check after it shows.
  Answer wrong = call(d, "change_password", {{"currentPassword", "nope"}, {"newPassword", "n"}});
  EXPECT_EQ(wrong.body["code"], "SERVER_ERROR");
  EXPECT_EQ(call(d, "check_auth").body, true);
  // The server is made to answer 204 with no body, so the command has to judge by the status and
  // cannot depend on JSON in the reply.
  ASSERT_TRUE(s->set_faults({{"rules",
                              {{{"route", "POST /api/auth/change-password"},
                                {"fault", "status"},
                                {"status", 204},
                                {"body", "empty"}}}}}));
  Answer changed = call(d, "change_password", {{"currentPassword", "pw-0"}, {"newPassword", "n"}});
  ASSERT_TRUE(changed.ok) << changed.body.dump();
  // After a change the session, the stored token and the active mark are all gone, while the
  // account stays in the list.
  EXPECT_EQ(call(d, "check_auth").body, false);
  EXPECT_FALSE(stored_token(s->url()));
  Answer accounts = call(d, "list_accounts");
  EXPECT_EQ(accounts.body[0]["signed_in"], false);
  EXPECT_EQ(accounts.body[0]["active"], false);
  // With no session there is nothing to renew, which is an error here and not the `false` given
  // for a renewal that was not kept.
  EXPECT_EQ(call(d, "refresh_token").body["code"], "NOT_AUTHENTICATED");
}

TEST_F(AuthCommandsTest, Settings) {
  Desktop d = start_desktop();
  Answer initial = call(d, "get_settings");
  ASSERT_TRUE(initial.ok);
  EXPECT_EQ(initial.body["theme"], "dark");
  EXPECT_EQ(initial.body["parallel_uploads"], 16);
  // The value is held between 1 and 32: 0 becomes 1, 100 becomes 32, and 7 passes unchanged.
  for (auto [given, stored] : {std::pair{0, 1}, {100, 32}, {7, 7}}) {
    ASSERT_TRUE(call(d, "save_settings", {{"settings", {{"parallel_uploads", given}}}}).ok);
    EXPECT_EQ(call(d, "get_settings").body["parallel_uploads"], stored);
  }
  // Only the theme changes. A null counts as not given, the unknown key `x` is ignored, and
  // parallel_uploads, left out here, keeps the 7 from the loop above.
  ASSERT_TRUE(call(d, "save_settings",
                   {{"settings", {{"theme", "light"}, {"show_hidden_files", nullptr}, {"x", 1}}}})
                  .ok);
  Answer after = call(d, "get_settings");
  EXPECT_EQ(after.body["theme"], "light");
  EXPECT_EQ(after.body["show_hidden_files"], false);
  EXPECT_EQ(after.body["parallel_uploads"], 7);
  // One value of the wrong type refuses the whole call, so the theme given with it is not applied
  // either.
  Answer bad =
      call(d, "save_settings", {{"settings", {{"theme", "x"}, {"auto_sync_interval", "soon"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(call(d, "get_settings").body["theme"], "light");
  // The settings may also come as an array, read by position: the theme is the third of seven, and
  // the nulls leave the others as they are.
  ASSERT_TRUE(call(d, "save_settings",
                   {{"settings", IpcJson::array({nullptr, nullptr, "amber", nullptr, nullptr,
                                                 nullptr, nullptr})}})
                  .ok);
  EXPECT_EQ(call(d, "get_settings").body["theme"], "amber");
}

}  // namespace
}  // namespace quarvane::desktop
