// The update check against the test server, which plays the download host
// too: the version comparison as a table of texts, then (server version,
// manifest status, body, Content-Type) to the answer and the one warning.
#include "desktop/server_commands/admin_update_check.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "desktop/net/cert_verifier.h"
#include "desktop/net/tls_test_server.h"
#include "desktop/server_commands/admin_obliterate_test_support.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

TEST(ServerVersionTest, ParseVersion) {
  struct Case {
    const char* text;
    ServerVersion version;
  };
  // The two long numbers sit on either side of the 64-bit limit: the first is the largest that
  // fits, the second is one more and counts as 0. In "+.x.3" the first part has a sign without
  // digits and the second a letter, so both are 0.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, ""}},
      {"1.2.3-beta.4", {1, 2, 3, "beta.4"}},
      {"2.0", {2, 0, 0, ""}},
      {"1.10.0", {1, 10, 0, ""}},
      {"v1.2.3", {1, 2, 3, ""}},
      {"V1.4.2", {1, 4, 2, ""}},
      {"1.2.3rc1", {1, 2, 3, "rc1"}},
      {" 4 . 5 . 6 ", {4, 5, 6, ""}},
      {"+1.+2.+3", {1, 2, 3, ""}},
      {"1..3", {1, 0, 3, ""}},
      {"", {0, 0, 0, ""}},
      {"1.2.3+build.7", {1, 2, 3, ""}},
      {"1.2.3-rc.1+build", {1, 2, 3, "rc.1"}},
      {"1.2.3.4", {1, 2, 3, ""}},
      {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1, ""}},
      {"18446744073709551616.0.1", {0, 0, 1, ""}},
      {"+.x.3", {0, 0, 3, ""}},
      {"2-beta", {2, 0, 0, "beta"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The defaulted equality compares all three numbers and the pre-release.
    EXPECT_EQ(parse_version(c.text), c.version);
  }
}

// The chain holds the cases where plain text order would be wrong: "beta.2" before "beta.11",
// "1.9.9" before "1.10.0", and a release after its own "rc.1".
TEST(ServerVersionTest, Precedence) {
  // Each text ranks below the next.
  const char* ascending[] = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.9.9",        "1.10.0",        "2.0",
  };
  // Comparing neighbours is enough to pin the order, and stopping at i + 1 keeps the last access
  // within the array.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_TRUE(compare_versions(parse_version(ascending[i]), parse_version(ascending[i + 1])) < 0);
  }
  // Neither build metadata nor the leading "v" affects the rank.
  EXPECT_TRUE(compare_versions(parse_version("1.2.3+a"), parse_version("v1.2.3")) == 0);
}

// An ASCII text in UTF-16LE after its byte-order mark.
std::string utf16le(std::string_view ascii) {
  // Little-endian puts the low byte first, so each ASCII character is followed by a zero byte: "{"
  // becomes 7B 00. The input must be pure ASCII.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Runs the check through a dispatcher that holds this one command, while the base fixture's test
// server plays both the session's server and the download host. Tests that need another address or
// other trust build their own dispatcher with checker_for.
class AdminUpdateCheckTest : public UpkeepCommandsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the next line needs its server.
    UpkeepCommandsTest::SetUp();
    checker_ = checker_for(server_->url() + "/downloads/server/manifest.json", pins_);
  }

  // The check alone, its manifest read at `url` by a client that trusts
  // only the certificates pinned in `pins`.
  std::unique_ptr<Dispatcher> checker_for(const std::string& url, std::shared_ptr<PinStore> pins) {
    HttpClientSettings settings = public_client_settings();
    // A proxy configured on the machine must not come between the test and its local server.
    settings.use_system_proxy = false;
    settings.verifier = std::make_shared<PinnedVerifier>(pins);
    return checker_for(ServerManifestSource{url, std::nullopt, settings});
  }
  // Both overloads end here. The state is filled in completely before it is moved into the command
  // context.
  std::unique_ptr<Dispatcher> checker_for(ServerManifestSource source) {
    CommandTable table;
    register_server_update_check(table, std::move(source));
    AppState state;
    // The session's role is "viewer", so the tests also show that the command needs no
    // administration role. It does hold a token, which gives the checks for a missing
    // authorization header their meaning.
    std::string key = state.store_session(
        server_->url(), SessionUser{"1", "ana", std::nullopt, "viewer", false}, token_);
    state.activate_session(key);
    // The self-description is read with the fixture's own client; the pinned one built from the
    // source serves the manifest alone.
    state.client = client_->http();
    return std::make_unique<Dispatcher>(
        std::move(table), CommandContext{make_shared_state(std::move(state)), {}, &runtime_});
  }

  // What is set here stays on the server until the next call replaces it, so each case has to send
  // its whole set.
  void serve(const nlohmann::json& update) { control("POST", "/__test/server-update", update); }

  std::unique_ptr<Dispatcher> checker_;
};

