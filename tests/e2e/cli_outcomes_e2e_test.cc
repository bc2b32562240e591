// What the command line tells its user when not everything went as asked:
// work left undone ends with status 1 and says what and why, a damaged file
// is named, a server whose identity changed is shown as such, and the files
// that hold secrets are the user's alone.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_e2e_fixture.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The 07777 mask keeps the setuid, setgid and sticky bits, so a comparison with 0700u also fails
// if one of those is set. A failed stat gives 0, which matches neither mode expected below, so a
// missing file fails its check instead of slipping through.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class CliOutcomesTest : public CliE2eTest {
 protected:
  // Each user gets a separate "config-<user>" folder under tmp_, with "quarvane" inside it. The
  // permission test checks both levels.
  fs::path config_dir(const std::string& user) const {
    return tmp_ / ("config-" + user) / "quarvane";
  }
  // The revision the newest commit gave its first file, as `log` shows it.
  int newest_revision(const fs::path& ws) const {
    // Runs as alice, so she must be signed in first. The at() calls throw on a missing key or an
    // empty log, where operator[] would insert a null or run past the end.
    json log = run_json("alice", ws, {"log", "--json", "-n", "1"});
    return log.at(0).at("files").at(0).at("revision_number").get<int>();
  }
};

TEST_F(CliOutcomesTest, CloneAndSyncThatMissFilesEndWithStatusOneAndSayWhy) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  const std::string a = random_bytes(3000, 1);
  const std::string b = random_bytes(3000, 2);
  write_file(ws1 / "Content/A.uasset", a);
  write_file(ws1 / "Content/B.uasset", b);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "two", "--all"}).status, 0);
  // Arms the fault for the next download, and has to be called again before each run that should
  // fail. An ASSERT inside a lambda leaves the lambda, not the test, so a refused rule is recorded
  // as a failure while the test carries on.
  auto cut_next_download = [&] {
    ASSERT_TRUE(server_->set_faults(
        {{"rules", {{{"route", "GET /api/files/*/content"}, {"fault", "truncate"}}}}}));
  };

  cut_next_download();
  CliRun cloned = q("alice", {}, {"clone", "game", "ws2"});
  EXPECT_EQ(cloned.status, 1) << cloned.err;
  EXPECT_THAT(cloned.out, HasSubstr("Cloned game (1 files) into ws2"));
  EXPECT_THAT(cloned.err, HasSubstr("Error: 1 file(s) failed to download; run 'quarvane sync' to "
                                    "retry them (Content/A.uasset: "));
  // The truncated download must leave nothing at its final path, and must not stop the other file
  // from arriving whole. Comparing inside EXPECT_TRUE keeps 3000 random bytes out of the failure
  // output.
  const fs::path ws2 = tmp_ / "ws2";
  EXPECT_FALSE(fs::exists(ws2 / "Content/A.uasset"));
  EXPECT_TRUE(read_file(ws2 / "Content/B.uasset") == b);

  // B is already in place after the clone, so A is what this sync has to fetch and what the fault
  // hits.
  cut_next_download();
  CliRun synced = q("alice", ws2, {"sync", "--json"});
  EXPECT_EQ(synced.status, 1) << synced.err;
  json summary = json::parse(synced.out, nullptr, false);
  EXPECT_EQ(summary["failed"], json::array({"Content/A.uasset"})) << synced.out;
  EXPECT_THAT(synced.err, HasSubstr("Error: 1 file(s) failed to download; they will be retried "
                                    "on the next sync (Content/A.uasset: "));

  // No fault is armed now. Had the failed sync recorded A as up to date, this run would skip it
  // and the content check would fail.
  CliRun retried = q("alice", ws2, {"sync"});
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_TRUE(read_file(ws2 / "Content/A.uasset") == a);
}

