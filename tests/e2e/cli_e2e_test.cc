// The command line end to end: the real `quarvane` binary against the test
// server, in temporary workspaces, as its users would run it.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_e2e_fixture.h"
#include "cli_runner.h"
#include "storage/chunker.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_server::TestServerProcess;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One story in which each step builds on the state the last one left, locks included: the lock on
// Hero.uasset taken back in ws1 is the one still listed at the end.
TEST_F(CliE2eTest, FullRoadOfTheDemo) {
  sign_in("alice");
  // The server also sends `created_at`; the listing's keys stay these three.
  EXPECT_EQ(q("alice", {}, {"repos", "--json"}).out,
            "[\n  {\n    \"id\": 1,\n    \"name\": \"game\",\n    \"description\": null\n  }\n]\n");
  fs::path ws1 = clone("alice", "ws1");
  EXPECT_TRUE(fs::exists(ws1 / ".quarvaneignore"));
  const std::string hero = random_bytes(700 * 1024, 1);
  const std::string level = random_bytes(2 * 1024 * 1024, 2);
  write_file(ws1 / "Content/Hero.uasset", hero);
  write_file(ws1 / "Content/Maps/Level.umap", level);
  write_file(ws1 / "README.txt", "readme\n");

  json status = run_json("alice", ws1, {"status", "--json"});
  // The clone also holds .quarvaneignore, yet the count is three, so that file is not reported as
  // new.
  EXPECT_EQ(status["summary"]["new"], 3);
  EXPECT_EQ(status["files"][0]["path"], "Content/Hero.uasset");

  CliRun first = q("alice", ws1, {"checkin", "-m", "First assets", "--all"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::regex_search(first.out, std::regex("3 file\\(s\\) committed: [0-9a-f-]{36}\n$")))
      << first.out;
  // Read-only is how the workspace marks a file that is not open for editing; checkout takes the
  // mark away and check-in puts it back, even while the lock is still held.
  EXPECT_TRUE(is_readonly(ws1 / "Content/Hero.uasset"));
  // checkin asks for no lock release: the locks stay with the server, and
  // status shows them as the user's own until they are given back.
  for (const json& request : requests_with("POST")) {
    EXPECT_THAT(request.value("path", ""), ::testing::Not(HasSubstr("/release")));
  }
  // Nothing was edited since the check-in: a held lock is enough to list a file as modified. Once
  // the three locks are released the same files give no changes.
  EXPECT_EQ(q("alice", ws1, {"status"}).out,
            "Modified:\n  M  Content/Hero.uasset (locked by alice)\n"
            "  M  Content/Maps/Level.umap (locked by alice)\n  M  README.txt (locked by alice)\n\n"
            "3 modified, 0 new, 0 deleted, 0 locked by others\n");
  EXPECT_EQ(q("alice", ws1,
              {"lock", "release", "Content/Hero.uasset", "Content/Maps/Level.umap", "README.txt"})
                .out,
            "3 lock(s) released\n");
  EXPECT_EQ(q("alice", ws1, {"status"}).out, "No changes\n");

  fs::path ws2 = clone("alice", "ws2");
  EXPECT_EQ(read_file(ws2 / "Content/Maps/Level.umap"), level);
  EXPECT_TRUE(is_readonly(ws2 / "Content/Maps/Level.umap"));

  EXPECT_EQ(q("alice", ws1, {"checkout", "Content/Hero.uasset"}).out,
            "1 file(s) checked out, 0 failed\n");
  EXPECT_FALSE(is_readonly(ws1 / "Content/Hero.uasset"));
  // Five bytes replace five, so the file keeps its 700 KiB and its size alone does not show the
  // edit.
  std::string edited = hero;
  edited.replace(100, 5, "EDIT!");
  write_file(ws1 / "Content/Hero.uasset", edited);
  EXPECT_EQ(q("alice", ws1, {"status"}).out,
            "Modified:\n  M  Content/Hero.uasset (locked by alice)\n\n"
            "1 modified, 0 new, 0 deleted, 0 locked by others\n");

  json second =
      run_json("alice", ws1, {"checkin", "--json", "-m", "Tweak hero", "Content/Hero.uasset"});
  EXPECT_EQ(second["committed"], 1);
  EXPECT_EQ(second["commit_hash"].get<std::string>().size(), 36u);

  json synced = run_json("alice", ws2, {"sync", "--json"});
  // The other two files did not change between the revisions, so a sync that fetched them again
  // would fail here.
  EXPECT_EQ(synced["downloaded_paths"], json::array({"Content/Hero.uasset"}));
  EXPECT_EQ(synced["skipped_checked_out"], json::array());
  EXPECT_EQ(read_file(ws2 / "Content/Hero.uasset"), edited);
  EXPECT_THAT(q("alice", ws2, {"sync"}).out, StartsWith("Already up to date (revision "));

  json history = run_json("alice", ws2, {"log", "--json"});
  // Newest first: entry 0 is the tweak, entry 1 the first check-in.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["message"], "Tweak hero");
  EXPECT_EQ(history[0]["files"][0]["path"], "Content/Hero.uasset");

  CliRun old = q("alice", ws2, {"content", "Content/Hero.uasset", "--revision", "1"});
  EXPECT_EQ(old.status, 0) << old.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print 700 KiB of binary data.
  EXPECT_TRUE(old.out == hero);
  CliRun locks = q("alice", ws2, {"lock", "list"});
  EXPECT_THAT(locks.out, HasSubstr("\nContent/Hero.uasset                      alice           "));
  EXPECT_EQ(std::count(locks.out.begin(), locks.out.end(), '\n'), 3) << locks.out;

  // README.txt is locked from the second workspace while Hero.uasset is still locked from the
  // first; both locks belong to the same user.
  ASSERT_EQ(q("alice", ws2, {"checkout", "README.txt"}).status, 0);
  write_file(ws2 / "README.txt", "scribbles\n");
  CliRun reverted = q("alice", ws2, {"revert", "README.txt"});
  EXPECT_EQ(reverted.out, "1 file(s) reverted\n") << reverted.err;
  EXPECT_EQ(read_file(ws2 / "README.txt"), "readme\n");
  EXPECT_TRUE(is_readonly(ws2 / "README.txt"));
  json left = run_json("alice", ws2, {"lock", "list", "--json"});
  // Revert gave back the lock on README.txt along with its content. The lock on Hero.uasset
  // outlived the second check-in, because check-in releases none.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["file_path"], "Content/Hero.uasset");
}

// The lock starts with alice, bob is refused in every output form, then --force moves it to him.
// Both sides are checked after the move, since a forced lock must leave its former holder without
// one.
TEST_F(CliE2eTest, TwoUsersContendForOneLockAndForceTakesIt) {
  sign_in("alice");
  sign_in("bob");
  fs::path mine = clone("alice", "alice-ws");
  write_file(mine / "Content/Door.uasset", random_bytes(4000, 3));
  ASSERT_EQ(q("alice", mine, {"checkin", "-m", "door", "--all"}).status, 0);
  fs::path theirs = clone("bob", "bob-ws");

  // Alice still holds the lock from her check-in; a checkout by the holder succeeds and makes the
  // file writable.
  EXPECT_EQ(q("alice", mine, {"checkout", "Content/Door.uasset"}).out,
            "1 file(s) checked out, 0 failed\n");
  CliRun refused = q("bob", theirs, {"checkout", "Content/Door.uasset"});
  // A refused checkout still prints its summary on standard output, while the exit status and
  // standard error carry the failure with the file and the lock's holder.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "0 file(s) checked out, 1 failed\nSome files may be locked by other users.\n");
  EXPECT_EQ(refused.err,
            "Error: 1 file(s) not checked out: Content/Door.uasset (locked by alice)\n");
  // The refusal must not open the file for editing, or bob could start work that he cannot check
  // in.
  EXPECT_TRUE(is_readonly(theirs / "Content/Door.uasset"));

  json status = run_json("bob", theirs, {"status", "--json"});
  ASSERT_EQ(status["files"].size(), 1u);
  EXPECT_EQ(status["files"][0]["status"], "locked_other");
  EXPECT_EQ(status["files"][0]["locked_by"], "alice");
  EXPECT_EQ(q("bob", theirs, {"status"}).out,
            "Locked by others:\n  L  Content/Door.uasset  (locked by alice)\n\n"
            "0 modified, 0 new, 0 deleted, 1 locked by others\n");

  json forced = run_json("bob", theirs, {"checkout", "--force", "--json", "Content/Door.uasset"});
  EXPECT_EQ(forced["acquired"], 1);
  EXPECT_EQ(forced["paths"], json::array({"Content/Door.uasset"}));
  EXPECT_FALSE(is_readonly(theirs / "Content/Door.uasset"));
  json locks = run_json("alice", mine, {"lock", "list", "--json"});
  // Still one lock, now under another name: force replaces the holder and does not add a second
  // lock beside the first.
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0]["username"], "bob");
  // A heartbeat extends the caller's own locks. Alice lost hers to bob, so she has none to extend
  // and he has one.
  EXPECT_EQ(q("alice", mine, {"lock", "heartbeat"}).out, "No locks to extend\n");
  EXPECT_EQ(run_json("bob", theirs, {"lock", "heartbeat", "--json"})["extended"], 1);
}

