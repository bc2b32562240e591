// The paths the command line reads and sends, end to end: what it refuses to
// send, what counts as a deletion, how status filters and --paths-file
// lists are read.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_e2e_fixture.h"

namespace quarvane::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class CliPathsE2eTest : public CliE2eTest {
 protected:
  // Requests that change something on the server (anything but a GET).
  std::vector<std::string> changing_requests() const {
    std::vector<std::string> found;
    for (const char* method : {"POST", "PUT", "DELETE"}) {
      for (const json& request : requests_with(method))
        found.push_back(std::string(method) + " " + request.value("path", ""));
    }
    return found;
  }
};

// Every other client refuses these paths when the server names them, so a
// workspace that sent one would leave the others a file they never write
// and always show as deleted.
TEST_F(CliPathsE2eTest, NoCommandSendsAPathTheServerMayNotHold) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Line\nFeed.txt", "two lines in one name");
  const std::string line_feed = "Content/Line\nFeed.txt";
  struct Row {
    std::vector<std::string> args;
    std::string refused;  // the path the error names, as shown
  };
  const Row rows[] = {
      {{"checkout", "--add", ".quarvane/config.toml"}, ".quarvane/config.toml"},
      {{"checkin", "-m", "config", ".quarvane/config.toml"}, ".quarvane/config.toml"},
      {{"checkout", line_feed}, "Content/Line\\nFeed.txt"},
      {{"checkin", "-m", "name", line_feed}, "Content/Line\\nFeed.txt"},
      {{"lock", "release", line_feed}, "Content/Line\\nFeed.txt"},
      {{"revert", line_feed}, "Content/Line\\nFeed.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args.back());
    ASSERT_TRUE(server_->clear_requests());
    CliRun run = q("alice", ws, row.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("Error: refusing '" + row.refused + "': "));
    EXPECT_THAT(run.err, HasSubstr("nothing was sent to the server"));
    EXPECT_THAT(changing_requests(), ::testing::IsEmpty());
  }
  EXPECT_EQ(q("alice", ws, {"log"}).out, "No history\n");
}

