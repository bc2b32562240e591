// quarvane-soak: N mixed operations of two command-line users and one
// desktop user on one repository of the test server, with random faults
// (latency, stalls, 429, 5xx, dropped connections, cut bodies) and random
// edits between them. At the end every fault is lifted, each user checks in
// what it still holds, and the soak checks that no committed content differs
// from what its editing user wrote, that no local edit was lost, and that
// every error shown was one of the programs' own texts.
//
//   quarvane-soak [--ops N] [--seed S] [--max-seconds T]
//
// Prints the operations run, the faults injected, the failures by text, the
// rate, and "0 lost" or what was lost; exits 1 when anything was lost, an
// error was not one of the programs' texts, or a program crashed. Runs only
// on loopback, against the server it starts itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace quarvane::reliability {
namespace {

using Clock = std::chrono::steady_clock;

// The command line's error lines ("Error: " + CliError::message()) and
// warnings, by the forms its errors take.
const std::regex kCliErrorForms(
    "^(Error|Warning): (Server error: |HTTP error: |IO error: |Config error: |Not authenticated\\. "
    "|failed to download |cannot revert: |revert failed for all |[0-9]+ file\\(s\\) |"
    "nothing to commit: |the server holds no such file).*");
// The desktop's error codes (CommandError).
const std::set<std::string> kDesktopCodes = {"ACCOUNT_REAUTH_REQUIRED",
                                             "AUTH_FAILED",
                                             "CANCELLED",
                                             "CONFIG_ERROR",
                                             "FILE_ERROR",
                                             "INTERNAL_ERROR",
                                             "INVALID_PATH",
                                             "INVALID_RESPONSE",
                                             "LOCK_ERROR",
                                             "NETWORK_ERROR",
                                             "NOT_AUTHENTICATED",
                                             "PERMISSION_DENIED",
                                             "REPO_NOT_FOUND",
                                             "SERVER_ERROR",
                                             "WORKSPACE_FOLDER_MISSING"};

// A failure's text with what varies (numbers, hashes, ports) taken out, so
// equal failures count together.
std::string shape_of(std::string text) {
  // Ids go first, while their digits are intact: 8 hex digits, a dash, then 27 characters
  // (4-4-4-12 with three dashes). Were the numbers replaced before this, the N's would stop the
  // pattern from matching. After both steps "HTTP error: 503" and "HTTP error: 500" are both "HTTP
  // error: N".
  text = std::regex_replace(text, std::regex("[0-9a-f]{8}-[0-9a-f-]{27}"), "<id>");
  text = std::regex_replace(text, std::regex("[0-9]+"), "N");
  if (text.size() > 110)
    text = text.substr(0, 110) + "...";
  return text;
}

// The run stops at whichever comes first, ops or max_seconds. The seed fixes the random draws, but
// how many are taken depends on how the operations turn out, so timing can still make two runs
// differ.
struct Options {
  int ops = 1000;
  std::uint64_t seed = 1;
  int max_seconds = 1200;
};

// The two users edit separate folders, so neither overwrites the other's files and each path has
// one writer whose last content is the right answer.
struct CliUser {
  std::string name;
  fs::path ws;
  std::vector<std::string> files;              // the paths this user edits
  std::map<std::string, std::string> pending;  // written, not known committed
  std::set<std::string> checked_out;
};

// Drives the soak in the order setup, run, settle, report. It keeps its own model of the truth:
// edit puts content in pending, a successful checkin moves it to committed_, and the checks
// compare both with what is on disk and on the server. A command may fail under a fault without
// failing the soak, as long as its text is known and no content is lost.
class Soak {
 public:
  Soak(World& world, const Options& options) : world_(world), rng_(options.seed) {}

