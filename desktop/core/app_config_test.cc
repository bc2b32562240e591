/*
 * Checks how the desktop settings are parsed, written and divided between config.toml and the
 * per-account files. The parser tests work on strings alone. The file tests place or save files in
 * a temporary folder, load them through the functions that take a folder, and compare settings,
 * file names and raw text. They fix which file wins for a key, when a file is moved aside and that
 * a refused save leaves the old contents. The first and the last test cover server names and the
 * in-memory list of accounts.
 */
#include "desktop/core/app_config.h"
#include "desktop/core/app_config_toml.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A failed read gives `<missing>` and does not stop the test. That text is not valid TOML, so
// parsing it fails as well, and a comparison shows it in its message.
std::string read_text(const std::filesystem::path& p) {
  return common::read_file(p).value_or("<missing>");
}

// Binary mode writes the bytes unchanged, which the comparisons of raw text rely on. The stream is
// a temporary, so the file is closed before the function returns.
void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The id and path follow from the workspace id, so records for different workspaces differ: `w1`
// gives `r-w1` and `/work/w1`.
Repository repo(std::string ws, std::string server = "https://vault:9443") {
  Repository r;
  r.workspace_id = std::move(ws);
  // Reads the member and not `ws`, which has been moved from.
  r.id = "r-" + r.workspace_id;
  r.name = "Game";
  r.server_url = std::move(server);
  r.local_path = "/work/" + r.workspace_id;
  return r;
}

// The scheme and the path go, letters become lower case, and characters unfit for the name turn
// into "_" one by one. `[::1]:80` shows it: `[`, `:` and `:` give three, then `1`, then `]` and
// `:` give two, then `80`. An empty host gives a single "_".
TEST(NormalizeServerUrlTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Build-Server:8443/api/x", "build-server_8443"},
      {"Build-Server", "build-server"},
      {"  http://Vault  ", "vault"},
      {"   ", "_"},
      {"https://", "_"},
      {"https://[::1]:80/", "___1__80"},
      {"user@host.example", "user_host.example"},
      {"https://h\xC3\xA9st", "h_st"},  // one "_" per non-ASCII character
  };
  for (auto [in, out] : cases)
    EXPECT_EQ(normalize_server_url(in), out) << in;
  // Only the server half of the key is normalised; `Alice` keeps its capital letter.
  EXPECT_EQ(account_key("https://Build-Server:8443", "Alice"), "build-server_8443|Alice");
}

// `last_synced` is read from any RFC 3339 form and written back in UTC with "Z".
TEST(ParseAppConfigTest, LastSyncedIsKeptInUtc) {
  // Holds the keys a workspace record must have and ends after `last_synced = `, so each case only
  // appends its quoted value. A failure then comes from the date alone.
  const std::string repository =
      "[[recent_repositories]]\nid = \"1\"\nname = \"n\"\nserver_url = \"s\"\n"
      "local_path = \"p\"\nlast_synced = ";
  // 12:30 at two hours ahead of UTC is 10:30 UTC. A space for the "T" and a small "z" are
  // accepted, and the fraction is kept. The leap second 23:59:60 becomes the next full second,
  // which here falls in the next year.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T12:30:00+02:00", "2025-03-01T10:30:00Z"},
      {"2025-03-01 10:30:00.250z", "2025-03-01T10:30:00.250Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  for (auto [text, written] : cases) {
    auto config = parse_app_config(repository + "\"" + text + "\"");
    ASSERT_TRUE(config) << text << ": " << config.error();
    ASSERT_EQ(config->recent_repositories.size(), 1u);
    auto text_written = write_app_config(*config);
    ASSERT_TRUE(text_written) << text << ": " << text_written.error();
    EXPECT_THAT(*text_written, HasSubstr("last_synced = \"" + std::string(written) + "\"")) << text;
  }
  // The first names a day that does not exist and the second has no time of day; the third is well
  // formed but refused all the same.
  for (const char* bad : {"2025-02-30T00:00:00Z", "2025-03-01", "9999-03-01T10:30:00Z"})
    EXPECT_FALSE(parse_app_config(repository + "\"" + bad + "\"")) << bad;
}

