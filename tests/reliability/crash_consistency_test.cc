// Both programs killed (SIGKILL) at chosen steps of the commands that write
// a workspace. The server holds the chosen request (tests/server/
// hold_points.h) and says so, and only then is the program killed: no
// timing decides where it dies. Afterwards every file is its old or its new
// content, no local edit is lost or hidden, the metadata reads, and the next
// run of the same command completes and leaves workspace and server agreeing.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"
#include "temp_dir.h"

namespace quarvane::reliability {
namespace {

constexpr const char* kB = "Content/Maps/B.umap";
constexpr const char* kD = "Content/D.uasset";

// The first four run the command line. kDownloadCommit belongs to the desktop although its name
// doesn't say so.
enum class Command {
  kClone,
  kSync,
  kRevert,
  kCheckin,
  kDownloadCommit,
  kDesktopCheckin,
  kDesktopSync,
  kDesktopRevert
};

// Chooses how start_killed_run launches the program: as a desktop host that is sent a command, or
// as one command line process.
bool is_desktop(Command command) {
  return command == Command::kDownloadCommit || command == Command::kDesktopCheckin ||
         command == Command::kDesktopSync || command == Command::kDesktopRevert;
}
// The commands that bring server content into a workspace with local edits. After the second run,
// the edits must still be there and still show in status for these alone, since a finished
// check-in leaves nothing to show.
bool is_sync(Command command) {
  return command == Command::kSync || command == Command::kDesktopSync ||
         command == Command::kDownloadCommit;
}

// One case of the test. The name becomes the test's name, so it must be unique and made of
// letters, digits and underscores. Counting in nth starts at 1.
struct KillPoint {
  const char* name;
  Command command;
  const char* route;
  int nth;
  const char* when;  // "before" the server acts on the request, or "after"
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in KillPoint's namespace.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const KillPoint& point, std::ostream* out) {
  *out << point.name << " (" << point.route << " #" << point.nth << ", " << point.when << ")";
}

// Each command, killed at each step that sends or receives something it
// acts on.
const KillPoint kKillPoints[] = {
    {"CloneListing", Command::kClone, "GET /api/files/*/list", 1, "after"},
    {"CloneFirstDownload", Command::kClone, "GET /api/files/*/content", 1, "after"},
    {"CloneSecondDownload", Command::kClone, "GET /api/files/*/content", 2, "before"},
    {"SyncListing", Command::kSync, "GET /api/files/*/list", 1, "after"},
    {"SyncFirstDownload", Command::kSync, "GET /api/files/*/content", 1, "before"},
    {"SyncSecondDownload", Command::kSync, "GET /api/files/*/content", 2, "after"},
    {"SyncDeletions", Command::kSync, "GET /api/files/*/deletions", 1, "after"},
    {"RevertStatus", Command::kRevert, "POST /api/files/*/status", 1, "after"},
    {"RevertDownload", Command::kRevert, "GET /api/files/*/content", 1, "after"},
    {"RevertRelease", Command::kRevert, "POST /api/locks/*/release", 1, "before"},
    {"CheckinLocks", Command::kCheckin, "POST /api/files/*/checkout", 1, "after"},
    {"CheckinChunkUpload", Command::kCheckin, "PUT /api/files/*/chunks/*", 1, "after"},
    {"CheckinCommitSent", Command::kCheckin, "POST /api/files/*/commit", 1, "before"},
    {"CheckinCommitApplied", Command::kCheckin, "POST /api/files/*/commit", 1, "after"},
    {"DesktopSnapshotListing", Command::kDownloadCommit, "GET /api/files/*/snapshot", 1, "after"},
    {"DesktopFirstDownload", Command::kDownloadCommit, "GET /api/files/*/content", 1, "before"},
    {"DesktopSecondDownload", Command::kDownloadCommit, "GET /api/files/*/content", 2, "after"},
    {"DesktopCheckinLocks", Command::kDesktopCheckin, "POST /api/files/*/checkout", 1, "after"},
    {"DesktopCheckinChunkQuery", Command::kDesktopCheckin, "POST /api/files/*/chunks/exists", 1,
     "after"},
    {"DesktopCheckinChunkUpload", Command::kDesktopCheckin, "PUT /api/files/*/chunks/*", 1,
     "after"},
    {"DesktopCheckinCommitSent", Command::kDesktopCheckin, "POST /api/files/*/commit", 1, "before"},
    {"DesktopCheckinCommitApplied", Command::kDesktopCheckin, "POST /api/files/*/commit", 1,
     "after"},
    {"DesktopSyncChanges", Command::kDesktopSync, "GET /api/files/*/sync", 1, "after"},
    {"DesktopSyncFirstDownload", Command::kDesktopSync, "GET /api/files/*/content", 1, "before"},
    {"DesktopSyncSecondDownload", Command::kDesktopSync, "GET /api/files/*/content", 2, "after"},
    {"DesktopSyncDeletions", Command::kDesktopSync, "GET /api/files/*/deletions", 1, "after"},
    {"DesktopRevertStatus", Command::kDesktopRevert, "POST /api/files/*/status", 1, "after"},
    {"DesktopRevertDownload", Command::kDesktopRevert, "GET /api/files/*/content", 1, "after"},
    {"DesktopRevertRelease", Command::kDesktopRevert, "POST /api/locks/*/release", 1, "before"},
};

using Files = std::map<std::string, std::string>;

// Holds a server and two workspaces of alice's: seed_ makes the commits, and target_ is where the
// program is killed. SetUp makes the first commit, and the test body makes the second one before
// or after it clones target_, depending on the command.
class CrashConsistencyTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  void SetUp() override {
    auto world = World::start(tmp_.path(), {"alice", "bob"});
    ASSERT_TRUE(world) << world.error();
    world_ = std::move(*world);
    ASSERT_TRUE(world_->sign_in("alice"));
    ASSERT_TRUE(world_->sign_in("bob"));
    seed_ = tmp_ / "seed";
    ASSERT_EQ(cli("alice", {}, {"clone", "game", "seed"}).status, 0);
    // Fixed seeds give the same bytes on each run, and different seeds keep the files from being
    // mistaken for one another. B is the big one: 5 << 19 is 2,621,440 bytes, or 2.5 MiB, against
    // 300 KiB for A.
    first_ = {{kA, random_bytes(300 << 10, 1)},
              {kB, random_bytes(5 << 19, 2)},
              {kC, "[Core]\nvalue=1\n"},
              {kD, random_bytes(40 << 10, 4)}};
    for (const auto& [path, bytes] : first_)
      write_file(seed_ / path, bytes);
    ASSERT_EQ(cli("alice", seed_, {"checkin", "-m", "first", "--all"}).status, 0);
    // The seed's locks are given up so that a later checkout of the same paths in the target
    // doesn't find them held.
    release_locks(seed_, {kA, kB, kC, kD});
  }