  bool setup() {
    // Everyone signs in before the clones below, which run as these users.
    for (const char* name : {"alice", "bob", "carol"}) {
      if (auto signed_in = world_.sign_in(name); !signed_in) {
        std::fprintf(stderr, "sign-in: %s\n", signed_in.error().c_str());
        return false;
      }
    }
    for (const char* name : {"alice", "bob"}) {
      CliUser user{name, world_.root() / (std::string("ws-") + name), {}, {}, {}};
      for (int i = 0; i < 4; ++i)
        user.files.push_back("Content/" + user.name + "/Asset" + std::to_string(i) + ".uasset");
      users_.push_back(std::move(user));
    }
    desktop_ws_ = world_.root() / "ws-carol";
    // Cloning with an empty workspace puts the folder under the world's root, so only the folder's
    // name is passed. carol's clone has to exist before the desktop program is started on it.
    for (const auto& [user, ws] : {std::pair{std::string("alice"), users_[0].ws},
                                   std::pair{std::string("bob"), users_[1].ws},
                                   std::pair{std::string("carol"), desktop_ws_}}) {
      Finished cloned = world_.cli(user, {}, {"clone", "game", ws.filename().string()});
      if (cloned.status != 0) {
        std::fprintf(stderr, "clone: %s\n", cloned.err.c_str());
        return false;
      }
    }
    auto desktop = DesktopUser::start(world_, "carol", desktop_ws_);
    if (!desktop) {
      std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
      return false;
    }
    desktop_ = std::move(*desktop);
    return true;
  }

  // Each turn sets or lifts faults, runs one operation and checks the chosen user's uncommitted
  // edits. The deadline is looked at between operations, so one under way is finished first.
  void run(const Options& options) {
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(options.max_seconds);
    for (int op = 0; op < options.ops && Clock::now() < deadline; ++op) {
      inject_fault();
      // Out of 100: 30 edits, 20 check-ins, 25 syncs, 10 status calls and 15 desktop downloads.
      // The user is drawn even for a desktop turn, where it only decides whose edits are checked
      // afterwards.
      const int roll = pick(100);
      CliUser& user = users_[pick(2)];
      if (roll < 30) {
        edit(user);
      } else if (roll < 50) {
        checkin(user, op);
      } else if (roll < 75) {
        sync(user);
      } else if (roll < 85) {
        note(world_.cli(user.name, user.ws, {"status"}), "status");
      } else {
        desktop_download();
      }
      ++ops_;
      // Checking on every turn, not just at the end, ties a lost edit closely to the operation
      // that lost it, and notices one that a later edit of the same file would hide.
      check_pending(user);
    }
    seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
  }

  // Faults off; each user checks in what it holds; then everything agrees.
  void settle() {
    (void)world_.server().clear_faults();
    // With the faults gone a check-in has no excuse to fail, so anything still pending afterwards
    // is reported as lost.
    for (CliUser& user : users_) {
      if (!user.pending.empty())
        checkin(user, -1);
      if (!user.pending.empty())
        lost("check-in without faults failed for " + user.name);
    }
    // A loop of its own, because both users must have checked in before either syncs. If alice
    // synced before bob's check-in, she would lack his last files and the comparison below would
    // report them.
    for (CliUser& user : users_) {
      sync(user);
      check_pending(user);
    }
    // A new clone shows what the server holds, free of anything left over in the users'
    // workspaces.
    Finished fresh = world_.cli("carol", {}, {"clone", "game", "final"});
    if (fresh.status != 0)
      return lost("final clone failed: " + fresh.err);
    const auto on_server = files_of(world_.root() / "final");
    // The server against the model: every path whose check-in succeeded must be there with the
    // bytes its user wrote last.
    for (const auto& [path, content] : committed_) {
      auto found = on_server.find(path);
      if (found == on_server.end())
        lost(path + " is not on the server");
      else if (found->second != content)
        lost(path + " on the server is not what its user wrote");
    }
    for (const CliUser& user : users_) {
      const auto mine = files_of(user.ws);
      // Goes by the server's files, so one missing or different in the workspace is reported,
      // while an extra local file is not.
      for (const auto& [path, content] : on_server) {
        auto found = mine.find(path);
        if (found == mine.end() || found->second != content)
          lost(path + " in " + user.name + "'s workspace differs from the server");
      }
    }
    // An empty hash means the log failed or there are no commits, and the desktop comparison is
    // then left out.
    if (auto hash = latest_commit(); !hash.empty()) {
      auto reply = desktop_->call("download_commit_files", download_args(hash));
      if (!reply || !(*reply)["ok"].get<bool>())
        lost("the desktop's last download failed");
      const auto desktop_files = files_of(desktop_ws_);
      // Compares the committed paths alone, where the loop for the command-line users covers every
      // file on the server.
      for (const auto& [path, content] : committed_) {
        auto found = desktop_files.find(path);
        if (found == desktop_files.end() || found->second != content)
          lost(path + " in the desktop's workspace differs from its commit");
      }
    }
    desktop_->finish();
  }