// An empty text is a valid TOML document without keys, so the defaults come back untouched.
TEST(ParseAppConfigTest, AbsentKeysTakeTheirDefaults) {
  auto config = parse_app_config("");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->theme, "dark");
  EXPECT_EQ(config->parallel_uploads, 16u);
  EXPECT_FALSE(config->default_repos_path.empty());
  EXPECT_THAT(config->default_repos_path, HasSubstr("Quarvane"));
}

// One bad entry refuses the whole text. The numbers lie just outside their ranges: 4294967296 is
// one more than a u32 holds, 2147483648 one more than an i32. A repeated `theme` already fails in
// the TOML parser, while a missing `local_path` or `username` is found by the decoders.
TEST(ParseAppConfigTest, InvalidTextsFailWhole) {
  for (const char* text : {
           "parallel_uploads = -1",
           "parallel_uploads = 4294967296",
           "theme = 3",
           "theme = \"a\"\ntheme = \"b\"",
           "[[recent_repositories]]\nid = \"1\"\nname = \"n\"\nserver_url = \"s\"",  // no
                                                                                     // local_path
           "[[recent_repositories]]\nid = \"1\"\nname = \"n\"\nserver_url = \"s\"\nlocal_path = "
           "\"p\"\n"
           "last_synced = \"soon\"",
           "[[recent_repositories]]\nid = \"1\"\nname = \"n\"\nserver_url = \"s\"\nlocal_path = "
           "\"p\"\n"
           "last_synced_revision = 2147483648",
           "[[accounts]]\nusername = \"a\"",
           "not toml at all [",
       }) {
    EXPECT_FALSE(parse_app_config(text)) << text;
  }
}

TEST(ParseAppConfigTest, WriterOutputReadsBackEqual) {
  // `auth_token` and `auth_username` must stay unset here: the writer leaves them out, so the
  // comparison at the end would fail.
  AppConfig c = AppConfig::defaults();
  c.default_server_url = "https://vault:9443";
  c.default_username = "bob";
  // The quotes and the line break need escapes in a TOML string, so the writer's escaping is
  // tested along with the parser.
  c.theme = "light \"quoted\"\n";
  c.show_hidden_files = true;
  // The largest value a u32 holds; together with the negative revision below it covers integers
  // near the edge and below zero.
  c.auto_sync_interval = 4294967295u;
  c.recent_repositories = {repo("w1"), repo("w2")};
  c.recent_repositories[0].last_synced = *common::parse_rfc3339("2025-01-02T03:04:05Z");
  c.recent_repositories[0].last_synced_revision = -3;
  c.open_tab_ids = {"w1"};
  c.active_tab_id = "w1";
  c.pinned_fingerprints = {{"vault:9443", "aa:bb"}};
  c.accounts = {{"https://vault:9443", "bob", "Bob", false}};
  c.global_open_tabs = {{"w1", "vault_9443|bob"}};
  c.global_active_tab = "w1";
  c.active_account = "vault_9443|bob";
  auto back = parse_app_config(*write_app_config(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

class ConfigFilesTest : public ::testing::Test {
 protected:
  // A folder inside the temporary one, so that a save has something to create, and a file written
  // outside the configuration folder can still be found under `tmp_`.
  std::filesystem::path dir() const { return tmp_.path() / "config"; }
  testing::TempDir tmp_;
};

TEST_F(ConfigFilesTest, AnEmptyFolderGivesTheDefaultsAndTheFirstSaveCreatesIt) {
  auto config = load_config_at_startup_in(dir());
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, AppConfig::defaults());
  ASSERT_TRUE(save_app_config_in(dir(), *config));
  EXPECT_TRUE(std::filesystem::exists(dir() / "config.toml"));
  // The defaults have no user name, so the save ends after config.toml. A temporary file left
  // behind would be counted too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}),
            1);  // no per-account file
}

TEST_F(ConfigFilesTest, SaveSplitsSharedAndPerAccountKeys) {
  AppConfig c = AppConfig::defaults();
  c.default_server_url = "https://Build-Server:9443/";
  c.default_username = "bob";
  c.theme = "light";
  c.recent_repositories = {repo("w1")};
  ASSERT_TRUE(save_app_config_in(dir(), c));
  // The two files are parsed one by one, because a load would merge them and hide which file held
  // a key.
  auto shared = parse_app_config(read_text(dir() / "config.toml"));
  auto account = parse_app_config(read_text(dir() / "config_build-server_9443_bob.toml"));
  ASSERT_TRUE(shared && account);
  EXPECT_EQ(shared->theme, "dark");
  EXPECT_TRUE(shared->recent_repositories.empty());
  EXPECT_EQ(shared->default_username, "bob");
  EXPECT_EQ(account->theme, "light");
  EXPECT_EQ(account->recent_repositories.size(), 1u);

  // Closes the circle: the startup load takes the server and user from config.toml and must arrive
  // at the file name the save used.
  auto loaded = load_config_at_startup_in(dir());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->theme, "light");
  EXPECT_EQ(loaded->recent_repositories, c.recent_repositories);
}

