/*
 * Tests version resolution and digest comparison directly, and the command itself through a real
 * Dispatcher against a test server process. A fixture test writes archives and latest.json into
 * the served folder, calls ensure or ensure_at, which wait for the reply, and then checks the
 * reply, the project folder and often the server's request log. Settings are copied when the
 * command is registered, so a test that changes settings_ has to call build() before its next
 * call.
 */
#include "desktop/plugin_updater/plugin_commands.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "desktop/app/startup.h"
#include "desktop/core/runtime.h"
#include "desktop/plugin_updater/plugin_download.h"
#include "desktop/plugin_updater/plugin_install.h"
#include "desktop/plugin_updater/plugin_marker.h"
#include "desktop/plugin_updater/plugin_test_support.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

using namespace plugin_test;
using ManifestJson = nlohmann::json;

// A Build.version with these two values written as given (JSON text).
fs::path plugin_engine(const fs::path& root, std::string_view major, std::string_view minor) {
  // The values are spliced in without quotes, so a case can produce the number 3, the fraction 3.0
  // or the string "3" as the minor version.
  plugin_write_text(root / "Engine/Build/Build.version",
                    "{\"MajorVersion\": " + std::string(major) + ", \"MinorVersion\": " +
                        std::string(minor) + ", \"PatchVersion\": 1, \"BranchName\": \"x\"}");
  return root;
}