  // For runs that must succeed: a non-zero status fails the test, but the run is still returned
  // and the test goes on. An empty cwd means the world's root folder, and args must not be empty,
  // since the message uses its first word.
  Finished cli(const std::string& user, const fs::path& cwd, const std::vector<std::string>& args) {
    Finished run = world_->cli(user, cwd, args);
    EXPECT_EQ(run.status, 0) << "quarvane " << args.front() << ": " << run.err;
    return run;
  }
  // Takes the paths by value because it puts the command's two words in front of them: {kA, kB}
  // becomes lock release A B.
  void release_locks(const fs::path& ws, std::vector<std::string> paths) {
    paths.insert(paths.begin(), {"lock", "release"});
    cli("alice", ws, paths);
  }

  // The second commit: A and B changed, D deleted. C stays as it was.
  void commit_second() {
    // B keeps its size of 2.5 MiB and changes only its bytes (seed 2 becomes 12), so its size
    // can't tell old from new. A grows from 300 to 310 KiB. D has no entry, which is how Files
    // says that a file is gone.
    second_ = {
        {kA, random_bytes(310 << 10, 11)}, {kB, random_bytes(5 << 19, 12)}, {kC, first_[kC]}};
    write_file(seed_ / kA, second_[kA]);
    write_file(seed_ / kB, second_[kB]);
    fs::permissions(seed_ / kD, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(seed_ / kD);
    // D is named although it is no longer on disk; that is how its deletion enters the commit.
    ASSERT_EQ(cli("alice", seed_, {"checkin", "-m", "second", kA, kB, kD}).status, 0);
    release_locks(seed_, {kA, kB, kD});
  }

  // The user's own work in `ws`: C checked out and edited, a new file.
  void edit_locally(const fs::path& ws) {
    // The two edits are of different kinds: C is known to the server and checked out, while the
    // new file has no checkout. local_edits_ keeps their bytes for the later checks.
    cli("alice", ws, {"checkout", kC});
    local_edits_ = {{kC, "[Core]\nvalue=2 (mine)\n"}, {kNew, random_bytes(20 << 10, 7)}};
    for (const auto& [path, bytes] : local_edits_)
      write_file(ws / path, bytes);
  }

  // Sets the hold, starts the program, waits until its request is held, kills it and only then
  // lets the request go. A failed ASSERT leaves just this function, so the caller must look at
  // HasFatalFailure before it goes on.
  void start_killed_run(const KillPoint& point) {
    // The hold is in place before the program starts, so its first matching request can't slip
    // past.
    ASSERT_TRUE(world_->hold(
        json::array({{{"route", point.route}, {"nth", point.nth}, {"when", point.when}}})));
    if (is_desktop(point.command)) {
      auto desktop = DesktopUser::start(*world_, "alice", target_);
      ASSERT_TRUE(desktop) << desktop.error();
      desktop_ = std::move(*desktop);
      // Uses send and not call: call would wait for a reply, and the held request keeps that reply
      // from coming.
      ASSERT_TRUE(desktop_->send(desktop_command(point.command), desktop_args(point.command)));
      // victim_ only points at the process; desktop_ or cli_child_ owns it and must stay alive
      // until the wait below is over.
      victim_ = &desktop_->process();
    } else {
      auto child = world_->cli_in_background("alice", run_folder(point.command),
                                             command_args(point.command));
      ASSERT_TRUE(child) << child.error();
      cli_child_ = std::move(*child);
      victim_ = cli_child_.get();
    }
    // When the wait fails or runs out, this is an empty array, so the size check also catches a
    // program that never made the request.
    const json held = world_->wait_held();
    ASSERT_EQ(held.size(), 1u) << "the program never reached " << point.route;
    victim_->kill();
    // The process is reaped before the holds are released, so the server's answer can't reach a
    // program that is still running. killed is true only for SIGKILL, so an exit of its own fails
    // the next check.
    Finished killed = victim_->wait();
    EXPECT_TRUE(killed.killed) << "it ended by itself: " << killed.err;
    world_->release_holds();
  }

  fs::path run_folder(Command command) const {
    // A clone creates the target folder itself, so it has to run in the folder above.
    return command == Command::kClone ? tmp_.path() : target_;
  }
  // Answers for the command line's commands only. Desktop commands get an empty list here and take
  // their arguments from desktop_args.
  std::vector<std::string> command_args(Command command) const {
    switch (command) {
      case Command::kClone:
        return {"clone", "game", "target"};
      case Command::kSync:
        return {"sync"};
      case Command::kRevert:
        return {"revert", kA};
      case Command::kCheckin:
        return {"checkin", "-m", "mine", kA, kNew};
      default:
        break;
    }
    return {};
  }
  static const char* desktop_command(Command command) {
    switch (command) {
      case Command::kDesktopCheckin:
        return "checkin_files";
      case Command::kDesktopSync:
        return "sync_files";
      case Command::kDesktopRevert:
        return "revert_files";
      default:
        // Whatever isn't named above ends here, command line commands too, so callers must test
        // is_desktop first.
        return "download_commit_files";
    }
  }
  // In the JSON library's brace form, a list of pairs becomes an object and a list of plain
  // strings an array. An empty array is spelled json::array(), because empty braces would give
  // null.
  json desktop_args(Command command) const {
    switch (command) {
      case Command::kDesktopCheckin:
        return {{"paths", {kA, kNew}}, {"message", "mine"}, {"deletePaths", json::array()}};
      case Command::kDesktopSync:
        return json::object();
      case Command::kDesktopRevert:
        return {{"paths", {kA}}};
      default:
        // second_hash_ must be set by now. The test fills it after the second commit and uses it
        // for both the killed run and the repeat.
        return {{"commitHash", second_hash_}, {"files", json::array()}, {"mode", "snapshot"}};
    }
  }

  // Gives the hash of the first log entry with exactly this message, or an empty string if there
  // is none.
  std::string commit_hash_of(const std::string& message) {
    Finished log = cli("alice", seed_, {"log", "--json"});
    for (const json& entry : json::parse(log.out)) {
      if (entry["message"] == message)
        return entry["commit_hash"];
    }
    return "";
  }

  // Every file is one of the contents it may have; the user's edits are theirs.
  void expect_each_file_old_or_new(const Files& before, const Files& after) {
    // Each file is judged alone, so a mix of old and new files passes while a half-written one
    // fails. In a sync, D may still have its first bytes or be gone. files_of leaves out temporary
    // files, so leftovers of a killed run don't count here.
    const Files now = files_of(target_);
    std::set<std::string> paths;
    // Joining the paths of all three maps also catches a stray file: one that is on disk but in
    // neither before nor after fails both tests below.
    for (const Files* files : {&before, &after, &now}) {
      for (const auto& [path, bytes] : *files)
        paths.insert(path);
    }
    for (const std::string& path : paths) {
      auto have = now.find(path);
      auto old_content = before.find(path);
      auto new_content = after.find(path);
      // A path missing from before has absence as its old state, so the file must not be there.
      // The same holds for after.
      const bool as_old = old_content == before.end()
                              ? have == now.end()
                              : have != now.end() && have->second == old_content->second;
      const bool as_new = new_content == after.end()
                              ? have == now.end()
                              : have != now.end() && have->second == new_content->second;
      EXPECT_TRUE(as_old || as_new) << path << " is neither its old nor its new content";
    }
  }

  // The workspace's JSON files read, and the command line reads the rest.
  void expect_metadata_reads() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target_ / ".quarvane", ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".json"))
        continue;
      // The last argument turns off exceptions: bad text gives a discarded value, and the loop
      // goes on to report the other files as well.
      json parsed = json::parse(read_file(entry.path()), nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << name << " does not parse";
    }
    Finished status = world_->cli("alice", target_, {"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
  }

  // The user's edits are on disk and shown by status.
  void expect_edits_kept_and_shown() {
    // For clone and revert, local_edits_ is empty and this checks only that files and status can
    // be read through. Content is compared first, then the paths that status lists.
    const Files now = files_of(target_);
    for (const auto& [path, bytes] : local_edits_) {
      ASSERT_TRUE(now.contains(path)) << path << " was lost";
      EXPECT_EQ(now.at(path), bytes) << path << " lost its edit";
    }
    Finished status = world_->cli("alice", target_, {"status", "--json"});
    json shown = json::parse(status.out, nullptr, false);
    std::set<std::string> listed;
    // Output that isn't a JSON object leaves the list empty, so each edit is then reported as
    // hidden.
    if (shown.is_object()) {
      for (const json& file : shown["files"])
        listed.insert(file["path"].get<std::string>());
    }
    for (const auto& [path, bytes] : local_edits_)
      EXPECT_TRUE(listed.contains(path)) << path << " is hidden from status";
  }

  void expect_no_temporary_files() {
    EXPECT_EQ(temp_files_of(target_), std::vector<std::string>{});
  }

  // What the server holds, as a fresh clone by another user sees it.
  Files server_files() {
    // The counter gives each clone a folder of its own, as clone refuses one that isn't empty. The
    // ignore file is dropped because the expected maps, second_ among them, don't list it.
    const std::string name = "verify-" + std::to_string(++verify_count_);
    Finished cloned = world_->cli("bob", {}, {"clone", "game", name});
    EXPECT_EQ(cloned.status, 0) << cloned.err;
    Files files = files_of(tmp_ / name);
    files.erase(".quarvaneignore");
    return files;
  }

  // Members are destroyed in reverse order, so the child processes end before the server and the
  // folder goes last. Keep tmp_ first and world_ ahead of the two process owners.
  testing::TempDir tmp_;
  std::unique_ptr<World> world_;
  fs::path seed_;
  fs::path target_;
  Files first_, second_, local_edits_;
  std::string second_hash_;
  std::unique_ptr<Child> cli_child_;
  std::unique_ptr<DesktopUser> desktop_;
  Child* victim_ = nullptr;
  int verify_count_ = 0;
};

// The paths of the workspace's checkout records.
std::set<std::string> checked_out(const fs::path& ws) {
  // Joins the lists of all checkout files, whatever workspace id their names carry. A missing
  // folder, or a list that doesn't parse, adds no paths.
  std::set<std::string> paths;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ws / ".quarvane", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("checkouts_") || !name.ends_with(".json"))
      continue;
    json list = json::parse(read_file(entry.path()), nullptr, false);
    if (list.is_array()) {
      for (const json& path : list)
        paths.insert(path.get<std::string>());
    }
  }
  return paths;
}