TEST_F(ConfigFilesTest, CredentialsAreReadButNeverWritten) {
  std::filesystem::create_directories(dir());
  write_text(dir() / "config.toml",
             "auth_token = \"secret\"\nauth_username = \"bob\"\ndefault_username = \"bob\"\n");
  auto config = load_config_at_startup_in(dir());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->auth_token, "secret");
  EXPECT_EQ(config->auth_username, "bob");
  ASSERT_TRUE(save_app_config_in(dir(), *config));
  // The user name is set and the server is empty, so the save wrote both config.toml and
  // config_bob.toml. The search for the common prefix `auth_` covers both credential keys in each
  // file.
  for (const auto& entry : std::filesystem::directory_iterator(dir())) {
    EXPECT_THAT(read_text(entry.path()), Not(HasSubstr("auth_"))) << entry.path();
  }
}

// `AppConfig` has no place for the unknown key or the `[other]` table, so they cannot survive a
// save. The text is valid all the same, so the file is replaced and not moved aside.
TEST_F(ConfigFilesTest, UnknownKeysAreSkippedAndDroppedAtTheNextSave) {
  std::filesystem::create_directories(dir());
  write_text(dir() / "config.toml", "theme = \"x\"\nsome_future_key = [1, 2]\n[other]\na = 1\n");
  auto config = load_config_at_startup_in(dir());
  ASSERT_TRUE(config);
  ASSERT_TRUE(save_app_config_in(dir(), *config));
  EXPECT_THAT(read_text(dir() / "config.toml"), Not(HasSubstr("some_future_key")));
}

TEST_F(ConfigFilesTest, AnInvalidConfigIsMovedAsideNotOverwritten) {
  std::filesystem::create_directories(dir());
  // The second line is legal TOML but out of range for a u32, so the good first line is lost with
  // it and the load gives the defaults.
  const std::string original = "default_username = \"bob\"\nparallel_uploads = -1\n";
  write_text(dir() / "config.toml", original);
  auto config = load_config_at_startup_in(dir());
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, AppConfig::defaults());
  ASSERT_TRUE(save_app_config_in(dir(), *config));
  EXPECT_EQ(read_text(dir() / "config.toml.invalid"), original);
  EXPECT_TRUE(parse_app_config(read_text(dir() / "config.toml")));
  // A second bad file does not replace the first one kept aside.
  write_text(dir() / "config.toml", "[broken");
  ASSERT_TRUE(save_app_config_in(dir(), *config));
  EXPECT_EQ(read_text(dir() / "config.toml.invalid"), original);
  EXPECT_EQ(read_text(dir() / "config.toml.invalid.1"), "[broken");
}

// With an empty server the save picks config_bob.toml, sees that it does not parse, renames it and
// writes a new one. The load after it reads the new file.
TEST_F(ConfigFilesTest, AnInvalidPerAccountFileIsIgnoredThenMovedAside) {
  std::filesystem::create_directories(dir());
  write_text(dir() / "config_bob.toml", "theme = [");
  AppConfig c = AppConfig::defaults();
  c.default_username = "bob";
  ASSERT_TRUE(save_app_config_in(dir(), c));
  auto loaded = load_app_config_in(dir(), "", "bob");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(read_text(dir() / "config_bob.toml.invalid"), "theme = [");
}