TEST_F(CliOutcomesTest, SyncReportsTheNewestRevisionEvenWhenItIsADeletion) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  write_file(ws1 / "Shared/Old.txt", "old");
  write_file(ws1 / "Shared/Kept.txt", "kept");
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "two", "--all"}).status, 0);
  // Cloned between the two commits, so ws2 still holds Old.txt and has something to remove.
  fs::path ws2 = clone("alice", "ws2");
  // The file leaves the disk before it is checked out and checked in; a checkin of the absent path
  // is what commits the deletion.
  fs::remove(ws1 / "Shared/Old.txt");
  ASSERT_EQ(q("alice", ws1, {"checkout", "Shared/Old.txt"}).status, 0);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "gone", "Shared/Old.txt"}).status, 0);
  const int deletion = newest_revision(ws1);

  CliRun synced = q("alice", ws2, {"sync"});
  EXPECT_EQ(synced.status, 0) << synced.err;
  // Old.txt is the one removed and Kept.txt the one skipped. Kept.txt carries the earlier commit's
  // revision, so a sync that looked at surviving files alone would report a number below the
  // deletion's.
  EXPECT_EQ(synced.out,
            "0 file(s) downloaded, 1 removed, 1 skipped (0 checked out, 0 failed), "
            "now at revision " +
                std::to_string(deletion) + "\n");
  // A separate command reads the number back, which shows that it was stored as well as printed.
  EXPECT_EQ(run_json("alice", ws2, {"info", "--json"})["workspace"]["last_synced_revision"],
            deletion);
}

TEST_F(CliOutcomesTest, SyncTakesEachFilesRevisionFromTheLaterOfItsSnapshotEntries) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  write_file(ws1 / "Content/A.uasset", "a");
  write_file(ws1 / "Content/B.uasset", "b");
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "two", "--all"}).status, 0);
  // One number serves both files because they went in with the same commit. Suppose it is 7: the
  // first text lists A at 7, B at 7, then A at 0. The later entry wins, so A is fetched again and
  // B is left alone; if the first entry won, nothing would be downloaded.
  const std::string revision = std::to_string(newest_revision(ws1));
  fs::path ws2 = clone("alice", "ws2");
  const fs::path snapshots = ws2 / ".quarvane/snapshots.json";
  // Replaces the whole snapshot file, so each call starts from the given text and not from what
  // the previous sync left. The text is put together by hand because a json object cannot hold the
  // same key twice. The temporary stream closes at the end of its statement, so the text is on
  // disk before sync reads it.
  auto sync_paths = [&](const std::string& text) {
    std::ofstream(snapshots, std::ios::binary | std::ios::trunc) << text;
    CliRun synced = q("alice", ws2, {"sync", "--json"});
    EXPECT_EQ(synced.status, 0) << synced.err;
    return json::parse(synced.out, nullptr, false)["downloaded_paths"];
  };

  // A is recorded twice, the later entry at no revision; B once, at its own.
  EXPECT_EQ(
      sync_paths("{\"files\":{\"Content/A.uasset\":[1,2," + revision +
                 "],\"Content/B.uasset\":[1,2," + revision + "],\"Content/A.uasset\":[1,2,0]}}"),
      json::array({"Content/A.uasset"}));
  // A file that breaks the rules past its entries records nothing.
  EXPECT_EQ(sync_paths("{\"files\":{\"Content/A.uasset\":[1,2," + revision +
                       "],\"Content/B.uasset\":[1]}}"),
            json::array({"Content/A.uasset", "Content/B.uasset"}));
}

TEST_F(CliOutcomesTest, AnEmptyOrBinaryWorkspaceConfigurationIsNamed) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  const fs::path config = ws / ".quarvane/config.toml";
  // The explicit length is needed because the bytes begin with a null: without it the string would
  // be empty and repeat the first case. The 9 takes in the literal's own terminating null.
  for (const std::string& text : {std::string(), std::string("\x00\xff\xfe\x01[]=\x80", 9)}) {
    SCOPED_TRACE(text.size());
    // A stream that cannot open the file writes nothing and raises no error, which would leave the
    // healthy configuration in place and test nothing.
    fs::permissions(config, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(config, std::ios::binary | std::ios::trunc) << text;
    for (const char* command : {"sync", "status"}) {
      CliRun run = q("alice", ws, {command});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_THAT(run.err, HasSubstr("Error: "));
      EXPECT_THAT(run.err, HasSubstr(config.string())) << command;
      // alice is signed in, so blaming authentication would hide the real cause.
      EXPECT_THAT(run.err, Not(HasSubstr("Not authenticated"))) << command;
    }
  }
}