// Bob has not synced since Alice added her file: it is on the server, not
// in his workspace. It is not his to delete.
TEST_F(CliPathsE2eTest, AFileTheWorkspaceNeverHadIsNotSyncedNotDeleted) {
  sign_in("alice");
  sign_in("bob");
  fs::path mine = clone("alice", "mine");
  write_file(mine / "Content/Old.uasset", "old");
  ASSERT_EQ(q("alice", mine, {"checkin", "-m", "old", "--all"}).status, 0);
  ASSERT_EQ(q("alice", mine, {"lock", "release", "Content/Old.uasset"}).status, 0);
  fs::path theirs = clone("bob", "theirs");
  write_file(mine / "Content/New.uasset", "alice's new work");
  ASSERT_EQ(q("alice", mine, {"checkin", "-m", "new", "Content/New.uasset"}).status, 0);
  fs::permissions(theirs / "Content/Old.uasset", fs::perms::owner_write, fs::perm_options::add);
  fs::remove(theirs / "Content/Old.uasset");  // one he had and deleted

  json status = run_json("bob", theirs, {"status", "--json"});
  ASSERT_EQ(status["files"].size(), 2u) << status.dump();
  EXPECT_EQ(status["files"][0]["path"], "Content/New.uasset");
  EXPECT_EQ(status["files"][0]["status"], "not_synced");
  EXPECT_EQ(status["files"][1]["path"], "Content/Old.uasset");
  EXPECT_EQ(status["files"][1]["status"], "deleted");
  EXPECT_EQ(status["summary"]["deleted"], 1);
  EXPECT_EQ(status["summary"]["not_synced"], 1);
  EXPECT_EQ(q("bob", theirs, {"status"}).out,
            "Deleted:\n  D  Content/Old.uasset\n"
            "Not synced yet (run 'quarvane sync'):\n  S  Content/New.uasset\n\n"
            "0 modified, 0 new, 1 deleted, 0 locked by others, 1 not synced yet\n");

  ASSERT_TRUE(server_->clear_requests());
  CliRun refused = q("bob", theirs, {"checkin", "-m", "oops", "Content/New.uasset"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("Error: refusing to commit the deletion of "
                                     "Content/New.uasset: this workspace never had it"));
  EXPECT_THAT(changing_requests(), ::testing::IsEmpty());

  // What he had is still his to delete; Alice's file stays hers.
  CliRun deleted = q("bob", theirs, {"checkin", "-m", "old goes", "Content/Old.uasset"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  ASSERT_EQ(q("alice", mine, {"sync"}).status, 0);
  EXPECT_EQ(read_file(mine / "Content/New.uasset"), "alice's new work");
  EXPECT_FALSE(fs::exists(mine / "Content/Old.uasset"));
}

TEST_F(CliPathsE2eTest, StatusFiltersAreResolvedFromTheCurrentFolder) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Sub/A.txt", "a");
  write_file(ws / "B.txt", "b");
  ASSERT_EQ(q("alice", ws, {"checkin", "-m", "both", "--all"}).status, 0);
  ASSERT_EQ(q("alice", ws, {"lock", "release", "Sub/A.txt", "B.txt"}).status, 0);
  ASSERT_EQ(q("alice", ws, {"checkout", "Sub/A.txt", "B.txt"}).status, 0);
  const std::string a_only =
      "Modified:\n  M  Sub/A.txt (locked by alice)\n\n"
      "1 modified, 0 new, 0 deleted, 0 locked by others\n";
  const std::string both =
      "Modified:\n  M  B.txt (locked by alice)\n  M  Sub/A.txt (locked by alice)\n\n"
      "2 modified, 0 new, 0 deleted, 0 locked by others\n";
  struct Row {
    fs::path cwd;
    std::vector<std::string> filters;
    std::string out;
  };
  const Row rows[] = {
      {ws / "Sub", {"."}, a_only},
      {ws / "Sub", {"A.txt"}, a_only},
      {ws / "Sub", {"./"}, a_only},
      {ws / "Sub", {".."}, both},
      {ws / "Sub", {"../B.txt", "A.txt"}, both},
      {ws, {"."}, both},
      {ws, {"Sub"}, a_only},
      {ws / "Sub", {"Sub"}, a_only},  // the root's Sub; nothing named Sub here
      {ws / "Sub", {"Gone.txt"}, "No changes\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cwd.filename().string() + ": " + row.filters.back());
    std::vector<std::string> args{"status"};
    args.insert(args.end(), row.filters.begin(), row.filters.end());
    CliRun run = q("alice", row.cwd, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, row.out);
  }
  CliRun outside = q("alice", ws / "Sub", {"status", "../.."});
  EXPECT_EQ(outside.status, 1);
  EXPECT_THAT(outside.err, HasSubstr("Error: path is outside the workspace: ../.."));
}

// A backslash is a folder separator on Windows: such a name cannot be one
// file on every workspace. It is left out, not the whole check-in.
TEST_F(CliPathsE2eTest, CheckinAllLeavesOutANameTheServerMayNotHold) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/Back\\slash.txt", "one name here, two folders there");
  write_file(ws / "Content/Good.txt", "good");
  CliRun run = q("alice", ws, {"checkin", "-m", "all", "--all"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err,
              HasSubstr("Warning: skipping Content/Back\\slash.txt: it holds a backslash"));
  EXPECT_THAT(run.out, HasSubstr("1 file(s) committed: "));
  json history = run_json("alice", ws, {"log", "--json"});
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history[0]["files"].size(), 1u);
  EXPECT_EQ(history[0]["files"][0]["path"], "Content/Good.txt");
  EXPECT_FALSE(is_readonly(ws / "Content/Back\\slash.txt")) << "it keeps its edit";

  // With nothing else to check in, nothing is committed, and it says so.
  write_file(ws / "Content/Back\\slash.txt", "edited again");
  CliRun only = q("alice", ws, {"checkin", "-m", "all", "--all"});
  EXPECT_EQ(only.status, 1);
  EXPECT_THAT(only.err, HasSubstr("Error: nothing to commit: every modified file has a name the "
                                  "server may not hold (Content/Back\\slash.txt)"));
}

TEST_F(CliPathsE2eTest, APathsFileIsBoundedAndHoldsNoNulByte) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  write_file(ws / "Content/A.txt", "a");
  write_file(ws / "Content/B.txt", "b");
  write_file(tmp_ / "nul.txt", std::string("Content/A.txt\nContent/B.txt\0.txt\n", 33));
  write_file(tmp_ / "large.txt", std::string((16u << 20) + 1, 'x'));
  struct Row {
    std::string file;
    std::string says;
  };
  const Row rows[] = {
      {(tmp_ / "nul.txt").string(), "line 2 holds a NUL byte"},
      {(tmp_ / "large.txt").string(), "it is larger than 16 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_TRUE(server_->clear_requests());
    CliRun run = q("alice", ws, {"checkout", "--add", "--paths-file", row.file});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err,
                HasSubstr("Error: cannot read --paths-file " + row.file + ": " + row.says));
    EXPECT_THAT(changing_requests(), ::testing::IsEmpty());
  }
}

TEST_F(CliPathsE2eTest, APathsFileThatNeverEndsIsRefused) {
  sign_in("alice");
  fs::path ws = clone("alice", "ws");
  CliRun run = q("alice", ws, {"checkin", "-m", "x", "--paths-file", "/dev/zero"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Error: cannot read --paths-file /dev/zero: it is larger than"));
  EXPECT_THAT(run.err, Not(HasSubstr("NUL")));
}

}  // namespace
}  // namespace quarvane::e2e