// Works on its own copy, and over wins where both have a path: with({A: 1, C: 1}, {C: 2}) gives
// {A: 1, C: 2}. An empty over gives a plain copy.
Files with(Files files, const Files& over) {
  for (const auto& [path, bytes] : over)
    files[path] = bytes;
  return files;
}

// Each case prepares before and after, the two states a file may have once the program is killed.
// After the repeat only after is allowed, and a fresh clone then shows whether the server agrees.
TEST_P(CrashConsistencyTest, KilledRunLeavesOldOrNewAndTheNextRunCompletes) {
  const KillPoint& point = GetParam();
  target_ = tmp_ / "target";
  Files before, after;
  switch (point.command) {
    case Command::kClone: {
      commit_second();
      // before stays empty, so a killed clone may leave a file absent or whole. The ignore file
      // comes from the seed's clone, as it is in no commit.
      after = with(second_, {{".quarvaneignore", read_file(seed_ / ".quarvaneignore")}});
      break;
    }
    case Command::kSync:
    case Command::kDesktopSync:
    case Command::kDownloadCommit: {
      // The target is cloned before the second commit, so it is one commit behind and has
      // something to fetch. The revert and check-in cases clone after it.
      ASSERT_EQ(cli("alice", {}, {"clone", "game", "target"}).status, 0);
      edit_locally(target_);
      commit_second();
      second_hash_ = commit_hash_of("second");
      before = with(files_of(target_), {});
      // The edits are laid over the server's files, so the user's C wins over the committed one.
      after = with(second_, local_edits_);
      after[".quarvaneignore"] = before[".quarvaneignore"];
      if (point.command == Command::kDownloadCommit) {
        // The snapshot of a commit names what it holds; it deletes nothing.
        after[kD] = first_[kD];
      }
      break;
    }
    case Command::kRevert:
    case Command::kDesktopRevert: {
      commit_second();
      ASSERT_EQ(cli("alice", {}, {"clone", "game", "target"}).status, 0);
      cli("alice", target_, {"checkout", kA});
      write_file(target_ / kA, "an edit to throw away");
      before = files_of(target_);
      // The edit of A was made on top of the second commit, so a revert must bring back second_'s
      // bytes and not first_'s.
      after = with(before, {{kA, second_[kA]}});
      break;
    }
    case Command::kCheckin:
    case Command::kDesktopCheckin: {
      commit_second();
      ASSERT_EQ(cli("alice", {}, {"clone", "game", "target"}).status, 0);
      cli("alice", target_, {"checkout", kA});
      local_edits_ = {{kA, random_bytes(320 << 10, 21)}, {kNew, random_bytes(20 << 10, 22)}};
      for (const auto& [path, bytes] : local_edits_)
        write_file(target_ / path, bytes);
      before = files_of(target_);
      after = before;  // a check-in changes no file's content
      break;
    }
  }

  start_killed_run(point);
  if (HasFatalFailure())
    return;
  expect_each_file_old_or_new(before, after);
  // A clone can die before it has written config.toml. Then there is no workspace yet, and only
  // the file contents can be checked.
  if (fs::exists(target_ / ".quarvane" / "config.toml")) {
    expect_metadata_reads();
    expect_edits_kept_and_shown();
  }

  // The next run of the same command.
  switch (point.command) {
    case Command::kClone:
      // A half-made clone is a workspace: sync finishes it (clone itself
      // refuses a folder that is not empty).
      if (fs::exists(target_ / ".quarvane" / "config.toml")) {
        cli("alice", target_, {"sync"});
      } else {
        cli("alice", {}, {"clone", "game", "target"});
      }
      break;
    case Command::kDownloadCommit:
    case Command::kDesktopCheckin:
    case Command::kDesktopSync:
    case Command::kDesktopRevert: {
      desktop_.reset();
      auto again = DesktopUser::start(*world_, "alice", target_);
      ASSERT_TRUE(again) << again.error();
      auto reply = (*again)->call(desktop_command(point.command), desktop_args(point.command));
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_TRUE((*reply)["ok"].get<bool>()) << reply->dump();
      (*again)->finish();
      break;
    }
    default:
      cli("alice", run_folder(point.command), command_args(point.command));
      break;
  }

  Files now = files_of(target_);
  if (point.command == Command::kClone) {
    // The ignore file isn't asked for here, as a clone that sync had to finish may differ from a
    // whole one in it.
    now.erase(".quarvaneignore");
    EXPECT_EQ(now, second_);
  } else {
    EXPECT_EQ(now, after);
  }
  expect_no_temporary_files();
  // files_of skips .quarvane, so the comparison above can't see a session left there.
  EXPECT_FALSE(fs::exists(target_ / ".quarvane" / "upload-session.json"))
      << "the finished check-in left its session";
  if (is_sync(point.command))
    expect_edits_kept_and_shown();

  // Workspace and server agree.
  Files server = server_files();
  switch (point.command) {
    case Command::kClone:
    case Command::kRevert:
    case Command::kDesktopRevert:
      EXPECT_EQ(server, second_);
      break;
    case Command::kSync:
    case Command::kDesktopSync:
    case Command::kDownloadCommit:
      // C is skipped, since its edit was never checked in. A file missing from the workspace reads
      // as empty text through now[path] and so fails the comparison.
      for (const auto& [path, bytes] : second_) {
        if (!local_edits_.contains(path)) {
          EXPECT_EQ(now[path], bytes) << path;
        }
      }
      break;
    case Command::kCheckin:
    case Command::kDesktopCheckin:
      // The server must hold the edits whether the killed run's commit had been applied or not.
      // For the "after" points on commit, the repeat meets a server that already has them.
      EXPECT_EQ(server, with(second_, local_edits_));
      EXPECT_TRUE(is_readonly(target_ / kA)) << "the checked-in file stays writable";
      EXPECT_EQ(world_->cli("alice", target_, {"checkin", "-m", "again", "--all"}).out,
                "No modified files to checkin\n");
      break;
  }
  if (point.command == Command::kRevert || point.command == Command::kDesktopRevert) {
    EXPECT_TRUE(is_readonly(target_ / kA));
    EXPECT_FALSE(checked_out(target_).contains(kA));
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CrashConsistencyTest, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           // Named cases can be picked with a test filter; the default names would
                           // be plain index numbers.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quarvane::reliability