  // Gives the exit status: 0 when nothing was lost, no text was foreign and nothing crashed. The
  // known failures are printed for information and do not change it.
  int report() const {
    std::printf("operations: %d in %.1f s (%.1f per second)\n", ops_, seconds_,
                seconds_ > 0 ? ops_ / seconds_ : 0.0);
    int injected = 0;
    for (const auto& [kind, count] : faults_)
      injected += count;
    std::printf("faults injected: %d\n", injected);
    for (const auto& [kind, count] : faults_)
      std::printf("  %5d  %s\n", count, kind.c_str());
    std::printf("failures by text:\n");
    for (const auto& [text, count] : failures_)
      std::printf("  %5d  %s\n", count, text.c_str());
    for (const std::string& text : foreign_)
      std::printf("not one of the programs' texts: %s\n", text.c_str());
    for (const std::string& text : crashes_)
      std::printf("crashed: %s\n", text.c_str());
    if (lost_.empty()) {
      std::printf("0 lost\n");
    } else {
      std::printf("%zu lost:\n", lost_.size());
      for (const std::string& text : lost_)
        std::printf("  %s\n", text.c_str());
    }
    return lost_.empty() && foreign_.empty() && crashes_.empty() ? 0 : 1;
  }

 private:
  // A number from 0 to n - 1. n must be at least 1, since an upper limit below the lower one is
  // undefined for the distribution.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // About 35 turns in 100 set a fault; the rest lift whatever an earlier turn left behind.
  void inject_fault() {
    if (pick(100) >= 35) {
      (void)world_.server().clear_faults();
      return;
    }
    static const char* kRoutes[] = {"GET /api/files/*/list",      "GET /api/files/*/content",
                                    "POST /api/files/*/checkout", "POST /api/files/*/commit",
                                    "PUT /api/files/*/chunks/*",  "POST /api/files/*/chunks/exists",
                                    "GET /api/files/*/snapshot",  "GET /api/files/*/deletions",
                                    "POST /api/files/*/status",   "GET /api/files/*/history",
                                    "GET /api/locks/*/status"};
    const std::string route = kRoutes[pick(std::size(kRoutes))];
    // The rule is limited to one or two uses, so a command that retries can meet the fault and
    // still get through.
    json rule = {{"route", route}, {"times", 1 + pick(2)}};
    std::string kind;
    switch (pick(6)) {
      // Latency is set for the server as a whole, 20 to 79 ms, so it needs no route and returns
      // before the rule is sent.
      case 0:
        (void)world_.server().set_faults({{"latency_ms", 20 + pick(60)}});
        ++faults_["latency"];
        return;
      case 1:
        rule["fault"] = "stall";
        rule["stall_ms"] = 100 + pick(200);
        kind = "stall";
        break;
      case 2:
        rule["fault"] = "status";
        rule["status"] = 429;
        kind = "429";
        break;
      case 3:
        rule["fault"] = "status";
        rule["status"] = pick(2) == 0 ? 500 : 503;
        kind = "5xx";
        break;
      case 4:
        rule["fault"] = "drop";
        kind = "drop";
        break;
      default:
        rule["fault"] = "truncate";
        kind = "cut body";
        break;
    }
    (void)world_.server().set_faults({{"rules", json::array({rule})}});
    // Counts rules as they are set. The next operation may never call that route, so the total can
    // be higher than the number of requests actually disturbed.
    ++faults_[kind + " on " + route];
  }

