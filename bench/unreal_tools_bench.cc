// The Unreal side's engine tool runs and project detection beside the
// system's own tools doing the same work, with the ratios printed at the
// end of the run:
//  - output: a fixture tool printing 2,000,000 lines (about 150 MB) on both
//    pipes, through the dispatcher to a counting sink, against the same
//    fixture piped through cat to the null device (peak memory reported);
//  - cancel: cancel_build of a run whose tree holds 200 processes, until its
//    final "cancelled" event, against a shell's kill -KILL of an identical
//    process group and the reaping of its leader;
//  - detect: detect_unreal_project in a workspace of 100,000 files with no
//    project within reach (the whole walk), against
//    find -maxdepth 3 -name '*.uproject' -print -quit.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/unreal/unreal_commands.h"

// Handed to posix_spawn so that the spawned shells inherit this process's environment, including
// the PATH they need to find cat, seq and find.
extern char** environ;

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder is made on the first call and the same path is returned afterwards, so fixtures and
// benchmarks share one tree that main removes at the end. mkdtemp rewrites the X's in place, which
// is why the pattern is a mutable string.
fs::path bench_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quarvane-unreal-bench-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return folder;
}

void write_text(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of this statement. A script still open for
  // writing could not be executed.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable)
    fs::permissions(path, fs::perms::owner_all);
}

// Counts lines and bytes; wakes a waiter on a given line or on the end.
class CountingSink final : public EventSink {
 public:
  EmitResult emit(std::string_view, std::string payload) override {
    // Relaxed order is enough because the counters publish no other data.
    lines_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(payload.size(), std::memory_order_relaxed);
    // The size test spares the bulk output two text searches per line: a cook line is 69
    // characters before its line break, so a payload carrying it whole is already too long.
    if (payload.size() < 64 && (payload.find("\"ready\"") != std::string::npos ||
                                payload.starts_with("{\"stream\":\"cancelled\""))) {
      // The count changes under the mutex so that a waiter cannot miss the wake-up between testing
      // the count and going to sleep.
      std::lock_guard lock(mu_);
      ++marks_;
      changed_.notify_all();
    }
    return {};
  }
  // `n` is a running total since the sink was made, not a number of new marks. The cancel
  // benchmark therefore waits for 1 and 2 in its first iteration and 3 and 4 in its second; a
  // total already reached returns at once.
  void wait_marks(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return marks_ >= n; });
  }
  std::uint64_t lines() const { return lines_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::atomic<std::uint64_t> lines_{0}, bytes_{0};
  std::mutex mu_;
  std::condition_variable changed_;
  int marks_ = 0;
};

// A workspace with a project and an engine whose Build.bat is `script`.
struct ToolFixture {
  // Lays out the files under the bench folder first, then builds the state and dispatcher that
  // refer to them. Fixtures with different names do not touch each other's files.
  explicit ToolFixture(std::string name, std::string script) {
    root = bench_folder() / name;
    write_text(root / "ws/Game.uproject", "{}");
    // Points the workspace at the fake engine below, so the commands run `script` instead of a
    // real build tool.
    write_text(root / "ws/.quarvane/config.toml",
               "[unreal]\nengine_path = \"" + (root / "UE_5.3").string() + "\"\n");
    fs::create_directories(root / "UE_5.3/Engine/Binaries/Win64");
    write_text(root / "UE_5.3/Engine/Build/BatchFiles/Build.bat", script, true);
    AppState state = AppState::from_config(AppConfig::defaults());
    Repository repo;
    repo.workspace_id = "ws";
    repo.local_path = (root / "ws").string();
    state.current_repo = repo;
    CommandTable table;
    register_unreal_commands(table);
    dispatcher = std::make_unique<Dispatcher>(
        std::move(table), CommandContext{make_shared_state(std::move(state)), sink, &runtime});
  }
  // Dispatches a command with empty arguments and returns at once; the future holds the reply. The
  // callback shares ownership of the promise, which therefore outlives this call. It may be
  // answered only once, since a second set_value would throw.
  std::future<IpcReply> start(std::string command) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto answer = promise->get_future();
    dispatcher->dispatch(IpcCall{std::move(command), "{}",
                                 ReplyHandle([promise](IpcReply r) { promise->set_value(r); })});
    return answer;
  }
  fs::path root;
  // The dispatcher's context keeps a raw pointer to this, so it must stay declared before
  // `dispatcher`: members are destroyed in reverse order, and the dispatcher has to go first.
  Runtime runtime{0, 0};
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::unique_ptr<Dispatcher> dispatcher;
};

