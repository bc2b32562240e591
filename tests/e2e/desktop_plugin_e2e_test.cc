// The editor plugin through the headless host: the download endpoint and the
// authority trusted there are the host's own flags (no environment), the
// test server's plugin folder serves the manifest and the archive, and
// ensure_ue_plugin installs the plugin into a fixture project.
#include <gtest/gtest.h>

#include <fstream>

#include "common/sha256.h"
#include "desktop/plugin_updater/plugin_test_support.h"
#include "desktop_runner.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using desktop::plugin_test::make_plugin_zip;
using desktop::plugin_test::plugin_entries;
using desktop::plugin_test::plugin_read_text;
using desktop::plugin_test::plugin_tree;
using desktop::plugin_test::plugin_write_text;
using nlohmann::json;

TEST(DesktopPluginE2eTest, InstallsThePluginFromTheEndpointTheHostWasGiven) {
  quarvane::testing::TempDir tmp;
  const fs::path served = tmp.path() / "served";
  // The folder must exist before the server starts because its path is an argument. Its files come
  // later, since the manifest contains the server's URL, known only once it runs.
  fs::create_directories(served);
  auto server =
      test_server::TestServerProcess::start({.extra_args = {"--plugin-folder", served.string()}});
  ASSERT_TRUE(server) << server.error();
  // The server hands out its certificate through its control interface, and the test saves it as a
  // PEM file for the host to read.
  auto cert = (*server)->control("GET", "/__test/certificate");
  ASSERT_TRUE(cert) << cert.error();
  const fs::path ca = tmp.path() / "ca.pem";
  plugin_write_text(ca, (*cert)["certificate_pem"].get<std::string>());

  // The archive is kept in memory so that the manifest's hash and size are computed from exactly
  // the bytes written to q.zip.
  const std::string zip = make_plugin_zip(plugin_entries("1.1"));
  plugin_write_text(served / "q.zip", zip);
  // The zip name and the last part of the url differ on purpose of the fixture: the served folder
  // holds only q.zip, so the download has to follow the url.
  plugin_write_text(
      served / "latest.json",
      json{{"plugin_version", "1.1"},
           {"builds", json::array({{{"ue_version", "5.4"},
                                    {"platform", "Win64"},
                                    {"zip", "Quarvane.zip"},
                                    {"url", (*server)->url() + "/downloads/plugin-ue/q.zip"},
                                    {"sha256", common::sha256_hex(zip)},
                                    {"size", zip.size()}}})}}
          .dump());
  const fs::path project = tmp.path() / "Game";
  plugin_write_text(project / "Game.uproject", R"({"EngineAssociation": "5.4"})");
  // The same arguments serve all three calls, so differing outcomes come from the host's flags or
  // from what is already installed.
  const json args = {{"uprojectPath", (project / "Game.uproject").string()},
                     {"enginePath", ""},
                     {"engineAssociation", "5.4"},
                     {"apply", false}};
  const std::vector<std::string> endpoint = {"--plugin-endpoint", (*server)->url()};

  {
    // Without the authority the test server's certificate is not trusted:
    // nothing is installed.
    DesktopRunner desktop(tmp.path() / "config", endpoint);
    ASSERT_TRUE(desktop.running());
    DesktopReply refused = desktop.call("ensure_ue_plugin", args);
    EXPECT_FALSE(refused.ok) << refused.result.dump();
    // Even the parent folder must be absent, so a refused download leaves no partial install
    // behind.
    EXPECT_FALSE(fs::exists(project / "Plugins"));
  }

  // Copying the endpoint flags and adding only the authority makes that the single difference from
  // the refused run.
  std::vector<std::string> trusted = endpoint;
  trusted.insert(trusted.end(), {"--plugin-ca", ca.string()});
  DesktopRunner desktop(tmp.path() / "config", trusted);
  DesktopReply installed = desktop.call("ensure_ue_plugin", args);
  ASSERT_TRUE(installed.ok) << installed.result.dump();
  // The whole object is compared, so an extra or missing field fails too; key order does not
  // matter.
  EXPECT_EQ(installed.result, (json{{"action", "installed"},
                                    {"ue_version", "5.4"},
                                    {"plugin_version", "1.1"},
                                    {"message", "Installed Quarvane plugin 1.1 for UE 5.4."}}));
  const fs::path plugin = project / "Plugins/Quarvane";
  // Comparing the full set also catches leftovers, such as a stray temporary file or the archive
  // itself.
  EXPECT_EQ(
      plugin_tree(plugin),
      (std::set<std::string>{".quarvane-plugin.json", "Binaries/", "Binaries/Win64/",
                             "Binaries/Win64/UnrealEditor-Quarvane.dll", "Quarvane.uplugin"}));
  EXPECT_EQ(plugin_read_text(plugin / "Binaries/Win64/UnrealEditor-Quarvane.dll"), "dll 1.1");
  // The marker file must record the hash of the archive, the same value the manifest announced.
  EXPECT_EQ(json::parse(plugin_read_text(plugin / ".quarvane-plugin.json"))["sha256"],
            common::sha256_hex(zip));

  // With manifest and project unchanged, a repeated call must recognise the installed 1.1 and
  // report it as current.
  DesktopReply again = desktop.call("ensure_ue_plugin", args);
  ASSERT_TRUE(again.ok) << again.result.dump();
  EXPECT_EQ(again.result["action"], "up_to_date");
}

}  // namespace
}  // namespace quarvane::e2e