TEST_F(CliOutcomesTest, LogoutWithADamagedUserConfigurationStillRemovesTheSession) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  const fs::path config = config_dir("alice") / "config.toml";
  const std::string healthy = read_file(config);
  // A half-written line below the intact defaults: the file no longer parses.
  write_file(config, healthy + "theme = \"da\n");

  // The name in the output has to come from the defaults above the broken line, since no user is
  // given on the command line.
  CliRun out = q("alice", {}, {"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "Logged out (alice)\n");
  EXPECT_THAT(out.err, HasSubstr(config.string() + " is damaged"));
  // Listing locks needs a session, so this refusal proves that logout removed it and did not
  // merely say so.
  CliRun after = q("alice", ws, {"lock", "list"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err, "Error: Not authenticated. Run `quarvane login` first.\n");

  // Nothing left to read the defaults from: the session cannot be found, and
  // the command does not pretend it was removed.
  write_file(config, std::string("\x00\x01\x02\xff", 4));
  CliRun unknown = q("alice", {}, {"logout"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("Error: " + config.string() + " is damaged"));
  // The session is in fact gone by now, but the command has no way to tell, so it must not claim
  // it.
  EXPECT_THAT(unknown.out, Not(HasSubstr("Already logged out")));
}

TEST_F(CliOutcomesTest, TrustSaysWhenItReplacesAPinnedFingerprint) {
  sign_in("alice");
  auto rotated = server_->rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();
  const std::string previously = (*rotated)["previous_fingerprint"];
  const std::string now_presenting = (*rotated)["fingerprint"];
  const std::string change =
      "the pinned fingerprint of 127.0.0.1 changes from " + previously + " to " + now_presenting;
  const fs::path pins = config_dir("alice") / "trusted_servers.toml";
  // Kept to show that declining leaves the pin file byte for byte as it was.
  const std::string pinned = read_file(pins);

  CliRun declined = q("alice", {}, {"trust", server_->url()}, "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_THAT(declined.err, HasSubstr(change + "\n"));
  // The change has to appear before the question, so that the user knows what a yes would replace.
  EXPECT_LT(declined.err.find(change), declined.err.find("Trust this server? [y/N]: "));
  EXPECT_EQ(read_file(pins), pinned);

  CliRun replaced = q("alice", {}, {"trust", server_->url(), "--yes"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_THAT(replaced.err, HasSubstr(change + "\n"));
  // The pin now equals the fingerprint being presented, so trusting again has no change to
  // announce.
  CliRun again = q("alice", {}, {"trust", server_->url(), "--yes"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.err, Not(HasSubstr("changes from")));
}

TEST_F(CliOutcomesTest, TheConfigurationFolderAndItsFilesAreTheUsersAloneWhateverTheUmask) {
  // With a mask of 0 nothing is stripped from the modes a program asks for, so the results show
  // its own choice. The mask acts at creation and child processes inherit it, so sign_in must run
  // before it is restored.
  const mode_t saved = ::umask(0);
  sign_in("alice");
  ::umask(saved);
  const fs::path dir = config_dir("alice");
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const char* name : {"config.toml", "trusted_servers.toml"})
    EXPECT_EQ(mode_of(dir / name), 0600u) << name;
}

TEST_F(CliOutcomesTest, AChangedCertificateIsShownAsAChangedIdentityByEveryCommand) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  auto rotated = server_->rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();
  // Built as one string so that the match also fixes the order and alignment of the three lines.
  const std::string block =
      "WARNING: server identity changed.\n"
      "  Previously trusted: " +
      std::string((*rotated)["previous_fingerprint"]) +
      "\n"
      "  Now presenting:     " +
      std::string((*rotated)["fingerprint"]) + "\n";
  // Two commands run inside the workspace and one outside it, with an empty directory, so the
  // warning cannot depend on a workspace being found.
  for (const auto& [cwd, args] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
           {ws, {"sync"}}, {ws, {"lock", "list"}}, {{}, {"repos"}}}) {
    SCOPED_TRACE(args.front());
    CliRun run = q("alice", cwd, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(block));
    EXPECT_THAT(run.err, HasSubstr("quarvane trust " + server_->url()));
    // The TLS library's own error text must not reach the user in place of the explanation.
    EXPECT_THAT(run.err, Not(HasSubstr("SSL")));
  }
  // Comes last because it drops the pin that the loop compares against. With no earlier identity
  // to differ from, the same certificate is reported as not yet trusted, not as changed.
  ASSERT_EQ(q("alice", {}, {"mistrust", server_->url()}).status, 0);
  CliRun unpinned = q("alice", ws, {"sync"});
  EXPECT_EQ(unpinned.status, 1);
  EXPECT_THAT(unpinned.err, HasSubstr("is not trusted yet; run `quarvane trust " + server_->url()));
}

}  // namespace
}  // namespace quarvane::e2e