TEST(PluginVersionTest, ResolvesFromTheAssociationThenTheEngine) {
  quarvane::testing::TempDir dir;
  const std::string e53 = plugin_engine(dir / "e53", "5", "3").string();
  const std::string fraction = plugin_engine(dir / "frac", "5", "3.0").string();
  const std::string text = plugin_engine(dir / "text", "5", "\"3\"").string();
  struct Case {
    std::string association;
    std::string engine;
    std::optional<std::string> version;
  };
  // A usable association wins over the engine folder: "5.4" with a 5.3 engine gives 5.4, and
  // "5.4.1" loses its patch number. A GUID or an empty association falls back to Build.version,
  // where 3.0 and "3" are refused because the minor version has to be a JSON integer. A blank
  // engine path or a folder without the file gives no version.
  const Case cases[] = {
      {"5.4", e53, "5.4"},
      {"5.4.1", "", "5.4"},
      {"5", "", "5"},
      {" \t5.4\n", "", "5.4"},
      {"{0A1B-22}", "", std::nullopt},
      {"{0A1B-22}", e53, "5.3"},
      {"", e53, "5.3"},
      {"", fraction, std::nullopt},
      {"", text, std::nullopt},
      {"", "  ", std::nullopt},
      {"", (dir / "none").string(), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_plugin_ue_version(c.association, c.engine), c.version)
        << c.association << " / " << c.engine;
}

TEST(PluginDigestTest, ComparesLettersWithoutCaseAndNothingElse) {
  EXPECT_TRUE(same_digest("abcdef01", "ABCDEF01"));
  // Blanks are not trimmed in this comparison, although a manifest digest with blanks around it is
  // accepted when the archive is checked.
  EXPECT_FALSE(same_digest("abcdef01", "abcdef01 "));
  EXPECT_FALSE(same_digest("abcdef0", "abcdef01"));
  EXPECT_FALSE(same_digest("abcdeg01", "abcdef01"));
}

// Uses the program's own table instead of the fixture's registration, so it fails if startup stops
// registering the command.
TEST(PluginCommandTableTest, TheProgramRegistersTheCommand) {
  EXPECT_TRUE(build_command_table().contains("ensure_ue_plugin"));
}

// The marker lies inside the plugin folder, so a tree listed after an install holds the archive's
// entries plus this file. The set is taken by value and the caller's copy stays as it was.
std::set<std::string> plus_marker(std::set<std::string> tree) {
  tree.insert(".quarvane-plugin.json");
  return tree;
}

// The command behind a dispatcher, against the test server's plugin folder
// trusted through its certificate as the authority.
class PluginCommandTest : public ::testing::Test {
 protected:
  // The order matters: the server must run before its certificate can be fetched, the certificate
  // must be on disk before ca_file names it, and build() comes after the settings it copies. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    auto server = test_server::TestServerProcess::start(
        {.extra_args = {"--plugin-folder", served_.path().string()}});
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto cert = server_->control("GET", "/__test/certificate");
    ASSERT_TRUE(cert) << cert.error();
    plugin_write_text(ca_.path() / "ca.pem", (*cert)["certificate_pem"].get<std::string>());
    // The slash at the end is stripped by the registration from its own copy of the settings.
    settings_.download_base = server_->url() + "/";
    settings_.ca_file = ca_.path() / "ca.pem";
    build();
    uproject_ = project_.path() / "Game.uproject";
    // The command is given the association as an argument, so this text does not decide the
    // version; other tests write just "{}".
    plugin_write_text(uproject_, "{\"EngineAssociation\": \"5.4\"}");
  }

  // Registers the command afresh with the current settings_ and replaces the dispatcher. Changes
  // to settings_ after this have no effect on the existing dispatcher.
  void build() {
    CommandTable table;
    register_plugin_updater_commands(table, settings_);
    dispatcher_ =
        std::make_unique<Dispatcher>(std::move(table), CommandContext{state_, nullptr, &runtime_});
  }

  // Turns the asynchronous dispatch into a plain call: the reply callback fulfils the promise and
  // get() blocks the test thread until then, with no time limit. The callback shares ownership of
  // the promise and may fulfil it once; a second set_value would throw.
  IpcReply call(const ManifestJson& args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    std::future<IpcReply> answer = promise->get_future();
    dispatcher_->dispatch(
        IpcCall{"ensure_ue_plugin", args.dump(),
                ReplyHandle([promise](IpcReply r) { promise->set_value(std::move(r)); })});
    return answer.get();
  }
  ManifestJson ensure(bool apply, std::string association = "5.4", std::string engine = "") {
    return ensure_at(uproject_, apply, std::move(association), std::move(engine));
  }
  ManifestJson ensure_at(const fs::path& uproject, bool apply, std::string association = "5.4",
                         std::string engine = "") {
    // These keys have to match the argument names given at registration.
    IpcReply reply = call({{"uprojectPath", uproject.string()},
                           {"enginePath", engine},
                           {"engineAssociation", association},
                           {"apply", apply}});
    ManifestJson body = ManifestJson::parse(reply.body);
    // The success flag lies outside the reply body. Folding it in lets one comparison with
    // outcome() check the flag together with every field.
    body["ok"] = reply.ok;
    return body;
  }

  // The server gives out the files of served_ under this path, so a name written there can be
  // fetched at once.
  std::string url(const std::string& name) const {
    return server_->url() + "/downloads/plugin-ue/" + name;
  }
  // Serves an archive; answers its digest.
  std::string serve_zip(const std::string& name, const std::string& bytes) {
    plugin_write_text(served_.path() / name, bytes);
    return common::sha256_hex(bytes);
  }
  // The size of 1 is not the archive's real size, and installs still succeed with it, so these
  // tests do not depend on that field being right.
  static ManifestJson build_entry(const std::string& ue, const std::string& platform,
                                  const std::string& url, const std::string& sha) {
    return {{"ue_version", ue}, {"platform", platform}, {"zip", "Quarvane.zip"},
            {"url", url},       {"sha256", sha},        {"size", 1}};
  }
  void serve_manifest(const std::string& version, const ManifestJson& builds) {
    // Overwrites the manifest in place, so the next call sees the new one without a server
    // restart.
    plugin_write_text(
        served_.path() / "latest.json",
        ManifestJson{{"plugin_version", version}, {"notes", "n"}, {"builds", builds}}.dump());
  }
  // The usual manifest: version 1.1 for UE 5.4 Win64; answers the digest.
  std::string serve_release(const std::string& version = "1.1") {
    // The digest comes from the very bytes served, so the manifest and the archive agree.
    std::string sha = serve_zip("q.zip", make_plugin_zip(plugin_entries(version)));
    serve_manifest(version, ManifestJson::array({build_entry("5.4", "Win64", url("q.zip"), sha)}));
    return sha;
  }

  // The paths of plugin requests the server has seen.
  std::vector<std::string> plugin_requests() {
    std::vector<std::string> out;
    auto log = server_->requests();
    // ASSERT cannot be used in a function that returns a value. EXPECT records the failure first,
    // so a test that hopes for an empty list still fails when the log could not be read.
    EXPECT_TRUE(log) << log.error();
    if (!log)
      return out;
    for (const ManifestJson& r : *log)
      out.push_back(r["path"].get<std::string>());
    return out;
  }

  // Builds the JSON that ensure_at returns for a normal outcome. The version is a JSON value so
  // that nullptr can express the null sent with needs_engine_path.
  static ManifestJson outcome(std::string action, std::string ue, ManifestJson version,
                              std::string message, bool ok = true) {
    return {{"action", action},
            {"ue_version", ue},
            {"plugin_version", version},
            {"message", message},
            {"ok", ok}};
  }

  // Members are destroyed in reverse order: the dispatcher goes before the runtime it points to,
  // and the server stops before its served folder is removed.
  Runtime runtime_{2, 2};
  SharedAppState state_ = make_shared_state(AppState::from_config(AppConfig::defaults()));
  quarvane::testing::TempDir served_;
  quarvane::testing::TempDir ca_;
  quarvane::testing::TempDir project_;
  fs::path uproject_;
  PluginUpdaterSettings settings_;
  std::unique_ptr<test_server::TestServerProcess> server_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(PluginCommandTest, InstallsIntoAProjectWithoutThePluginAndWritesTheMarker) {
  std::string sha = serve_release();
  // A project without the plugin is installed into even though apply is false.
  EXPECT_EQ(ensure(false),
            outcome("installed", "5.4", "1.1", "Installed Quarvane plugin 1.1 for UE 5.4."));
  // Compares the whole tree, so a leftover file in the plugin folder would fail the test as surely
  // as a missing one.
  EXPECT_EQ(plugin_tree(plugin_dir(project_.path())),
            plus_marker(std::set<std::string>{"Binaries/", "Binaries/Win64/",
                                              "Binaries/Win64/UnrealEditor-Quarvane.dll",
                                              "Quarvane.uplugin"}));
  std::optional<InstalledMarker> marker = read_installed_marker(project_.path());
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->plugin_version, "1.1");
  EXPECT_EQ(marker->ue_version, "5.4");
  EXPECT_EQ(marker->sha256, sha);
  ASSERT_FALSE(marker->installed_at.empty());
  // The install time is stored as text and must consist of decimal digits alone.
  EXPECT_EQ(marker->installed_at.find_first_not_of("0123456789"), std::string::npos);
  // No token or other header of ours goes to the download endpoint.
  auto log = server_->requests();
  ASSERT_TRUE(log);
  for (const ManifestJson& r : *log)
    EXPECT_FALSE(r["headers"].contains("authorization")) << r.dump();
  // The marker written by the first call is what makes the second one answer up_to_date.
  EXPECT_EQ(ensure(false),
            outcome("up_to_date", "5.4", "1.1", "Quarvane plugin 1.1 is up to date for UE 5.4."));
}