// Puts one file in each state a sync can meet: a.bin checked out and edited, b.bin edited without
// a checkout, c.bin untouched. New revisions of all three then wait on the server, and just the
// last may be replaced.
TEST_F(CliE2eTest, SyncNeverOverwritesACheckedOutOrWritableFile) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    write_file(ws1 / name, std::string("v1 ") + name);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "v1", "--all"}).status, 0);
  fs::path ws2 = clone("alice", "ws2");

  ASSERT_EQ(q("alice", ws2, {"checkout", "a.bin"}).status, 0);
  write_file(ws2 / "a.bin", "local edit of a");
  write_file(ws2 / "b.bin", "local edit of b without checkout");  // made writable by hand

  // Locks go by user, not by workspace: a.bin is already checked out in ws2, and alice can check
  // it out here too.
  ASSERT_EQ(q("alice", ws1, {"checkout", "a.bin", "b.bin", "c.bin"}).status, 0);
  for (const char* name : {"a.bin", "b.bin", "c.bin"})
    write_file(ws1 / name, std::string("v2 ") + name);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "v2", "--all"}).status, 0);

  // The second round repeats the sync with --force and expects the same skips, so force is no way
  // to lose an edit. The empty string stands for no flag and is not passed on, as it would be read
  // as an argument.
  for (const char* force : {"", "--force"}) {
    std::vector<std::string> args{"sync"};
    if (*force)
      args.push_back(force);
    CliRun synced = q("alice", ws2, args);
    EXPECT_EQ(synced.status, 0) << synced.err;
    // Both kinds of local edit are counted and named together, and the skip is a note: the exit
    // status stays 0.
    EXPECT_THAT(synced.err,
                HasSubstr("Note: 2 checked-out/modified file(s) skipped, local edits are "
                          "never overwritten (use 'quarvane revert' to discard them):\n"
                          "  a.bin\n  b.bin\n"));
    EXPECT_EQ(read_file(ws2 / "a.bin"), "local edit of a");
    EXPECT_EQ(read_file(ws2 / "b.bin"), "local edit of b without checkout");
    // The first round brings v2 of the untouched file, which shows that the sync did run and did
    // not stop at the skipped ones.
    EXPECT_EQ(read_file(ws2 / "c.bin"), "v2 c.bin");
  }

  // Giving the lock back does not make the edit look like a clean copy.
  CliRun released = q("alice", ws2, {"lock", "release", "a.bin"});
  EXPECT_EQ(released.out, "1 lock(s) released\n");
  EXPECT_THAT(released.err, HasSubstr("a.bin has local changes; it stays writable"));
  // With the lock gone, the write permission and the M in status are what still mark the edit. The
  // next sync has to name the file as skipped again.
  EXPECT_FALSE(is_readonly(ws2 / "a.bin"));
  EXPECT_THAT(q("alice", ws2, {"status"}).out, HasSubstr("  M  a.bin\n"));
  EXPECT_THAT(q("alice", ws2, {"sync"}).err, HasSubstr("  a.bin\n"));
  EXPECT_EQ(read_file(ws2 / "a.bin"), "local edit of a");
}

