// Dispatch overhead of the desktop core's IPC dispatcher on its runtime:
//  - 100,000 small commands in flight at once (calls/s and the p99 latency
//    from dispatch to reply), each taking the AppState read lock;
//  - the same one at a time (round-trip latency);
//  - one command answering a 100,000-entry result (decode, run, write).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Two fields echo the arguments and the third comes from the state, so one call covers argument
// decoding, the state read and the reply's encoding.
struct SmallReply {
  std::string repo;
  std::uint32_t limit = 0;
  std::uint64_t tabs = 0;
};
QUARVANE_JSON_RECORD(SmallReply, QUARVANE_JSON_FIELD(repo), QUARVANE_JSON_FIELD(limit),
                     QUARVANE_JSON_FIELD(tabs));

struct ListedFile {
  std::string path;
  std::uint32_t size = 0;
  std::uint32_t revision = 0;
  bool is_locked = false;
};
QUARVANE_JSON_RECORD(ListedFile, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(size),
                     QUARVANE_JSON_FIELD(revision), QUARVANE_JSON_FIELD(is_locked));

// Parameters are taken by value so the coroutine frame owns them across the suspension at the read
// lock; a reference could dangle by then.
asio::awaitable<CommandResult<SmallReply>> small_command(CommandContext ctx, std::string repo_id,
                                                         std::optional<std::uint32_t> limit) {
  auto state = co_await ctx.state->read();
  // A missing limit becomes 0, as in the round-trip benchmark; the 100k benchmark sends 50 and
  // gets 50 back.
  co_return SmallReply{repo_id, limit.value_or(0), state->open_tabs.size()};
}

asio::awaitable<CommandResult<std::vector<ListedFile>>> large_command(CommandContext,
                                                                      std::uint32_t count) {
  std::vector<ListedFile> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Initialisation is positional, and size and revision share a type, so swapping them in
    // ListedFile would still compile. For i = 3 the entry has size 3072, revision 3 and is locked.
    out.push_back(
        {"Content/Maps/Level_" + std::to_string(i) + ".umap", 1024u * i, i % 977, (i % 3) == 0});
  }
  co_return out;
}

// The dispatcher's context points at runtime, so runtime is declared first: it is built before the
// dispatcher and destroyed after it.
struct Fixture {
  Fixture() : runtime(0, 0), dispatcher(table(), CommandContext{state(), nullptr, &runtime}) {}
  // The argument names must match the JSON keys the benchmarks send, and their order follows each
  // command's parameters after the context.
  static CommandTable table() {
    CommandTable t;
    t.add("small_command", small_command, arg<std::string>("repoId"),
          arg<std::optional<std::uint32_t>>("limit"));
    t.add("large_command", large_command, arg<std::uint32_t>("count"));
    return t;
  }
  static SharedAppState state() {
    return make_shared_state(AppState::from_config(AppConfig::defaults()));
  }
  Runtime runtime;
  Dispatcher dispatcher;
};

// Built on the first call, which each benchmark makes before its timed loop, so starting the
// runtime is not measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Takes the sample at rank p * (n - 1), rounded down: 100,000 samples at 0.99 give index 98,999.
// nth_element avoids a full sort but reorders v, which must not be empty because size() - 1 would
// wrap.
double percentile(std::vector<double>& v, double p) {
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_SmallCommands100k(benchmark::State& st) {
  constexpr int kCalls = 100'000;
  auto& f = fixture();
  const std::string args = R"({"repoId":"repo-1","limit":50})";
  std::vector<double> latency_us(kCalls);
  double total_s = 0;
  for (auto _ : st) {
    std::atomic<int> left{kCalls};
    std::promise<void> done;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      auto sent = Clock::now();
      // Each handler writes only its own latency slot, so the vector needs no lock. fetch_sub
      // returns the old count, so the handler that sees 1 is the last and releases the wait.
      f.dispatcher.dispatch(IpcCall{
          "small_command", args, ReplyHandle([&, i, sent](IpcReply r) {
            benchmark::DoNotOptimize(r);
            latency_us[i] = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
            if (left.fetch_sub(1) == 1)
              done.set_value();
          })});
    }
    done.get_future().wait();
    total_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  // The rate covers all iterations, while the percentiles below come from the last one, since each
  // iteration overwrites latency_us.
  st.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(kCalls) * st.iterations() / total_s);
  st.counters["p50_us"] = percentile(latency_us, 0.50);
  st.counters["p99_us"] = percentile(latency_us, 0.99);
}
// The benchmark thread blocks in wait(), which its CPU time would miss, so wall time is used.
BENCHMARK(BM_SmallCommands100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallCommandRoundTrip(benchmark::State& st) {
  auto& f = fixture();
  const std::string args = R"({"repoId":"repo-1"})";
  std::vector<double> latency_us;
  latency_us.reserve(1 << 20);
  for (auto _ : st) {
    std::promise<void> done;
    auto sent = Clock::now();
    f.dispatcher.dispatch(IpcCall{"small_command", args, ReplyHandle([&](IpcReply r) {
                                    benchmark::DoNotOptimize(r);
                                    done.set_value();
                                  })});
    done.get_future().wait();
    latency_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  // Unlike the 100k benchmark, this percentile spans the samples of every iteration.
  st.counters["p99_us"] = percentile(latency_us, 0.99);
}
BENCHMARK(BM_SmallCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LargeResult100k(benchmark::State& st) {
  auto& f = fixture();
  const std::string args = R"({"count":100000})";
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::promise<void> done;
    f.dispatcher.dispatch(IpcCall{"large_command", args, ReplyHandle([&](IpcReply r) {
                                    bytes = r.body.size();
                                    done.set_value();
                                  })});
    // The wait also makes the handler's write to bytes visible to this thread.
    done.get_future().wait();
  }
  st.counters["reply_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes) * st.iterations());
}
BENCHMARK(BM_LargeResult100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