  // Records what a run showed: its error and warning lines, a crash.
  bool note(const Finished& run, const std::string& what) {
    // A negative status is taken as a crash. It is recorded as such and its output is not searched
    // for error lines.
    if (run.status < 0) {
      crashes_.push_back(what + ": " + run.err);
      return false;
    }
    std::size_t at = 0;
    while (at < run.err.size()) {
      std::size_t end = run.err.find('\n', at);
      // When the last line has no newline, find gives npos; passing that on as the length takes
      // the rest of the text, and the step below then ends the loop.
      const std::string line = run.err.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? run.err.size() : end + 1;
      if (!line.starts_with("Error: ") && !line.starts_with("Warning: "))
        continue;
      // A line of unknown form is kept in full as foreign, and is also counted among the failures
      // below, so the table of failures covers both kinds.
      if (!std::regex_match(line, kCliErrorForms))
        foreign_.insert(what + ": " + line);
      ++failures_[what + ": " + shape_of(line)];
    }
    // Failing silently counts as a fault of the program too: a non-zero exit must come with an
    // error line.
    if (run.status != 0 && run.err.find("Error: ") == std::string::npos)
      foreign_.insert(what + " failed without an error line: " + run.err);
    return run.status == 0;
  }

  // Changes one of the user's own files the way a person would: check it out if it is read-only,
  // then write it. A file that does not exist yet is created without a checkout.
  void edit(CliUser& user) {
    const std::string& path = user.files[pick(user.files.size())];
    const fs::path file = user.ws / path;
    if (fs::exists(file) && is_readonly(file)) {
      if (!note(world_.cli(user.name, user.ws, {"checkout", path}), "checkout"))
        return;
      // A checkout the server refused leaves the file read-only.
      if (is_readonly(file))
        return;
    }
    // From 1,024 to 99,327 bytes, since pick(96 * 1024) is at most 98,303.
    const std::string content = random_bytes(1024 + pick(96 * 1024), rng_());
    write_file(file, content);
    // A second edit before a check-in replaces the first, so only the latest content of a path has
    // to survive.
    user.pending[path] = content;
    ++edits_;
  }

  // op is the turn's number, or -1 from settle, and only shapes the message. On failure pending
  // stays as it was and the next check-in tries again. That also covers a commit the server took
  // but whose answer was cut off: the edit stays pending until a check-in reports success.
  void checkin(CliUser& user, int op) {
    if (user.pending.empty())
      return;
    const std::string message = op < 0 ? "settle" : "op " + std::to_string(op);
    if (!note(world_.cli(user.name, user.ws, {"checkin", "-m", message, "--all"}), "checkin"))
      return;
    // Runs before the clear, so an edit passes from one record to the other and is always checked
    // in at least one of them.
    for (const auto& [path, content] : user.pending)
      committed_[path] = content;
    user.pending.clear();
  }

  // The result is not used: a sync may fail under a fault, and note has already recorded how.
  void sync(CliUser& user) { note(world_.cli(user.name, user.ws, {"sync"}), "sync"); }

  // Every edit the user has not checked in is on disk as written.
  void check_pending(const CliUser& user) {
    for (const auto& [path, content] : user.pending) {
      if (read_file(user.ws / path) != content)
        lost(user.name + "'s edit of " + path);
    }
  }