// The commit request fails after the chunks have been uploaded. The second check-in must finish
// the work from what the server already holds, without sending the chunks again.
TEST_F(CliE2eTest, CheckinResumesAfterTheServerFailedMidWay) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Big.uasset", random_bytes(3 * 1024 * 1024, 4));
  write_file(ws / "Content/Small.uasset", "small");
  // A rule is used up by the request it fails: the second check-in gets through although the rule
  // is never withdrawn.
  ASSERT_TRUE(server_->set_faults({{"rules",
                                    {{{"route", "POST /api/files/*/commit"},
                                      {"fault", "status"},
                                      {"status", 500},
                                      {"message", "disk full"}}}}}));
  CliRun failed = q("alice", ws, {"checkin", "-m", "assets", "--all"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("Error: Server error: disk full\n"));
  // A failed check-in must not look finished: the file stays writable and no snapshot is written
  // that would record it as committed.
  EXPECT_FALSE(is_readonly(ws / "Content/Big.uasset"));
  EXPECT_FALSE(fs::exists(ws / ".quarvane/snapshots.json"));
  const std::size_t uploaded_first = requests_with("PUT").size();
  // At least three uploads: one for the small file and two or more for the 3 MiB one, so there is
  // something to resume.
  EXPECT_GT(uploaded_first, 2u);

  // Emptied here so that the uploads counted next belong to the second run alone.
  ASSERT_TRUE(server_->clear_requests());
  CliRun resumed = q("alice", ws, {"checkin", "-m", "assets", "--all"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.out, HasSubstr("2 file(s) committed: "));
  EXPECT_TRUE(requests_with("PUT").empty()) << "every chunk was already on the server";
  EXPECT_TRUE(is_readonly(ws / "Content/Big.uasset"));
  EXPECT_TRUE(fs::exists(ws / ".quarvane/snapshots.json"));
}

// Files over 64 MiB are read in stretches, each chunked as it arrives with
// the chunk the stretch before left open, into memory reused from stretch to
// stretch and from file to file. The server takes a chunk only when its
// bytes have its hash: both files must be committed, each chunk sent once.
TEST_F(CliE2eTest, FilesReadBackFromDiskAreCommittedWhole) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  // Four letters at random: no chunk repeats, and the frames are a quarter
  // of the bytes, so the test sends little while the chunks are many.
  auto letters = [](std::size_t size, unsigned seed) {
    std::string bytes = random_bytes(size, seed);
    // The low two bits of each random byte choose the letter: 0 gives 'a', 3 gives 'd', and 0x06
    // has the low bits 2 and gives 'c'.
    for (char& c : bytes)
      c = static_cast<char>('a' + (c & 3));
    return bytes;
  };
  // One ends inside a stretch, the other (80 MiB, whole stretches) at a
  // stretch's end, so that its last chunk is all carried over.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Content/Cinematic.umap", letters(65 << 20, 21)},
      {"Content/Level.umap", letters(80 << 20, 22)}};
  for (const auto& [path, bytes] : files)
    write_file(ws / path, bytes);
  // The clone and sign-in requests are dropped, so the PUT requests read below are the chunks of
  // this check-in.
  ASSERT_TRUE(server_->clear_requests());
  CliRun checked_in = q("alice", ws, {"checkin", "-m", "large", "--all"});
  ASSERT_EQ(checked_in.status, 0) << checked_in.err;
  EXPECT_THAT(checked_in.out, HasSubstr("2 file(s) committed: "));
  // A file that could not be read whole would be reported here, even if the rest was committed.
  EXPECT_THAT(checked_in.err, ::testing::Not(HasSubstr("Warning")));
  std::set<std::string> sent;
  for (const json& put : requests_with("PUT")) {
    EXPECT_EQ(put.value("status", 0), 200) << put.dump();
    const std::string path = put.value("path", "");
    // The last part of the path is the chunk's hash. insert reports false for a hash already
    // present, so a chunk sent twice fails at once. For a path without a slash, rfind gives npos,
    // which plus 1 is 0, so the whole path is used.
    EXPECT_TRUE(sent.insert(path.substr(path.rfind('/') + 1)).second) << put.dump();
  }
  // Cut where the one chunking rule cuts the whole file, across stretches.
  std::set<std::string> expected;
  for (const auto& [path, bytes] : files) {
    // Here each file is chunked in one call from memory. Equal sets mean that the stretches moved
    // no cut and that no chunk was left out or added.
    for (const storage::ChunkInfo& chunk : storage::split_into_chunks(
             {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
      expected.insert(chunk.hash);
  }
  // The bound is 32 for the two files together. Without it the test could pass on chunks too few
  // to span several stretches.
  EXPECT_GT(expected.size(), 2 * 16u) << "more chunks per file than one stretch holds";
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(is_readonly(ws / "Content/Cinematic.umap"));
  EXPECT_TRUE(is_readonly(ws / "Content/Level.umap"));
  // Cloning reads the files back through the server, which also checks the order in which the
  // chunks were joined.
  fs::path copy = clone("alice", "copy");
  for (const auto& [path, bytes] : files)
    EXPECT_TRUE(read_file(copy / path) == bytes) << path;
}

// Goes through the life of a pin: a changed certificate is refused, the pin is removed, the new
// certificate is declined once and then accepted. The pin file is compared with its earlier
// content to show that a refusal writes nothing.
TEST_F(CliE2eTest, RotatedCertificateIsRefusedUntilMistrustedAndTrustedAgain) {
  sign_in("alice");
  const fs::path pins = tmp_ / "config-alice/quarvane/trusted_servers.toml";
  const std::string pinned = read_file(pins);
  // From here on the server presents another certificate at the same address, while alice's pin
  // still names the former one.
  auto rotated = server_->rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();

  CliRun refused = login("alice");
  EXPECT_EQ(refused.status, 1);
  const std::string previously = (*rotated)["previous_fingerprint"];
  const std::string now_presenting = (*rotated)["fingerprint"];
  EXPECT_THAT(refused.err, HasSubstr("WARNING: server identity changed.\n"
                                     "  Previously trusted: " +
                                     previously +
                                     "\n"
                                     "  Now presenting:     " +
                                     now_presenting + "\n"));
  EXPECT_THAT(refused.err, HasSubstr("Run `quarvane mistrust " + server_->url() +
                                     "` then re-run `quarvane login` if you\n"));
  EXPECT_EQ(read_file(pins), pinned);
  // The token from the first sign-in is still stored, but it does not help: a command with a valid
  // session is refused as well.
  EXPECT_EQ(q("alice", {}, {"repos"}).status, 1);

  EXPECT_EQ(q("alice", {}, {"mistrust", server_->url()}).out, "Removed pin for 127.0.0.1\n");
  // A second removal finds no pin and says so with removed set to false. The pin is kept under the
  // host name without the port.
  EXPECT_EQ(q("alice", {}, {"mistrust", server_->url(), "--json"}).out,
            "{\"host\":\"127.0.0.1\",\"removed\":false}\n");

  // With the pin gone this counts as a first connection, so login asks and reads the answer from
  // standard input. An "n" ends the login and pins nothing, which is why the next login is asked
  // again.
  CliRun declined = login("alice", "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_THAT(declined.err, HasSubstr("This is the first time you connect to this server."));
  EXPECT_THAT(
      declined.err,
      HasSubstr("Error: Server error: Trust declined. The server fingerprint was not pinned.\n"));

  CliRun accepted = login("alice", "y\n");
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  json trusted = run_json("alice", {}, {"trusted", "--json"});
  // One entry, holding the new fingerprint: the former one did not stay beside it.
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0]["host"], "127.0.0.1");
  EXPECT_EQ(trusted[0]["fingerprint"], (*rotated)["fingerprint"]);
  EXPECT_EQ(q("alice", {}, {"repos"}).status, 0);
}

// The server answers with a plain error whose text copies the form of a pin failure. Only the
// client's own certificate check may lead to the trust dialogue, never words that came from the
// server.
TEST_F(CliE2eTest, AServerErrorThatReadsLikeAPinFailureRaisesNoTrustPrompt) {
  sign_in("alice");
  const fs::path pins = tmp_ / "config-alice/quarvane/trusted_servers.toml";
  const std::string pinned = read_file(pins);
  for (const std::string message :
       {"quarvane-pinning: NO_PIN host=127.0.0.1",
        "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=aa:bb got=cc:dd"}) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(server_->set_faults({{"rules",
                                      {{{"route", "POST /api/auth/login"},
                                        {"fault", "status"},
                                        {"status", 500},
                                        {"message", message}}}}}));
    // The "y" lies ready on standard input: if a prompt did appear, it would be accepted and the
    // pin file would change. Comparing the whole of standard error also rules out any prompt text.
    CliRun refused = login("alice", "y\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: Server error: " + message + "\n");
    EXPECT_EQ(read_file(pins), pinned);
  }
}