TEST_F(AdminUpdateCheckTest, AnswersAndWarnings) {
  // The log line up to the point where the kinds of failure differ; the cases append "parse
  // failed: " to it.
  const std::string fetch =
      "WARN quarvane_desktop::commands::admin: server-update check: manifest ";
  struct Case {
    const char* name;
    nlohmann::json version;  // the server's; null: left out
    nlohmann::json status;   // update_status; null: left out
    int manifest_status;
    std::string body;
    std::string content_type;
    std::string answer;
    std::string warning;  // the start of the one warning, or empty for none
  };
  // Two rows have an error status and differ in their body: the 404 page does not parse and marks
  // the check as failed, while the 500 carries a manifest and is used. In the Latin-1 row the
  // bytes \xE9 must come back as "é" in UTF-8.
  const Case cases[] = {
      {"newer", "1.4.2", nullptr, 200, R"({"version":"1.5.0"})", "application/json",
       R"({"current":"1.4.2","latest":"1.5.0","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"numeric", "1.4.9", nullptr, 200, R"({"version":"1.4.10"})", "application/json",
       R"({"current":"1.4.9","latest":"1.4.10","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"older", "1.4.10", "idle", 200, R"({"version":"1.4.9"})", "application/json",
       R"({"current":"1.4.10","latest":"1.4.9","update_available":false,"status":"idle","check_failed":false})",
       ""},
      {"a pre-release is not newer", "1.4.2", nullptr, 200, R"({"version":"1.4.2-beta"})",
       "application/json",
       R"({"current":"1.4.2","latest":"1.4.2-beta","update_available":false,"status":null,"check_failed":false})",
       ""},
      {"the release after a pre-release", "1.4.2-beta", nullptr, 200, R"({"version":"1.4.2"})",
       "application/json",
       R"({"current":"1.4.2-beta","latest":"1.4.2","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"a leading v", "v1.4.2", nullptr, 200, R"({"version":"1.0.0"})", "application/json",
       R"({"current":"v1.4.2","latest":"1.0.0","update_available":false,"status":null,"check_failed":false})",
       ""},
      {"an error page", "1.4.2", "updating", 404, "<html>Not Found</html>", "text/html",
       R"({"current":"1.4.2","latest":"1.4.2","update_available":false,"status":"updating","check_failed":true})",
       fetch + "parse failed: "},
      {"a 500 with a manifest", "2.0", nullptr, 500, R"({"version":"2.1"})", "application/json",
       R"({"current":"2.0","latest":"2.1","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"byte-order marks", "1.0.0", nullptr, 200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"1.0.1\"}",
       "application/json",
       R"({"current":"1.0.0","latest":"1.0.1","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"latin-1", "1.0.0", nullptr, 200, "{\"version\":\"1.0.1-\xE9t\xE9\"}",
       "application/json; charset=ISO-8859-1",
       R"({"current":"1.0.0","latest":"1.0.1-été","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"utf-16 with its mark", "1.0.0", nullptr, 200, utf16le(R"({"version":"2"})"),
       "application/json; charset=utf-16le",
       R"({"current":"1.0.0","latest":"2","update_available":true,"status":null,"check_failed":false})",
       ""},
      {"no version", "1.0.0", nullptr, 200, R"({"name":"server"})", "application/json",
       R"({"current":"1.0.0","latest":"1.0.0","update_available":false,"status":null,"check_failed":true})",
       fetch + "parse failed: "},
      {"a numeric version", "1.0.0", nullptr, 200, R"({"version":2})", "application/json",
       R"({"current":"1.0.0","latest":"1.0.0","update_available":false,"status":null,"check_failed":true})",
       fetch + "parse failed: "},
      {"an empty version", "1.0.0", nullptr, 200, R"({"version":""})", "application/json",
       R"({"current":"1.0.0","latest":"","update_available":false,"status":null,"check_failed":false})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body travels as base64 because some cases are not valid UTF-8 and could not stand in a
    // JSON string.
    serve({{"version", c.version},
           {"update_status", c.status},
           {"manifest",
            {{"status", c.manifest_status},
             {"body_base64", common::base64_encode(c.body)},
             {"content_type", c.content_type}}}});
    (void)requests();
    FrameAnswer answer = call_on(*checker_, "check_server_update", IpcJson::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    // The text is compared as a whole, which also fixes the order of the keys and that a status
    // left out appears as null.
    EXPECT_EQ(answer.text, c.answer);
    // Taking the log empties it, so a warning cannot be counted again in the next case.
    std::vector<std::string> log = take_log(kUpkeepLogTarget);
    if (c.warning.empty()) {
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty log.
      EXPECT_TRUE(log.empty()) << log.front();
    } else {
      ASSERT_EQ(log.size(), 1u);
      // Only the start is compared, since the rest is the JSON decoder's own text.
      EXPECT_TRUE(log[0].starts_with(c.warning)) << log[0];
    }
    auto sent = requests();
    // Exactly two requests, the server's description first. The list was emptied just before the
    // command, so nothing from an earlier case is in it.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["target"], "/api/server-info");
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));
    EXPECT_EQ(sent[1]["target"], "/downloads/server/manifest.json");
    EXPECT_FALSE(sent[1]["headers"].contains("authorization"));
  }
}