TEST_F(PluginCommandTest, MarkerRulesDecideWhatHappens) {
  std::string sha = serve_release("1.1");
  // The same digest in capitals, to show that letter case alone does not make a build count as
  // new.
  std::string upper = sha;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string update_text =
      "A newer Quarvane plugin (1.1) is available for UE 5.4. Click to install (close Unreal "
      "first).";
  const std::string engine_text =
      "A Quarvane plugin build for the new UE version (1.1) is available for UE 5.4. Click to "
      "install (close Unreal first).";
  // One row describes the plugin folder before the call, the apply flag, and the expected answer.
  // When marker is empty, marker_text can still put an unreadable marker file in place, which is
  // different from having no file.
  struct Case {
    std::string name;
    std::optional<InstalledMarker> marker;
    bool descriptor;  // Quarvane.uplugin present before the call
    bool apply;
    std::string action;
    std::string message;
    std::string marker_text = "";  // written as the marker file when there is no marker
  };
  // Versions are tested for equality, so 9.0 is replaced by 1.1. A missing descriptor outweighs
  // the marker and leads to an install without apply, whatever version or engine the marker names.
  // With a descriptor, no marker file means a user's copy that is just reported, while a damaged
  // marker file leads to an install.
  const Case cases[] = {
      {"same build, digest in other case", InstalledMarker{"1.1", "5.4", upper, "1"}, true, false,
       "up_to_date", "Quarvane plugin 1.1 is up to date for UE 5.4."},
      {"digest with a trailing space", InstalledMarker{"1.1", "5.4", sha + " ", "1"}, true, false,
       "update_available", update_text},
      {"digest with a trailing space, applied", InstalledMarker{"1.1", "5.4", sha + " ", "1"}, true,
       true, "updated", "Updated Quarvane plugin 1.1 for UE 5.4."},
      {"older version", InstalledMarker{"1.0", "5.4", sha, "1"}, true, false, "update_available",
       update_text},
      {"a higher version is also replaced", InstalledMarker{"9.0", "5.4", sha, "1"}, true, true,
       "updated", "Updated Quarvane plugin 1.1 for UE 5.4."},
      {"other engine", InstalledMarker{"1.1", "5.3", sha, "1"}, true, false, "upgrade_ue_available",
       engine_text},
      {"other engine, applied", InstalledMarker{"1.1", "5.3", sha, "1"}, true, true, "upgraded_ue",
       "Reinstalled (new UE version) Quarvane plugin 1.1 for UE 5.4."},
      {"up to date but the descriptor is gone", InstalledMarker{"1.1", "5.4", sha, "1"}, false,
       false, "installed", "Installed Quarvane plugin 1.1 for UE 5.4."},
      {"a user's copy without marker is kept", std::nullopt, true, false, "update_available",
       update_text},
      {"a user's copy without marker, applied", std::nullopt, true, true, "installed",
       "Installed Quarvane plugin 1.1 for UE 5.4."},
      {"a marker without its digest is no marker", std::nullopt, true, false, "installed",
       "Installed Quarvane plugin 1.1 for UE 5.4.",
       R"({"plugin_version":"1.0","ue_version":"5.4","installed_at":"1"})"},
      {"a marker that is no JSON is no marker", std::nullopt, true, false, "installed",
       "Installed Quarvane plugin 1.1 for UE 5.4.", "{\"plugin_version\":"},
      {"an older plugin without its descriptor", InstalledMarker{"1.0", "5.4", sha, "1"}, false,
       false, "installed", "Installed Quarvane plugin 1.1 for UE 5.4."},
      {"another engine's plugin without its descriptor", InstalledMarker{"1.1", "5.3", sha, "1"},
       false, false, "installed", "Installed Quarvane plugin 1.1 for UE 5.4."},
      {"a folder without descriptor or marker", std::nullopt, false, false, "installed",
       "Installed Quarvane plugin 1.1 for UE 5.4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh project, so no plugin or marker carries over from the row before.
    quarvane::testing::TempDir project;
    fs::path uproject = project.path() / "Game.uproject";
    plugin_write_text(uproject, "{}");
    // This file is not in the archive. It shows whether the folder was replaced as a whole or left
    // alone.
    plugin_write_text(plugin_dir(project.path()) / "Binaries/user.dll", "user");
    if (c.descriptor)
      plugin_write_text(plugin_dir(project.path()) / "Quarvane.uplugin", "before");
    if (c.marker) {
      // ASSERT leaves the whole test, so one failed setup ends the remaining rows too.
      ASSERT_TRUE(write_installed_marker(project.path(), *c.marker));
    } else if (!c.marker_text.empty()) {
      plugin_write_text(installed_marker_path(project.path()), c.marker_text);
    }
    // Taken after the descriptor and marker are written, so it is the exact state a mere report
    // must preserve.
    const std::set<std::string> before = plugin_tree(plugin_dir(project.path()));
    // Clears earlier rows' downloads from the log, so the count below belongs to this row alone.
    ASSERT_TRUE(server_->clear_requests());

    EXPECT_EQ(ensure_at(uproject, c.apply), outcome(c.action, "5.4", "1.1", c.message));
    bool changed = c.action == "installed" || c.action == "updated" || c.action == "upgraded_ue";
    std::vector<std::string> requests = plugin_requests();
    // A report must not fetch the archive and an install fetches it exactly once. The path is
    // counted because the manifest request is in the log as well.
    EXPECT_EQ(std::ranges::count(requests, "/downloads/plugin-ue/q.zip"), changed ? 1 : 0);
    if (changed) {
      EXPECT_EQ(plugin_read_text(plugin_dir(project.path()) / "Quarvane.uplugin"),
                "{\"VersionName\": \"1.1\"}");
      // An install replaces the folder instead of merging into it, so the extra file is gone.
      EXPECT_FALSE(fs::exists(plugin_dir(project.path()) / "Binaries/user.dll"));
      std::optional<InstalledMarker> marker = read_installed_marker(project.path());
      ASSERT_TRUE(marker);
      EXPECT_EQ(marker->sha256, sha);
    } else {
      EXPECT_EQ(plugin_tree(plugin_dir(project.path())), before);
      // Rows with a damaged marker all end in an install, so an empty c.marker here means the
      // user's copy, which must not gain a marker.
      EXPECT_EQ(read_installed_marker(project.path()), c.marker);
    }
  }
}

TEST_F(PluginCommandTest, NoEngineVersionAsksForTheEngineWithoutARequest) {
  // The blanks around the GUID must not change the wording: it is still reported as a source-built
  // engine.
  EXPECT_EQ(ensure(false, " {4A2B-11} ", ""),
            outcome("needs_engine_path", "", nullptr,
                    "The project uses a source-built engine (GUID EngineAssociation): locate your "
                    "Unreal Engine installation so the matching plugin version can be installed."));
  // An engine path of one blank counts as no path, and apply does not get past the missing
  // version.
  EXPECT_EQ(ensure(true, "", " "),
            outcome("needs_engine_path", "", nullptr,
                    "The project's Unreal Engine version is unknown (no EngineAssociation): locate "
                    "your Unreal Engine installation so the matching plugin version can be "
                    "installed."));
  // The engine version is settled before the manifest is fetched, so the server must have seen
  // nothing.
  EXPECT_TRUE(plugin_requests().empty());
  EXPECT_FALSE(fs::exists(project_.path() / "Plugins"));
}

TEST_F(PluginCommandTest, ManifestFormsAndBuildChoice) {
  std::string sha = serve_zip("q.zip", make_plugin_zip(plugin_entries("2")));
  ManifestJson first = build_entry("5.4", "Win64", url("q.zip"), sha);
  // This URL has no file behind it. If the second matching build were chosen, the download would
  // fail, so a successful install shows that the first one was taken.
  ManifestJson second = build_entry("5.4", "Win64", url("missing.zip"), sha);
  ManifestJson lower = build_entry("5.4", "win64", url("q.zip"), sha);
  const std::string unavailable = "No Quarvane plugin build published for UE 5.4 (Win64) yet.";
  struct Case {
    std::string name;
    std::string text;
    ManifestJson expected;
  };
  // The fourth row lists lower, first and second in that order: the lower-case platform is skipped
  // and first is used. The array form gives the fields by position: version, notes and builds, and
  // within a build the engine, platform, zip name, URL, digest and size.
  const Case cases[] = {
      {"no notes and no builds", R"({"plugin_version": "2"})",
       outcome("unavailable", "5.4", "2", unavailable)},
      {"lower-case platform is not taken",
       ManifestJson{{"plugin_version", "2"}, {"builds", ManifestJson::array({lower})}}.dump(),
       outcome("unavailable", "5.4", "2", unavailable)},
      {"another engine only",
       ManifestJson{
           {"plugin_version", "2"},
           {"builds", ManifestJson::array({build_entry("5.3", "Win64", url("q.zip"), sha)})}}
           .dump(),
       outcome("unavailable", "5.4", "2", unavailable)},
      {"the first matching build is taken, after a byte-order mark",
       "\xEF\xBB\xBF" + ManifestJson{{"plugin_version", "2"},
                                     {"builds", ManifestJson::array({lower, first, second})}}
                            .dump(),
       outcome("installed", "5.4", "2", "Installed Quarvane plugin 2 for UE 5.4.")},
      {"the array form",
       ManifestJson::array({"2", "",
                            ManifestJson::array({ManifestJson::array(
                                {"5.4", "Win64", "z", url("q.zip"), sha, 0})})})
           .dump(),
       outcome("installed", "5.4", "2", "Installed Quarvane plugin 2 for UE 5.4.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project per row, since an earlier install would turn a later one into up_to_date.
    quarvane::testing::TempDir project;
    plugin_write_text(project.path() / "G.uproject", "{}");
    plugin_write_text(served_.path() / "latest.json", c.text);
    // The project file holds no association; the version 5.4 comes from ensure_at's default
    // argument.
    EXPECT_EQ(ensure_at(project.path() / "G.uproject", false), c.expected);
  }
}

TEST_F(PluginCommandTest, FailuresLeaveTheProjectAsItWas) {
  std::string good = make_plugin_zip(plugin_entries());
  std::string sha = serve_zip("q.zip", good);
  std::string http_url = url("q.zip");
  // Swaps the first five characters, "https", for "http" and keeps the host, port and path.
  http_url.replace(0, 5, "http");
  // A file named with .location makes the server answer the name before that suffix with a
  // redirect to the URL inside.
  plugin_write_text(served_.path() / "to-http.zip.location", http_url);
  plugin_write_text(served_.path() / "to-https.zip.location", url("q.zip"));
  // The limits default to 1 MiB for the manifest and 512 MiB for the archive. A row lowers one of
  // them to reach the size error, and a limit of 64 bytes is always exceeded because the digest
  // alone has 64 characters.
  struct Case {
    std::string name;
    std::string manifest;  // empty: none served
    std::size_t max_manifest = 1 << 20;
    std::size_t max_archive = 512u << 20;
    std::string code;
    std::string error;  // the display text, or its start when `prefix`
    bool prefix = false;
  };
  auto manifest_with = [&](const std::string& u, const std::string& s) {
    return ManifestJson{{"plugin_version", "1"},
                        {"builds", ManifestJson::array({build_entry("5.4", "Win64", u, s)})}}
        .dump();
  };
  // As long as a real SHA-256 in hex, so the row gets as far as comparing digests and fails there.
  const std::string bad_sha(64, '0');
  const Case cases[] = {
      {"manifest missing", "", 1 << 20, 512u << 20, "SERVER_ERROR",
       "Server error: plugin manifest HTTP 404 Not Found"},
      {"manifest not JSON", "{\"plugin_version\": ", 1 << 20, 512u << 20, "INVALID_RESPONSE",
       "Invalid response: parse plugin manifest: ", true},
      {"manifest without plugin_version", R"({"builds": []})", 1 << 20, 512u << 20,
       "INVALID_RESPONSE",
       "Invalid response: parse plugin manifest: missing field `plugin_version`", true},
      {"manifest over its limit", manifest_with(url("q.zip"), sha), 64, 512u << 20, "NETWORK_ERROR",
       "Network error: read plugin manifest body: the manifest is larger than 64 bytes"},
      {"archive missing", manifest_with(url("gone.zip"), sha), 1 << 20, 512u << 20, "SERVER_ERROR",
       "Server error: plugin zip HTTP 404 Not Found"},
      {"digest mismatch", manifest_with(url("q.zip"), bad_sha), 1 << 20, 512u << 20,
       "INVALID_RESPONSE",
       "Invalid response: plugin zip SHA-256 mismatch (expected " + bad_sha + ", got " + sha + ")"},
      {"archive over its limit", manifest_with(url("q.zip"), sha), 1 << 20, 100, "NETWORK_ERROR",
       "Network error: read plugin zip body: the archive is larger than 100 bytes"},
      {"archive over plain http", manifest_with(http_url, sha), 1 << 20, 512u << 20,
       "NETWORK_ERROR", "Network error: download plugin zip: ", true},
      {"a redirect to plain http", manifest_with(url("to-http.zip"), sha), 1 << 20, 512u << 20,
       "NETWORK_ERROR", "Network error: download plugin zip: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes the previous row's manifest so that an empty one really gives a 404. The error code
    // absorbs the case where no file exists yet.
    fs::remove(served_.path() / "latest.json", ec);
    if (!c.manifest.empty())
      plugin_write_text(served_.path() / "latest.json", c.manifest);
    settings_.max_manifest_bytes = c.max_manifest;
    settings_.max_archive_bytes = c.max_archive;
    // The limits are copied at registration, so the new ones take effect through a new dispatcher.
    build();
    ManifestJson got = ensure(false);
    EXPECT_FALSE(got["ok"].get<bool>());
    EXPECT_EQ(got["code"], c.code);
    std::string error = got["error"].get<std::string>();
    // The end of these messages is detail from a lower layer, so just the start is compared.
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The rows share one project, so anything a failed call left behind would show here and in the
    // rows after it.
    EXPECT_FALSE(fs::exists(project_.path() / "Plugins"));
  }
  // A redirect that stays on https is followed.
  std::error_code ec;
  fs::remove(served_.path() / "latest.json", ec);
  plugin_write_text(served_.path() / "latest.json", manifest_with(url("to-https.zip"), sha));
  settings_.max_manifest_bytes = 1 << 20;
  settings_.max_archive_bytes = 512u << 20;
  build();
  // The same project that went through the failures can still be installed into.
  EXPECT_EQ(ensure(false)["action"], "installed");
}

TEST_F(PluginCommandTest, DigestWrittenInCapitalsWithSpacesIsAccepted) {
  std::string sha = serve_zip("q.zip", make_plugin_zip(plugin_entries()));
  std::string shouted = sha;
  for (char& c : shouted)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest has two blanks before it and a tab after it, and is in capitals, yet must match the
  // archive's lower-case hash.
  serve_manifest(
      "1", ManifestJson::array({build_entry("5.4", "Win64", url("q.zip"), "  " + shouted + "\t")}));
  // Success shows that the archive check ignores letter case and surrounding blanks, unlike
  // same_digest, which ignores letter case alone.
  EXPECT_EQ(ensure(false)["action"], "installed");
  // The marker keeps the digest as the manifest wrote it.
  EXPECT_EQ(read_installed_marker(project_.path())->sha256, "  " + shouted + "\t");
}

TEST_F(PluginCommandTest, PluginInUseAnswersNeedsUeClosedAndKeepsTheOldPlugin) {
  serve_release("2.0");
  plugin_write_text(plugin_dir(project_.path()) / "Quarvane.uplugin", "old");
  // An older version for the same engine, so with apply the call goes on to the install step
  // instead of answering up_to_date.
  ASSERT_TRUE(write_installed_marker(project_.path(), {"1.0", "5.4", "aa", "1"}));
  const fs::path target = plugin_dir(project_.path());
  // Fails just the move of the current plugin folder, as when the editor holds its files open, and
  // passes other renames to the real call. target is captured by value because settings_ outlives
  // this test body.
  settings_.install.rename = [target](const fs::path& from, const fs::path& to) {
    if (from == target)
      return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  build();
  // The busy folder is reported as an outcome with ok true, not as a command error, and the
  // system's own error text is at the end of the message.
  EXPECT_EQ(ensure(true),
            outcome("needs_ue_closed", "5.4", "2.0",
                    "Could not install the plugin (close Unreal Editor and retry). File error: "
                    "could not replace the current plugin (is Unreal open?): " +
                        std::make_error_code(std::errc::device_or_resource_busy).message()));
  EXPECT_EQ(plugin_read_text(target / "Quarvane.uplugin"), "old");
  // The marker is written after a successful install, so it must still describe the old plugin.
  EXPECT_EQ(read_installed_marker(project_.path()), (InstalledMarker{"1.0", "5.4", "aa", "1"}));
}

TEST_F(PluginCommandTest, UprojectPathMustNameAnExistingProjectFile) {
  serve_release();
  plugin_write_text(project_.path() / "notes.txt", "x");
  // A folder with the right extension shows that the name is not enough: the path must lead to a
  // regular file.
  fs::create_directories(project_.path() / "Folder.uproject");
  struct Case {
    std::string path;
    std::string error;
  };
  // An empty path and "/" fail for having no parent folder. The other three have one and fail
  // because the file is missing, has another extension or is a folder.
  const Case cases[] = {
      {"", "Invalid path: uproject has no parent dir: "},
      {"/", "Invalid path: uproject has no parent dir: /"},
      {(project_.path() / "Missing.uproject").string(),
       "Invalid path: not an existing .uproject file: " +
           (project_.path() / "Missing.uproject").string()},
      {(project_.path() / "notes.txt").string(),
       "Invalid path: not an existing .uproject file: " + (project_.path() / "notes.txt").string()},
      {(project_.path() / "Folder.uproject").string(),
       "Invalid path: not an existing .uproject file: " +
           (project_.path() / "Folder.uproject").string()},
  };
  for (const Case& c : cases) {
    ManifestJson got = ensure_at(c.path, false);
    EXPECT_EQ(got["code"], "INVALID_PATH") << c.path;
    EXPECT_EQ(got["error"], c.error);
  }
  // A release is being served, so an empty log shows that the path is checked before any request.
  EXPECT_TRUE(plugin_requests().empty());
  EXPECT_FALSE(fs::exists(project_.path() / "Plugins"));
}

TEST_F(PluginCommandTest, ArgumentsAreAllRequired) {
  // Leaves out apply. The call must be refused instead of running with a default of false, and the
  // error has to name the missing argument.
  IpcReply reply = call(
      {{"uprojectPath", uproject_.string()}, {"enginePath", ""}, {"engineAssociation", "5.4"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("apply"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace quarvane::desktop