TEST_F(CliE2eTest, AFingerprintReportedInCapitalsIsPinnedInLowerCaseAndMatches) {
  auto rotated = server_->rotate_certificate("upper");
  ASSERT_TRUE(rotated) << rotated.error();
  const std::string presented = (*rotated)["fingerprint"];
  // Makes sure the two spellings do differ; if they were equal, the checks below would prove
  // nothing about letter case.
  ASSERT_NE((*rotated)["reported_fingerprint"], presented);
  CliRun trusted = q("alice", {}, {"trust", server_->url(), "--yes", "--json"});
  ASSERT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(trusted.out, R"({"fingerprint":")" + presented +
                             R"(","host":"127.0.0.1","trusted":true})"
                             "\n");
  // No answer is supplied, so this login passes just because the pinned lower-case form matches
  // what the server reports in capitals.
  CliRun signed_in = login("alice");
  EXPECT_EQ(signed_in.status, 0) << signed_in.err;
  EXPECT_EQ(q("alice", {}, {"repos"}).status, 0);
}

// The table runs as a user with an empty configuration, so the commands meet neither a token nor a
// pin. The part after it needs a workspace and therefore signs in as alice.
TEST_F(CliE2eTest, ExitStatusesAndErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of standard error ("" checks nothing)
  };
  // Status 2 stands for a command line that cannot be parsed, such as a repeated flag or a number
  // too large for 32 bits (99,999,999,999); status 1 for a command that was understood and failed.
  const std::vector<Case> cases = {
      {{}, 2, "", "quarvane"},
      {{"--version"}, 2, "", ""},
      {{"sync", "--json", "--json"}, 2, "", ""},
      {{"log", "-n", "99999999999"}, 2, "", ""},
      {{"log"}, 1, "", "Error: Not in a Quarvane workspace. Run `quarvane clone` first.\n"},
      {{"lock", "list"},
       1,
       "",
       "Error: Not in a Quarvane workspace. Run `quarvane clone` first.\n"},
      {{"repos"}, 1, "", "Error: Not authenticated. Run `quarvane login` first.\n"},
      {{"mistrust", "not a url"}, 1, "", "Error: Server error: invalid URL: not a url\n"},
      {{"login", "http://example.com", "-u", "alice", "-p", "x"},
       1,
       "",
       "Error: refusing plain http:// for example.com"},
      {{"login", server_->url(), "-u", "alice"}, 1, "", "Error: Failed to read password: "},
      {{"trusted"}, 0, "No trusted servers (yet). Use `quarvane trust <url>` to add one.\n", ""},
      {{"info"}, 0, "User: not logged in\n\nWorkspace: not in a Quarvane workspace\n", ""},
      {{"info", "--json"}, 0, "{\n  \"user\": null,\n  \"workspace\": null\n}\n", ""},
      {{"logout", "--json"}, 0, "{\"success\": true, \"message\": \"Already logged out\"}\n", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args)
      shown += arg + " ";
    SCOPED_TRACE(shown);
    // Standard input is empty here, which is what makes the login row without a password fail to
    // read one.
    CliRun run = q("nobody", {}, c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The rows with status 2 leave their output column empty without claiming that nothing is
    // printed, so it is not compared for them.
    if (c.status != 2) {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }

  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  // Naming nothing is an error, while --all in a workspace without changes is a success with
  // nothing to do.
  CliRun nothing = q("alice", ws, {"checkin", "-m", "x"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "Error: No files specified. Use paths or --all.\n");
  EXPECT_EQ(q("alice", ws, {"checkin", "-m", "x", "--all", "--json"}).out,
            "{\"success\": true, \"message\": \"No modified files to checkin\"}\n");
  // A mistyped path must stop the check-in: it is neither on disk nor known to the server, so it
  // must not pass for a deletion.
  CliRun typo = q("alice", ws, {"checkin", "-m", "x", "Content/Nope.uasset"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_THAT(typo.err, HasSubstr("Error: nothing to commit: no given path could be resolved "
                                  "(Content/Nope.uasset). Check the paths for typos.\n"));
}

// Signing out has to work while the server is failing. The local token is removed in any case, and
// the message admits that the server was not told.
TEST_F(CliE2eTest, LogoutRemovesTheTokenEvenWhenTheSessionCannotBeValidated) {
  sign_in("alice");
  ASSERT_TRUE(server_->set_faults(
      {{"rules", {{{"route", "GET /api/repositories"}, {"fault", "status"}, {"status", 503}}}}}));
  CliRun out = q("alice", {}, {"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_THAT(out.out, StartsWith("Logged out (alice) locally; the server could not be told ("));
  // The refusal comes from the absence of a token: the text is the one a user who never signed in
  // gets, not a server error.
  CliRun after = q("alice", {}, {"repos"});
  EXPECT_EQ(after.status, 1);
  EXPECT_EQ(after.err, "Error: Not authenticated. Run `quarvane login` first.\n");
  EXPECT_EQ(q("alice", {}, {"logout"}).out, "Already logged out\n");
}

// Tries revert on a name in the wrong letter case, on a name nobody holds, on a new file and on an
// edited one. The first two must fail and leave the disk alone; the last two succeed for different
// reasons.
TEST_F(CliE2eTest, RevertNeverReportsSuccessForAFileItDidNotRestore) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Hero.uasset", "hero v1");
  ASSERT_EQ(q("alice", ws, {"checkin", "-m", "hero", "--all"}).status, 0);
  write_file(ws / "Content/Hero.uasset", "an edit made writable by hand");

  CliRun wrong_case = q("alice", ws, {"revert", "content/hero.uasset"});
  EXPECT_EQ(wrong_case.status, 1);
  // The warning gives the server's spelling, so the user can repeat the command with the right
  // name.
  EXPECT_THAT(wrong_case.err, HasSubstr("Warning: failed to revert content/hero.uasset: the server "
                                        "holds it as Content/Hero.uasset (letter case differs)"));
  EXPECT_THAT(wrong_case.err, HasSubstr("Error: revert failed for all 1 file(s); they keep their "
                                        "local edits and stay checked out\n"));
  // The edit survives the failed revert, whether or not the file system tells the two spellings
  // apart.
  EXPECT_EQ(read_file(ws / "Content/Hero.uasset"), "an edit made writable by hand");

  // A name nobody holds (a typo) is not a file without server content.
  CliRun typo = q("alice", ws, {"revert", "Content/Heor.uasset"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_THAT(typo.err, HasSubstr("Warning: failed to revert Content/Heor.uasset: the server holds "
                                  "no such file and it is not checked out (a typo?)\n"));
  EXPECT_THAT(typo.err, HasSubstr("Error: revert failed for all 1 file(s);"));
  // Standard output stays empty, so a script does not read a count of reverted files from a failed
  // run.
  EXPECT_EQ(typo.out, "");

  // A brand-new file checked out with --add has nothing to restore: it is
  // released and keeps its content.
  write_file(ws / "Content/New.uasset", "new");
  ASSERT_EQ(q("alice", ws, {"checkout", "--add", "Content/New.uasset"}).status, 0);
  // The two files take different roads in one call: one is just released, the other is fetched
  // again. Both count as reverted.
  CliRun reverted =
      q("alice", ws, {"revert", "--json", "Content/New.uasset", "Content/Hero.uasset"});
  ASSERT_EQ(reverted.status, 0) << reverted.err;
  EXPECT_THAT(reverted.err, HasSubstr("note: Content/New.uasset has no committed server content; "
                                      "releasing the checkout, local file left as-is\n"));
  json document = json::parse(reverted.out);
  // Parsed before comparing, so spacing and the order of keys do not matter; the order of the
  // paths does, and it follows the arguments.
  EXPECT_EQ(document, json::parse(R"({"reverted": 2, "paths": ["Content/New.uasset",
                                      "Content/Hero.uasset"], "failed": []})"));
  EXPECT_EQ(read_file(ws / "Content/New.uasset"), "new");
  EXPECT_EQ(read_file(ws / "Content/Hero.uasset"), "hero v1");
  EXPECT_TRUE(is_readonly(ws / "Content/Hero.uasset"));
}

// A download is written beside its target and takes its place when complete. The faults break
// sync, revert, content and clone in turn, and each time the target must keep its former state and
// the temporary file must be gone.
TEST_F(CliE2eTest, AFailedDownloadLeavesThePreviousFileAndNoTemporaryFile) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  const std::string v1 = random_bytes(600 * 1024, 5);
  // Same size as v1 but another seed, so the content alone tells which version a file holds.
  const std::string v2 = random_bytes(600 * 1024, 6);
  write_file(ws1 / "Content/Prop.uasset", v1);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "v1", "--all"}).status, 0);
  // Cloned between the two check-ins, so ws2 holds v1 and its next sync has exactly this file to
  // fetch.
  fs::path ws2 = clone("alice", "ws2");
  ASSERT_EQ(q("alice", ws1, {"checkout", "Content/Prop.uasset"}).status, 0);
  write_file(ws1 / "Content/Prop.uasset", v2);
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "v2", "--all"}).status, 0);

  const fs::path prop = ws2 / "Content/Prop.uasset";
  const fs::path temp = ws2 / "Content/Prop.uasset.qvtmp";
  // Sets a fault that the next download uses up. The ASSERT leaves just the lambda if it fails,
  // not the test around it.
  auto fail_next_download = [&](const char* fault) {
    ASSERT_TRUE(server_->set_faults(
        {{"rules", {{{"route", "GET /api/files/*/content"}, {"fault", fault}}}}}));
  };
  // A body cut short in the middle of its frames, and a connection closed
  // half-way through the body.
  for (const char* fault : {"malformed_json", "truncate"}) {
    SCOPED_TRACE(fault);
    fail_next_download(fault);
    CliRun synced = q("alice", ws2, {"sync"});
    EXPECT_EQ(synced.status, 1) << synced.err;
    EXPECT_THAT(synced.err, HasSubstr("Warning: failed to download Content/Prop.uasset: "));
    // The old content also keeps the second round meaningful: since v2 was not recorded as
    // received, the next sync tries the same download again.
    EXPECT_TRUE(read_file(prop) == v1);
    EXPECT_TRUE(is_readonly(prop));
    EXPECT_FALSE(fs::exists(temp));
  }

  // The fault is spent, so the same command now completes. It would report nothing to do if a
  // failed sync had noted the new revision.
  ASSERT_EQ(q("alice", ws2, {"sync"}).status, 0);
  EXPECT_TRUE(read_file(prop) == v2);
  EXPECT_TRUE(is_readonly(prop));

  // revert keeps the local edit when the server's copy does not arrive whole.
  ASSERT_EQ(q("alice", ws2, {"checkout", "Content/Prop.uasset"}).status, 0);
  write_file(prop, "local edit");
  fail_next_download("truncate");
  CliRun reverted = q("alice", ws2, {"revert", "Content/Prop.uasset"});
  EXPECT_EQ(reverted.status, 1);
  EXPECT_THAT(reverted.err, HasSubstr("Warning: failed to revert Content/Prop.uasset: "));
  EXPECT_EQ(read_file(prop), "local edit");
  // The file stays writable because the checkout goes on: the user still has an unfinished edit.
  EXPECT_FALSE(is_readonly(prop));
  EXPECT_FALSE(fs::exists(temp));

  // content -o streams into the file named and leaves it writable; a failed
  // download keeps what the file held.
  const fs::path out = tmp_ / "exports/Prop.bin";
  // The folder exports does not exist yet; the command creates it on the way to the file.
  CliRun latest = q("alice", ws2, {"content", "Content/Prop.uasset", "-o", out.string()});
  EXPECT_EQ(latest.status, 0) << latest.err;
  EXPECT_TRUE(read_file(out) == v2);
  EXPECT_FALSE(is_readonly(out));
  // Puts v1 back over v2, so that after the cut download of v2 the file can be seen to hold the
  // earlier content.
  CliRun first =
      q("alice", ws2, {"content", "Content/Prop.uasset", "--revision", "1", "-o", out.string()});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(read_file(out) == v1);
  fail_next_download("truncate");
  CliRun cut = q("alice", ws2, {"content", "Content/Prop.uasset", "-o", out.string()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, HasSubstr("Error: "));
  EXPECT_TRUE(read_file(out) == v1);
  EXPECT_FALSE(fs::exists(tmp_ / "exports/Prop.bin.qvtmp"));

  // clone leaves no half file where a download failed.
  fail_next_download("malformed_json");
  // Here no former file exists to keep, so a failed download must leave nothing at the target
  // path, and the clone as a whole reports status 1.
  CliRun cloned = q("alice", {}, {"clone", "game", "ws3"});
  EXPECT_EQ(cloned.status, 1) << cloned.err;
  EXPECT_THAT(cloned.err, HasSubstr("Warning: failed to download Content/Prop.uasset: "));
  EXPECT_FALSE(fs::exists(tmp_ / "ws3/Content/Prop.uasset"));
  EXPECT_FALSE(fs::exists(tmp_ / "ws3/Content/Prop.uasset.qvtmp"));
}

// The name decides: a target's name followed by two numbers and .qvdl is a leftover and is
// ignored, while a user's own file that merely ends in .qvdl is kept.
TEST_F(CliE2eTest, ADownloadTheDesktopClientLeftUnfinishedIsNoFileOfTheUsers) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Hero.uasset", "hero");
  // What a crash of the desktop client mid-download leaves: writable, beside its target.
  write_file(ws / "Content/Hero.uasset.99999999.3.qvdl", "half a download");
  write_file(ws / "Content/notes.qvdl", "the user's own file");

  json status = run_json("alice", ws, {"status", "--json"});
  // Three files were written and two are new: the half download is left out, notes.qvdl is not.
  ASSERT_EQ(status["summary"]["new"], 2) << status.dump();
  EXPECT_EQ(status["files"][0]["path"], "Content/Hero.uasset");
  EXPECT_EQ(status["files"][1]["path"], "Content/notes.qvdl");
  ASSERT_TRUE(server_->clear_requests());
  CliRun checked_in = q("alice", ws, {"checkin", "-m", "hero", "--all"});
  ASSERT_EQ(checked_in.status, 0) << checked_in.err;
  EXPECT_THAT(checked_in.out, HasSubstr("2 file(s) committed"));
  // The whole request is searched, not just its path, so the leftover's name is found wherever the
  // log recorded it.
  for (const json& request : requests_with("POST"))
    EXPECT_THAT(request.dump(), ::testing::Not(HasSubstr(".99999999.3.qvdl")));
}

