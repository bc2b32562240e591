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

asio::awaitable<CommandResult<IpcJson>> small_command(CommandContext ctx, std::string repo_id,
                                                      std::optional<std::uint32_t> limit) {
  auto state = co_await ctx.state->read();
  co_return IpcJson{
      {"repo", repo_id}, {"limit", limit.value_or(0)}, {"tabs", state->open_tabs.size()}};
}

asio::awaitable<CommandResult<IpcJson>> large_command(CommandContext, std::uint32_t count) {
  IpcJson out = IpcJson::array();
  for (std::uint32_t i = 0; i < count; ++i) {
    IpcJson entry = IpcJson::object();
    entry["path"] = "Content/Maps/Level_" + std::to_string(i) + ".umap";
    entry["size"] = 1024u * i;
    entry["revision"] = i % 977;
    entry["is_locked"] = (i % 3) == 0;
    out.push_back(std::move(entry));
  }
  co_return out;
}

struct Fixture {
  Fixture() : runtime(0, 0), dispatcher(table(), CommandContext{state(), nullptr, &runtime}) {}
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

double percentile(std::vector<double>& v, double p) {
  std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void BM_SmallCommands100k(benchmark::State& st) {
  constexpr int kCalls = 100'000;
  auto& f = fixture();
  const IpcJson args = {{"repoId", "repo-1"}, {"limit", 50}};
  std::vector<double> latency_us(kCalls);
  double total_s = 0;
  for (auto _ : st) {
    std::atomic<int> left{kCalls};
    std::promise<void> done;
    auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      auto sent = Clock::now();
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
  st.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(kCalls) * st.iterations() / total_s);
  st.counters["p50_us"] = percentile(latency_us, 0.50);
  st.counters["p99_us"] = percentile(latency_us, 0.99);
}
BENCHMARK(BM_SmallCommands100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallCommandRoundTrip(benchmark::State& st) {
  auto& f = fixture();
  const IpcJson args = {{"repoId", "repo-1"}};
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
  st.counters["p99_us"] = percentile(latency_us, 0.99);
}
BENCHMARK(BM_SmallCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LargeResult100k(benchmark::State& st) {
  auto& f = fixture();
  const IpcJson args = {{"count", 100'000}};
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::promise<void> done;
    f.dispatcher.dispatch(IpcCall{"large_command", args, ReplyHandle([&](IpcReply r) {
                                    bytes = r.body.size();
                                    done.set_value();
                                  })});
    done.get_future().wait();
  }
  st.counters["reply_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes) * st.iterations());
}
BENCHMARK(BM_LargeResult100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