TEST_F(ConfigFilesTest, AnUnreadableConfigFailsTheLoadAndIsNotReplaced) {
  // A folder in its place: present, yet unreadable as a file, even for root.
  std::filesystem::create_directories(dir() / "config.toml");
  // The last line of the test looks for this file, to see that the folder and its contents are
  // still in place.
  write_text(dir() / "config.toml" / "keep", "mine");
  auto config = load_config_at_startup_in(dir());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), CommandError::Kind::kFileError);
  // Stops in `guard_existing`, before anything is written, because the path exists but cannot be
  // read.
  auto saved = save_app_config_in(dir(), AppConfig::defaults());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), CommandError::Kind::kFileError);
  EXPECT_EQ(read_text(dir() / "config.toml" / "keep"), "mine");
}

// `vault` stands in both files with different values and `other` in one, so the result tells a
// merge by host from a replaced map.
TEST_F(ConfigFilesTest, PinsOfTheSharedFileWinOverThePerAccountFile) {
  std::filesystem::create_directories(dir());
  write_text(dir() / "config.toml",
             "default_server_url = \"https://vault\"\ndefault_username = \"bob\"\n"
             "[pinned_fingerprints]\nvault = \"shared\"\n");
  write_text(dir() / "config_vault_bob.toml",
             "theme = \"light\"\ndefault_username = \"ignored\"\n"
             "[pinned_fingerprints]\nvault = \"account\"\nother = \"only-here\"\n");
  auto config = load_config_at_startup_in(dir());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->theme, "light");
  EXPECT_EQ(config->default_username, "bob");  // shared keys come from config.toml
  EXPECT_EQ(config->pinned_fingerprints.at("vault"), "shared");
  EXPECT_EQ(config->pinned_fingerprints.at("other"), "only-here");
}

TEST_F(ConfigFilesTest, AccountViewFromAUserFileKeepsOnlyThatServersWorkspaces) {
  std::filesystem::create_directories(dir());
  AppConfig bob = AppConfig::defaults();
  bob.theme = "light";
  bob.recent_repositories = {repo("a", "https://Vault/x"), repo("b", "https://other"),
                             repo("c", "vault")};
  bob.open_tab_ids = {"a", "b"};
  bob.active_tab_id = "b";
  // Written directly, because `bob` has no `default_username` set and a save would write
  // config.toml alone.
  write_text(dir() / "config_bob.toml", *write_app_config(bob));
  auto view = load_app_config_in(dir(), "https://vault", "bob");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->theme, "light");
  EXPECT_EQ(view->default_server_url, "https://vault");
  EXPECT_EQ(view->default_username, "bob");
  ASSERT_EQ(view->recent_repositories.size(), 2u);
  EXPECT_EQ(view->recent_repositories[0].workspace_id, "a");
  EXPECT_EQ(view->recent_repositories[1].workspace_id, "c");
  EXPECT_EQ(view->open_tab_ids, std::vector<std::string>{"a"});
  EXPECT_FALSE(view->active_tab_id);
}