// A path that cannot be read is not the same as a path with nothing there. The first must be
// skipped, the second is committed as a deletion, and mixing them up would delete a file for the
// whole team.
TEST_F(CliE2eTest, OnlyAMissingFileIsCommittedAsADeletion) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Loop.uasset", "loop v1");
  write_file(ws / "Content/Gone.uasset", "gone v1");
  ASSERT_EQ(q("alice", ws, {"checkin", "-m", "v1", "--all"}).status, 0);

  // A link to itself: its attributes cannot be read (too many levels of
  // links), yet something stands at the path, so it must not become a DELETE.
  fs::remove(ws / "Content/Loop.uasset");
  fs::create_symlink("Loop.uasset", ws / "Content/Loop.uasset");
  ASSERT_TRUE(server_->clear_requests());
  CliRun refused = q("alice", ws, {"checkin", "-m", "loop", "Content/Loop.uasset"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("Warning: skipping 'Content/Loop.uasset': "
                                     "Content/Loop.uasset is a symbolic link;"));
  EXPECT_THAT(refused.err, HasSubstr("Error: nothing to commit: "));
  // The log was cleared before the check-in, so these are its own requests: a lock may have been
  // asked for, but nothing may reach the commit route.
  EXPECT_TRUE(requests_with("POST").size() <= 1u) << "at most the lock request";
  for (const json& request : requests_with("POST")) {
    EXPECT_THAT(request.value("path", ""), ::testing::Not(HasSubstr("/commit")));
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ws / "Content/Loop.uasset")));

  // A file that is really gone is committed as one.
  fs::remove(ws / "Content/Gone.uasset");
  CliRun gone = q("alice", ws, {"checkin", "-m", "gone", "Content/Gone.uasset"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_THAT(gone.err, HasSubstr("Warning: Content/Gone.uasset does not exist locally and will be "
                                  "committed as a DELETE"));
  // The last POST is the commit itself, so no lock release follows it. The 1 in the path is the
  // repository's id.
  EXPECT_EQ(requests_with("POST").back().value("path", ""), "/api/files/1/commit");
  json history = run_json("alice", ws, {"log", "--json"});
  ASSERT_FALSE(history.empty());
  // A deletion is a revision of its own: number 2 after the first check-in, with size 0.
  EXPECT_EQ(history[0]["files"], json::parse(R"([{"path":"Content/Gone.uasset",)"
                                             R"("revision_number":2,"file_size":0,)"
                                             R"("is_delete":true}])"));
}

// Both kinds of link are tried, to a file and to a folder, and both ways of choosing files, --all
// and by name. Content from outside the workspace must not reach the server by any of them.
TEST_F(CliE2eTest, CheckinNeverReadsThroughASymbolicLink) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  const fs::path outside = tmp_ / "outside";
  write_file(outside / "secret.txt", "not the studio's to commit");
  write_file(outside / "dir/inner.txt", "nor this");
  write_file(ws / "Content/Real.uasset", "real");
  fs::create_symlink(outside / "secret.txt", ws / "Content/Secret.uasset");
  fs::create_directory_symlink(outside / "dir", ws / "Linked");

  CliRun all = q("alice", ws, {"checkin", "-m", "all", "--all"});
  // With --all a link is passed over with a warning and the real file is still committed, so the
  // status is 0. When links are all that was named, the check-in fails.
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.err, HasSubstr("Warning: skipping Content/Secret.uasset: it is a symbolic link; "
                                 "check-in never reads through one, so nothing is committed for "
                                 "it\n"));
  EXPECT_THAT(all.out, HasSubstr("1 file(s) committed: "));

  // Each pair holds the argument as typed and the link the message must name. For a file below a
  // linked folder that is the folder, and an absolute argument is still answered with the path
  // inside the workspace.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"Content/Secret.uasset", "Content/Secret.uasset"},
      {"Linked/inner.txt", "Linked"},
      {(ws / "Linked/inner.txt").string(), "Linked"},
  };
  for (const auto& [arg, link] : named) {
    SCOPED_TRACE(arg);
    CliRun one = q("alice", ws, {"checkin", "-m", "one", arg});
    EXPECT_EQ(one.status, 1);
    EXPECT_THAT(one.err, HasSubstr("Warning: skipping '" + arg + "': " + link +
                                   " is a symbolic link; check-in never reads through one"));
    EXPECT_THAT(one.err, HasSubstr("Error: nothing to commit: every given path (" + arg +
                                   ") leads through a symbolic link\n"));
  }

  json history = run_json("alice", ws, {"log", "--json"});
  // One entry with one file: the three refused check-ins left no commit behind.
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0]["files"].size(), 1u);
  EXPECT_EQ(history[0]["files"][0]["path"], "Content/Real.uasset");
  // Check-in makes committed files read-only. Had it followed a link, the files outside would have
  // lost their write permission.
  EXPECT_FALSE(is_readonly(outside / "secret.txt"));
  EXPECT_FALSE(is_readonly(outside / "dir/inner.txt"));
}