// Starts `command` under /bin/sh and returns without waiting; the caller must reap the pid with
// wait_pid. With `stdout_read`, the caller also receives the read end of a pipe and must close it.
// A failed pipe or spawn aborts the run, as no timing would mean anything.
pid_t spawn_shell(const std::string& command, bool own_group, int* stdout_read = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    // Group 0 makes the child the leader of a new group whose id is its own pid, so a signal to
    // the negated pid reaches its whole tree.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  int fds[2] = {-1, -1};
  if (stdout_read) {
    // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 places on
    // descriptor 1 lacks the flag and survives.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      std::abort();
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  }
  std::string sh = "/bin/sh", c = "-c";
  std::string text = command;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent gives up its write end, otherwise the read end could never report end of file.
  if (stdout_read) {
    ::close(fds[1]);
    *stdout_read = fds[0];
  }
  return pid;
}

void wait_pid(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is retried; any other error ends the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// This is the process's high-water mark, which never falls. A difference between two calls shows
// only growth beyond the earlier peak, not memory in use.
long max_rss_kib() {
  rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- output ----

constexpr int kLinesPerPipe = 1'000'000;

fs::path output_lines_file() {
  static const fs::path file = [] {
    fs::path path = bench_folder() / "lines.txt";
    std::string text;
    // Each line is 71 bytes with its \r\n, so 76 per line holds the whole text without a
    // reallocation.
    text.reserve(kLinesPerPipe * 76);
    for (int i = 0; i < kLinesPerPipe; ++i) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "LogCook: Display: Cooked package /Game/Maps/Level_%07d.umap (%3d%%)\r\n", i,
                    i % 100);
      text += line;
    }
    write_text(path, text);
    return path;
  }();
  return file;
}

// The first cat runs in the background so that both pipes fill at the same time, a million lines
// each. The final wait keeps the script alive until the stdout half is done too.
std::string output_script() {
  return "#!/bin/sh\ncat '" + output_lines_file().string() + "' &\ncat '" +
         output_lines_file().string() + "' >&2\nwait\n";
}

void BM_ToolOutput_Dispatcher(benchmark::State& state) {
  ToolFixture fixture("output", output_script());
  // Read after the fixture is built, because writing the lines file holds about 71 MB of text in
  // memory and that must not count as growth.
  long rss_before = max_rss_kib();
  for (auto _ : state) {
    IpcReply reply = fixture.start("generate_project_files").get();
    // Any body other than "0" stops the benchmark and is shown as its error.
    if (reply.body != "0")
      state.SkipWithError(reply.body.c_str());
  }
  state.counters["lines"] = static_cast<double>(fixture.sink->lines()) / state.iterations();
  state.counters["MB_payload"] =
      static_cast<double>(fixture.sink->bytes()) / 1e6 / state.iterations();
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(max_rss_kib() - rss_before);
}

void BM_ToolOutput_CatToNull(benchmark::State& state) {
  // The same path as the "output" fixture's script, written again here so that this benchmark also
  // works when it is run alone.
  fs::path script = bench_folder() / "output/UE_5.3/Engine/Build/BatchFiles/Build.bat";
  write_text(script, output_script(), true);
  for (auto _ : state)
    wait_pid(spawn_shell("'" + script.string() + "' 2>&1 | cat > /dev/null", false));
}

// ---- cancel ----

constexpr int kTreeProcesses = 200;

// Starts 199 sleeps, which with the shell itself make 200 processes. "ready" is printed only after
// the last one has been started, so whoever reads it knows the tree is complete.
std::string tree_script() {
  return "#!/bin/sh\nfor i in $(seq " + std::to_string(kTreeProcesses - 1) +
         "); do sleep 1000 & done\necho ready\nwait\n";
}

void BM_CancelTree_Dispatcher(benchmark::State& state) {
  ToolFixture fixture("cancel", tree_script());
  int marks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::future<IpcReply> run = fixture.start("compile_project");
    // Building the tree stays outside the measured time.
    fixture.sink->wait_marks(++marks);  // ready
    state.ResumeTiming();
    std::future<IpcReply> cancel = fixture.start("cancel_build");
    fixture.sink->wait_marks(++marks);  // cancelled
    // The clock stops at the cancelled event. Both replies are then collected untimed, so no run
    // is left over when the next iteration starts.
    state.PauseTiming();
    (void)cancel.get();
    (void)run.get();
    state.ResumeTiming();
  }
}

void BM_CancelTree_ShellKill(benchmark::State& state) {
  fs::path script = bench_folder() / "cancel-shell.sh";
  write_text(script, tree_script(), true);
  for (auto _ : state) {
    state.PauseTiming();
    int out = -1;
    // exec replaces the first shell with the script, so `leader` is the script's own pid and the
    // tree has no extra process.
    pid_t leader = spawn_shell("exec '" + script.string() + "'", true, &out);
    char buf[16];
    while (::read(out, buf, sizeof buf) <= 0) {
    }
    state.ResumeTiming();
    // The killing shell stays outside the target group, so it does not kill itself. Its own start
    // and exit are part of the measured time.
    wait_pid(spawn_shell("kill -KILL -" + std::to_string(leader), false));
    wait_pid(leader);
    state.PauseTiming();
    ::close(out);
    state.ResumeTiming();
  }
}