TEST_F(ConfigFilesTest, APathThatIsNotUtf8IsRefusedAndTheFileKept) {
  AppConfig c = AppConfig::defaults();
  c.default_server_url = "https://vault";
  c.default_username = "bob";
  c.theme = "light";
  ASSERT_TRUE(save_app_config_in(dir(), c));
  const std::filesystem::path account = dir() / "config_vault_bob.toml";
  const std::string before = read_text(account);
  // Round 0 spoils the default folder, round 1 the path of one workspace; both must be refused
  // with the same message.
  for (int field = 0; field < 2; ++field) {
    AppConfig bad = c;
    bad.theme = "amber";
    if (field == 0) {
      // The hex escape ends before `t`, which is not a hex digit. In UTF-8 the byte E9 must be
      // followed by two continuation bytes, and `t` is not one.
      bad.default_repos_path = "/home/bob/Proj\xE9ts";  // Latin-1, as a folder may be named
    } else {
      bad.recent_repositories = {repo("w1")};
      bad.recent_repositories[0].local_path = "/work/\xFF";
    }
    auto saved = save_app_config_in(dir(), bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display_text(),
              "Configuration error: path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(account), before);
    auto loaded = load_app_config_in(dir(), c.default_server_url, c.default_username);
    ASSERT_TRUE(loaded);
    // Not "amber", so nothing of the refused configuration reached the file.
    EXPECT_EQ(loaded->theme, "light");
  }
}

TEST_F(ConfigFilesTest, ASaveThatCannotWriteTheAccountFileLeavesConfigTomlAsItWas) {
  AppConfig c = AppConfig::defaults();
  c.default_server_url = "https://vault";
  c.default_username = "bob";
  c.active_account = "vault|bob";
  ASSERT_TRUE(save_app_config_in(dir(), c));
  const std::string shared_before = read_text(dir() / "config.toml");
  const std::string account_before = read_text(dir() / "config_vault_bob.toml");

  AppConfig bad = c;
  // This change is valid, so the text for config.toml can be made. The bad path is not part of
  // `shared_part`, so only the account's text fails, and that has to happen before config.toml is
  // replaced.
  bad.active_account = "vault|carol";  // a key of config.toml
  bad.recent_repositories = {repo("w1")};
  bad.recent_repositories[0].local_path = "/work/\xFF";  // only in the account's file
  auto saved = save_app_config_in(dir(), bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display_text(),
            "Configuration error: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_text(dir() / "config.toml"), shared_before);
  EXPECT_EQ(read_text(dir() / "config_vault_bob.toml"), account_before);
}

TEST_F(ConfigFilesTest, AUserNameNeverNamesAnotherFolder) {
  struct Case {
    std::string server;
    std::string user;
    std::string file;
  };
  // Slashes and backslashes are written as percent codes, so `a/b` becomes `a%2Fb` and stays one
  // file name. The dots remain, since `..` without a separator is just part of a longer name.
  const Case cases[] = {
      {"https://vault", "../../outside", "config_vault_..%2F..%2Foutside.toml"},
      {"https://vault", "a/b", "config_vault_a%2Fb.toml"},
      {"", "..\\..\\outside", "config_..%5C..%5Coutside.toml"},
      {"", "bob", "config_bob.toml"},  // an ordinary name keeps its file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    AppConfig config = AppConfig::defaults();
    config.default_server_url = c.server;
    config.default_username = c.user;
    // The theme contains the user name, so a load that picked the file of another case would be
    // noticed.
    config.theme = "light " + c.user;
    ASSERT_TRUE(save_app_config_in(dir(), config));
    EXPECT_TRUE(std::filesystem::exists(dir() / c.file));
    auto view = load_app_config_in(dir(), c.server, c.user);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->theme, config.theme);
  }
  // Walks the whole temporary folder, so a file beside the configuration folder or in a subfolder
  // of it fails the check. `dir()` itself is skipped, as its parent is the temporary folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
    if (entry.path() != dir()) {
      EXPECT_EQ(entry.path().parent_path(), dir()) << entry.path();
    }
  }
}

TEST(AccountEntriesTest, UpsertAndSignOut) {
  AppConfig c;
  upsert_account_entry(c, "https://vault", "bob");
  // Both URLs give the key `vault|bob`, so this call updates the entry and replaces its URL by the
  // newer spelling.
  upsert_account_entry(c, "http://VAULT/other", "bob");  // same account key
  ASSERT_EQ(c.accounts.size(), 1u);
  EXPECT_EQ(c.accounts[0].server_url, "http://VAULT/other");
  mark_account_signed_out(c.accounts, "vault|bob");
  EXPECT_FALSE(c.accounts[0].signed_in);
  // No entry has this key; the count of 2 at the end shows that none was added for it.
  mark_account_signed_out(c.accounts, "vault|nobody");
  upsert_account_entry(c, "https://vault", "bob");
  EXPECT_TRUE(c.accounts[0].signed_in);
  upsert_account_entry(c, "https://vault", "Bob");  // user names are not folded
  EXPECT_EQ(c.accounts.size(), 2u);
}

}  // namespace
}  // namespace quarvane::desktop
