// The server-update check through the headless host: the manifest's address
// and the authority trusted for its host are the host's own flags, and the
// test server plays the download host.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Pins the certificate first and logs in second: the fingerprint seen in the handshake is handed
// back to trust_server. A failed ASSERT leaves just this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test too.
void sign_in(DesktopRunner& desktop, const test_server::TestServerProcess& server) {
  DesktopReply info = desktop.call("fetch_server_fingerprint", {{"url", server.url()}});
  ASSERT_TRUE(info.ok) << info.result.dump();
  DesktopReply trusted = desktop.call(
      "trust_server",
      {{"url", server.url()}, {"fingerprint", info.result["fingerprint_from_handshake"]}});
  ASSERT_TRUE(trusted.ok) << trusted.result.dump();
  DesktopReply login = desktop.call(
      "login", {{"serverUrl", server.url()}, {"username", "root"}, {"password", "root-secret"}});
  ASSERT_TRUE(login.ok) << login.result.dump();
}

TEST(DesktopServerUpdateE2eTest, TheManifestHostIsTrustedThroughTheAuthorityTheHostWasGiven) {
  quarvane::testing::TempDir tmp;
  auto server = test_server::TestServerProcess::start({.users = {"root:root-secret:admin"}});
  ASSERT_TRUE(server) << server.error();
  auto cert = (*server)->control("GET", "/__test/certificate");
  ASSERT_TRUE(cert) << cert.error();
  const fs::path ca = tmp.path() / "ca.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before a host
  // is given its path.
  std::ofstream(ca) << (*cert)["certificate_pem"].get<std::string>();
  ASSERT_TRUE((*server)->control(
      "POST", "/__test/server-update",
      {{"version", "1.4.2"}, {"manifest", {{"status", 200}, {"body", R"({"version":"1.5.0"})"}}}}));
  // The manifest lives on the same test server, so that server's own certificate can serve as the
  // authority for it.
  const std::vector<std::string> manifest = {"--server-manifest",
                                             (*server)->url() + "/downloads/server/manifest.json"};

  {
    // Without the authority the host's certificate is not trusted: the
    // manifest cannot be had.
    DesktopRunner desktop(tmp.path() / "config", manifest);
    ASSERT_TRUE(desktop.running());
    ASSERT_NO_FATAL_FAILURE(sign_in(desktop, **server));
    DesktopReply check = desktop.call("check_server_update");
    ASSERT_TRUE(check.ok) << check.result.dump();
    // The command itself succeeds and reports the failure in its result. Trusting the fingerprint
    // in sign_in does not carry over to the manifest download.
    EXPECT_EQ(check.result["check_failed"], true) << check.result.dump();
  }

  std::vector<std::string> trusted = manifest;
  trusted.insert(trusted.end(), {"--server-manifest-ca", ca.string()});
  // Reuses the config folder of the first host, which has gone out of scope by now.
  DesktopRunner desktop(tmp.path() / "config", trusted);
  ASSERT_TRUE(desktop.running());
  ASSERT_NO_FATAL_FAILURE(sign_in(desktop, **server));
  DesktopReply check = desktop.call("check_server_update");
  ASSERT_TRUE(check.ok) << check.result.dump();
  // Compares the whole object, so an additional key in the reply fails as well.
  EXPECT_EQ(check.result, (json{{"current", "1.4.2"},
                                {"latest", "1.5.0"},
                                {"update_available", true},
                                {"status", nullptr},
                                {"check_failed", false}}));
}

}  // namespace
}  // namespace quarvane::e2e