// The deletion arrives by sync for a path that now runs through a link. Size and time still match
// the snapshot, so the file looks unedited and the link alone has to stop the removal.
TEST_F(CliE2eTest, ADeletionIsNeverAppliedThroughALinkLeadingOutside) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  write_file(ws1 / "Shared/Notes.txt", "notes");
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "notes", "--all"}).status, 0);
  fs::path ws2 = clone("alice", "ws2");
  // The folder moved out of the workspace and linked back: the file keeps
  // the size and time its snapshot recorded.
  const fs::path outside = tmp_ / "outside";
  fs::rename(ws2 / "Shared", outside);
  fs::create_directory_symlink(outside, ws2 / "Shared");

  // Removing the read-only file works because the system asks for write permission on the folder,
  // not on the file.
  fs::remove(ws1 / "Shared/Notes.txt");
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "gone", "Shared/Notes.txt"}).status, 0);
  CliRun synced = q("alice", ws2, {"sync"});
  // The refusal is a warning and the sync goes on to its end with status 0. The message names the
  // link with its full path, as the user would look for it.
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_THAT(synced.err, HasSubstr("Warning: refusing to delete Shared/Notes.txt: " +
                                    (ws2 / "Shared").string() +
                                    " is a symbolic link leading outside the workspace\n"));
  EXPECT_EQ(read_file(outside / "Notes.txt"), "notes");
  // The link stays as well: the user made it, and taking it away would cut the workspace off from
  // the folder.
  EXPECT_TRUE(fs::is_symlink(ws2 / "Shared"));
}