// Neither case reaches a manifest: nothing is expected to listen on port 1, and an empty pin store
// accepts no certificate. The command still succeeds, repeats the server's version as the latest
// and logs one warning.
TEST_F(AdminUpdateCheckTest, AManifestThatCannotBeFetched) {
  serve({{"version", "1.4.2"}});
  struct Case {
    const char* name;
    std::string url;
    std::shared_ptr<PinStore> pins;
  };
  const Case cases[] = {
      {"host unreachable", "https://127.0.0.1:1/downloads/server/manifest.json", pins_},
      {"certificate not trusted", server_->url() + "/downloads/server/manifest.json",
       std::make_shared<PinStore>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own dispatcher, because address and pins are fixed when the command is
    // registered.
    auto checker = checker_for(c.url, c.pins);
    FrameAnswer answer = call_on(*checker, "check_server_update", IpcJson::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(
        answer.text,
        R"({"current":"1.4.2","latest":"1.4.2","update_available":false,"status":null,"check_failed":true})");
    std::vector<std::string> log = take_log(kUpkeepLogTarget);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(
        log[0].starts_with("WARN quarvane_desktop::commands::admin: server-update check: "
                           "manifest fetch failed: "))
        << log[0];
  }
}

// The manifest is read over https only: a plain http address, or a redirect
// to one, is a failed fetch and never the manifest. The authority named for
// the host is the one its certificate is checked against.
TEST_F(AdminUpdateCheckTest, TheManifestIsReadOverHttpsOnly) {
  serve({{"version", "1.4.2"}});
  // The version is far above the server's 1.4.2, so a manifest accepted by mistake would show as
  // an available update.
  const std::string newer = R"({"version":"9.9.9"})";
  auto manifest = [&newer](const httplib::Request&, httplib::Response& res) {
    res.set_content(newer, "application/json");
  };
  // Both servers offer the same manifest, so the outcome of a case depends on how it was reached
  // and not on what it says.
  desktop::tls_test::TestServer plain(false);
  plain.routes().Get("/manifest.json", manifest);
  ASSERT_TRUE(plain.start());
  desktop::tls_test::TestServer secure;
  secure.routes().Get("/manifest.json", manifest);
  // The first hop is https with a pinned certificate, so it succeeds; what must be refused is the
  // plain address it points to.
  secure.routes().Get("/moved.json", [&plain](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.base_url() + "/manifest.json");
  });
  ASSERT_TRUE(secure.start());
  auto pins = std::make_shared<PinStore>();
  // The certificate of the https server is pinned so that a failed case cannot be put down to
  // trust.
  pins->insert(secure.pin_host(), secure.fingerprint());

  const std::string found =
      R"({"current":"1.4.2","latest":"9.9.9","update_available":true,"status":null,"check_failed":false})";
  const std::string failed =
      R"({"current":"1.4.2","latest":"1.4.2","update_available":false,"status":null,"check_failed":true})";
  struct Case {
    const char* name;
    std::string url;
    std::string answer;
  };
  const Case cases[] = {
      {"over https", secure.base_url() + "/manifest.json", found},
      {"over plain http", plain.base_url() + "/manifest.json", failed},
      {"redirected to plain http", secure.base_url() + "/moved.json", failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checker = checker_for(c.url, pins);
    FrameAnswer answer = call_on(*checker, "check_server_update", IpcJson::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, c.answer);
    std::vector<std::string> log = take_log(kUpkeepLogTarget);
    // Both refusals must be logged as a failed fetch: the redirect is not reported as a read or
    // parse error of the 302 reply.
    if (c.answer == failed) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_TRUE(log[0].starts_with(
          "WARN quarvane_desktop::commands::admin: server-update check: manifest fetch failed: "))
          << log[0];
    }
  }

  // No verifier of the test's own: the test server's certificate as the
  // authority, as the headless host's --server-manifest-ca names it.
  quarvane::testing::TempDir ca;
  // The certificate is written through a temporary stream, which closes the file before the check
  // reads it.
  nlohmann::json certificate = control("GET", "/__test/certificate", nullptr);
  { std::ofstream(ca.path() / "ca.pem") << certificate["certificate_pem"].get<std::string>(); }
  serve({{"version", "1.4.2"},
         {"manifest", {{"status", 200}, {"body_base64", common::base64_encode(newer)}}}});
  // No verifier is set this time, so trust in the test server has to come from the ca_file given
  // in the source.
  HttpClientSettings settings = public_client_settings();
  settings.use_system_proxy = false;
  auto checker = checker_for(ServerManifestSource{
      server_->url() + "/downloads/server/manifest.json", ca.path() / "ca.pem", settings});
  FrameAnswer answer = call_on(*checker, "check_server_update", IpcJson::object());
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, found);
}

TEST_F(AdminUpdateCheckTest, AServerWithoutAVersionFailsTheCheck) {
  // The manifest on offer is valid and newer, so the failure can only come from the server's
  // missing version.
  serve(
      {{"version", nullptr}, {"manifest", {{"status", 200}, {"body", R"({"version":"9.0.0"})"}}}});
  (void)requests();
  FrameAnswer answer = call_on(*checker_, "check_server_update", IpcJson::object());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "NETWORK_ERROR");
  EXPECT_EQ(answer.body["error"], "Network error: error decoding response body");
  auto sent = requests();
  // The single request shows that the manifest is not fetched once the server's reply has failed
  // to decode.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"], "/api/server-info");
  // This failure is returned to the caller as an error and not logged; the warning belongs to
  // manifest failures.
  EXPECT_TRUE(take_log(kUpkeepLogTarget).empty());
}

}  // namespace
}  // namespace quarvane::desktop