// ---- detect ----

constexpr int kWorkspaceFiles = 100'000;

// Built once and shared by both detect benchmarks. Files 57 and 157 both land in Content7/Pack57,
// which gives 100 folders of 1,000 files each.
fs::path detect_workspace() {
  static const fs::path ws = [] {
    fs::path root = bench_folder() / "detect/ws";
    for (int i = 0; i < kWorkspaceFiles; ++i) {
      fs::path file = root / ("Content" + std::to_string(i % 10)) /
                      ("Pack" + std::to_string(i % 100)) /
                      ("Asset_" + std::to_string(i) + ".uasset");
      if (i < 100)  // the first hundred name each folder once
        fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << "";
    }
    // Out of reach: four levels down.
    write_text(root / "a/b/c/Game.uproject", "{}");
    // Counts what is really on disk, 100,000 assets and one project file, since a partly written
    // workspace would make the times meaningless.
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
      count += it->is_regular_file();
    if (count != kWorkspaceFiles + 1)
      std::abort();
    return root;
  }();
  return ws;
}

void BM_Detect_Dispatcher(benchmark::State& state) {
  fs::path ws = detect_workspace();
  // The script does nothing; this fixture is wanted for its sink, its runtime and start().
  ToolFixture fixture("detect-engine", "#!/bin/sh\n");
  {
    // The fixture's own workspace is replaced by the big one.
    AppState app = AppState::from_config(AppConfig::defaults());
    Repository repo;
    repo.workspace_id = "ws";
    repo.local_path = ws.string();
    app.current_repo = repo;
    CommandTable table;
    register_unreal_commands(table);
    fixture.dispatcher = std::make_unique<Dispatcher>(
        std::move(table),
        CommandContext{make_shared_state(std::move(app)), fixture.sink, &fixture.runtime});
  }
  for (auto _ : state) {
    IpcReply reply = fixture.start("detect_unreal_project").get();
    // "null" is the expected answer, as the only project lies too deep; anything else means the
    // walk ended early or failed.
    if (reply.body != "null")
      state.SkipWithError(reply.body.c_str());
  }
}

// With no match in reach, -quit never fires and find walks everything down to its depth limit.
// exec leaves one process to start and reap.
void BM_Detect_Find(benchmark::State& state) {
  fs::path ws = detect_workspace();
  for (auto _ : state) {
    wait_pid(spawn_shell(
        "exec find '" + ws.string() + "' -maxdepth 3 -name '*.uproject' -print -quit > /dev/null",
        false));
  }
}

// Real time is needed throughout, because the work happens in child processes and other threads
// that this thread's CPU time leaves out.
BENCHMARK(BM_ToolOutput_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ToolOutput_CatToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CancelTree_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CancelTree_ShellKill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Detect_Dispatcher)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Detect_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each time under the full run name, a later run replacing an earlier one of the same
  // name, then passes the runs on for the usual console table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // A pair is printed only if both sides ran, so a filter may drop lines. 30 ms against 20 ms
  // prints 1.50x. The targets are shown for reference and do not affect the exit code.
  void print_ratios() const {
    std::printf("\nratios (ours / the system tool's, same run):\n");
    for (auto [ours, theirs, target] :
         {std::tuple{"BM_ToolOutput_Dispatcher", "BM_ToolOutput_CatToNull", 2.0},
          std::tuple{"BM_CancelTree_Dispatcher", "BM_CancelTree_ShellKill", 2.0},
          std::tuple{"BM_Detect_Dispatcher", "BM_Detect_Find", 1.5}}) {
      auto a = find(ours), b = find(theirs);
      if (a && b)
        std::printf("  %-26s %6.2fx  (target <= %.1fx)\n", ours, *a / *b, target);
    }
  }

 private:
  // Matches by prefix because the library appends settings such as the minimum time to the
  // registered name. Both times of a pair must share a unit, as all the registrations above do.
  std::optional<double> find(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      if (name.starts_with(prefix))
        return time;
    }
    return std::nullopt;
  }
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace quarvane::desktop

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quarvane::desktop::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  // Cleanup errors go into `ec` instead of being thrown, so they cannot spoil a finished run.
  std::error_code ec;
  std::filesystem::remove_all(quarvane::desktop::bench_folder(), ec);
  return 0;
}