TEST_F(CliE2eTest, CloneKeepsAServerGivenNameInsideTheCurrentFolder) {
  sign_in("alice");
  const fs::path here = tmp_ / "here";
  fs::create_directories(here);
  const std::string absolute = (tmp_ / "absolute").string();
  // Joined to the current folder, each name would miss a new folder directly inside it: ".." leads
  // to its parent, an absolute path replaces it altogether, "a/b" goes two levels down and "." is
  // the folder itself.
  for (const std::string& name :
       {std::string(".."), absolute, std::string("a/b"), std::string(".")}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(server_->create_repository(name));
    CliRun cloned = q("alice", here, {"clone", name});
    EXPECT_EQ(cloned.status, 1);
    EXPECT_THAT(cloned.err, HasSubstr("Error: the repository name '" + name +
                                      "' cannot be used as a folder name; name the folder to "
                                      "clone into: quarvane clone " +
                                      name + " <folder>\n"));
    // Three places are checked: the current folder, its parent, where ".." would have put the
    // workspace data, and the absolute path.
    EXPECT_TRUE(fs::is_empty(here));
    EXPECT_FALSE(fs::exists(tmp_ / ".quarvane"));
    EXPECT_FALSE(fs::exists(absolute));
  }
  // Named by the user, the folder is the user's choice.
  CliRun named = q("alice", here, {"clone", "a/b", "ab"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(here / "ab/.quarvane/config.toml"));
}

// The names carry a line break and a terminal sequence that clears the screen. Neither may become
// a file name on disk or reach the user's terminal in raw form, in clone or in sync.
TEST_F(CliE2eTest, ServerPathsWithControlCharactersAreNeverWrittenAndShownEscaped) {
  sign_in("alice");
  fs::path ws1 = clone("alice", "ws1");
  write_file(ws1 / "Content/Fine.uasset", "fine");
  ASSERT_EQ(q("alice", ws1, {"checkin", "-m", "names", "--all"}).status, 0);
  // No client of ours sends such a name, so the server is made to list them.
  json named = json::array();
  for (const char* path : {"Content/Evil\nName.uasset", "Content/\x1b[2JWiped.uasset"}) {
    named.push_back({{"id", 900},
                     {"repository_id", 1},
                     {"path", path},
                     {"file_size", 4},
                     {"current_revision", 1},
                     {"is_deleted", false},
                     {"content_hash", nullptr},
                     {"created_at", "2026-01-01T00:00:00Z"},
                     {"updated_at", "2026-01-01T00:00:00Z"}});
  }
  // The invented files are appended to the real listing, and on each request, because clone and
  // the later sync both ask for it.
  ASSERT_TRUE(server_->control("POST", "/__test/hostile",
                               {{"lies", json::array({{{"route", "GET /api/files/*/list"},
                                                       {"lie", "append"},
                                                       {"always", true},
                                                       {"values", named}}})}}));

  CliRun cloned = q("alice", {}, {"clone", "game", "ws2"});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  // The control characters are shown as text: the line break as a backslash and n, the escape
  // character as \x1b.
  EXPECT_THAT(cloned.err,
              HasSubstr("Warning: skipping invalid server path Content/Evil\\nName.uasset\n"));
  EXPECT_THAT(cloned.err,
              HasSubstr("Warning: skipping invalid server path Content/\\x1b[2JWiped.uasset\n"));
  EXPECT_THAT(cloned.err, HasSubstr("Warning: 2 file(s) with invalid server paths were skipped\n"));
  // The count covers Fine.uasset alone; skipped paths are not counted as cloned, and they do not
  // make the clone fail.
  EXPECT_THAT(cloned.out, HasSubstr("Cloned game (1 files)"));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(tmp_ / "ws2/Content"))
    written.push_back(entry.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"Fine.uasset"});

  CliRun synced = q("alice", tmp_ / "ws2", {"sync"});
  EXPECT_EQ(synced.status, 0) << synced.err;
  EXPECT_THAT(synced.err,
              HasSubstr("sync: skipping invalid server path Content/Evil\\nName.uasset\n"));
  // Finding the escaped form above is not enough, since the raw name could stand elsewhere in the
  // same output; both runs are searched for it.
  for (const CliRun* run : {&cloned, &synced}) {
    EXPECT_THAT(run->err, ::testing::Not(HasSubstr("Evil\nName")));
    EXPECT_THAT(run->err, ::testing::Not(HasSubstr("\x1b[2J")));
  }
  // Counted again after the sync, which met the same two names and could have written them on its
  // own.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "ws2/Content"), fs::directory_iterator()),
            1);
}

}  // namespace
}  // namespace quarvane::e2e