  // Returns an empty string when the log fails, its output is not a JSON array, or there are no
  // commits. Callers treat that as nothing to download.
  std::string latest_commit() {
    Finished log = world_.cli("carol", desktop_ws_, {"log", "--json"});
    if (!note(log, "log"))
      return "";
    // The false turns off exceptions: bad text gives a discarded value, which is_array then
    // rejects.
    json history = json::parse(log.out, nullptr, false);
    if (!history.is_array() || history.empty())
      return "";
    return history[0]["commit_hash"].get<std::string>();
  }

  static json download_args(const std::string& hash) {
    return {{"commitHash", hash}, {"files", json::array()}, {"mode", "snapshot"}};
  }

  void desktop_download() {
    const std::string hash = latest_commit();
    if (hash.empty())
      return;
    auto reply = desktop_->call("download_commit_files", download_args(hash));
    // No reply at all counts as a crash, whereas a reply with ok false is an ordinary failure,
    // judged by its code below.
    if (!reply) {
      crashes_.push_back("desktop: " + reply.error());
      return;
    }
    if ((*reply)["ok"].get<bool>())
      return;
    const json& error = (*reply)["error"];
    // A missing code becomes "", which is not in kDesktopCodes, so such an error is reported as
    // foreign.
    const std::string code = error.value("code", "");
    if (!kDesktopCodes.contains(code))
      foreign_.insert("download_commit_files: " + error.dump());
    ++failures_["download_commit_files: " + code + " " + shape_of(error.value("error", ""))];
  }

  // Records the loss and lets the run go on, so one report can hold several. An edit that stays
  // lost is added again at each check that finds it.
  void lost(const std::string& what) { lost_.push_back(what); }

  // Held by reference, so the World must outlive the Soak; main declares it first for that reason.
  World& world_;
  std::mt19937_64 rng_;
  std::vector<CliUser> users_;
  fs::path desktop_ws_;
  // Null until setup succeeds, so run and settle may be called only after setup has returned true.
  std::unique_ptr<DesktopUser> desktop_;
  std::map<std::string, std::string> committed_;  // what each path's user last committed
  int ops_ = 0;
  int edits_ = 0;
  double seconds_ = 0;
  std::map<std::string, int> faults_;
  std::map<std::string, int> failures_;
  // Sets and vectors here differ on purpose of counting: a foreign text is listed once however
  // often it appears, while crashes and losses are listed each time.
  std::set<std::string> foreign_;
  std::vector<std::string> crashes_;
  std::vector<std::string> lost_;
};

// Every flag takes a value, so "--ops 50 --seed" gives nullopt, as does an unknown flag. Flags
// left out keep their defaults.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc)
      return std::nullopt;
    const char* value = argv[++i];
    if (flag == "--ops")
      options.ops = std::atoi(value);
    else if (flag == "--seed")
      options.seed = std::strtoull(value, nullptr, 10);
    else if (flag == "--max-seconds")
      options.max_seconds = std::atoi(value);
    else
      return std::nullopt;
  }
  return options;
}

}  // namespace
}  // namespace quarvane::reliability

// Exits with 2 when the arguments, the temporary folder or the server stop the soak from starting,
// with 1 when setup fails or the report finds something wrong, and with 0 otherwise.
int main(int argc, char** argv) {
  using namespace quarvane::reliability;
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: quarvane-soak [--ops N] [--seed S] [--max-seconds T]\n");
    return 2;
  }
  // An array and not a string literal, because mkdtemp writes the folder's real name over the X's.
  char pattern[] = "/tmp/quarvane-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return 2;
  const fs::path root = pattern;
  int status = 1;
  {
    // The inner block ends the Soak and then the World before the folder is removed, so neither is
    // still working in it when its files go.
    auto world = World::start(root, {"alice", "bob", "carol"});
    if (!world) {
      std::fprintf(stderr, "server: %s\n", world.error().c_str());
      return 2;
    }
    Soak soak(**world, *options);
    if (soak.setup()) {
      soak.run(*options);
      soak.settle();
      status = soak.report();
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
