// admin_obliterate_files end to end: 10,000 paths (20 batches) against a
// test server run as its own process with 20 ms added to every request,
// beside 20 sequential POSTs of the same bodies over the same HTTP client
// (libcurl): the command's own cost is the difference. The events are
// counted (21 per run) and the growth of the peak resident size is
// reported, at 10,000 and at 100,000 paths, to show it flat in the count.
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/app/startup.h"
#include "desktop/core/events.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

// Sets one command call carrying all paths against a plain loop of POSTs carrying the same paths
// in slices of kBatch. Both go through a shared fixture that owns the server process, the
// signed-in session, the HTTP client and the dispatcher. The command's events land in a counter
// that the benchmark reads before and after its loop. kBatch must stay equal to the command's own
// batch size, or the two sides no longer send the same bodies.
constexpr int kBatch = 500;

class CountingSink final : public EventSink {
 public:
  EmitResult emit(std::string_view, std::string) override {
    // Atomic because events may be emitted from another thread than the one reading the count.
    // Relaxed order is enough for a plain tally that publishes no other data.
    count.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<std::uint64_t> count{0};
};

std::string path_of(int i) {
  return "Content/Environment/Props/Prop_" + std::to_string(i) + ".uasset";
}

// The value is the highest resident size this process has reached so far, so it never falls, and
// the server's memory is not part of it. Linux reports it in kilobytes.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ObliterateFixture {
  // The added latency is switched on last, after the login, and nothing here clears it, so both
  // benchmarks run under it.
  ObliterateFixture() {
    auto started =
        test_server::TestServerProcess::start({.users = {"ana:secret:admin"},
                                               .repositories = {"game"},
                                               .extra_args = {"--threads", "8", "--quiet"}});
    if (!started) {
      std::fprintf(stderr, "test server: %s\n", started.error().c_str());
      std::abort();
    }
    server = std::move(*started);
    auto pins = std::make_shared<PinStore>();
    pins->insert("127.0.0.1", server->fingerprint());
    http = std::make_unique<HttpClient>(*build_shared_http_client(pins));
    ApiClient api(server->url(), *http);
    token = api.login("ana", "secret")->token;
    AppState app;
    app.activate_session(app.store_session(
        server->url(), SessionUser{"1", "ana", std::nullopt, "admin", false}, token));
    app.client = *http;
    dispatcher = std::make_unique<Dispatcher>(
        build_command_table(), CommandContext{make_shared_state(std::move(app)), events, &runtime});
    (void)server->set_faults({{"latency_ms", 20}});
  }

  // Blocks until the reply callback fulfils the promise, which both sides own, so it stays valid
  // while the callback finishes.
  IpcReply call(const std::string& command, std::string args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    dispatcher->dispatch(IpcCall{command, std::move(args), ReplyHandle([promise](IpcReply r) {
                                   promise->set_value(std::move(r));
                                 })});
    return future.get();
  }

  // Must stay above the dispatcher, which holds a pointer to it: members are destroyed in reverse
  // order.
  Runtime runtime{4, 16};
  std::unique_ptr<test_server::TestServerProcess> server;
  std::unique_ptr<HttpClient> http;
  std::string token;
  // Created before the constructor body runs, which hands it to the command context; the fixture
  // keeps its own reference so the count can be read.
  std::shared_ptr<CountingSink> events = std::make_shared<CountingSink>();
  std::unique_ptr<Dispatcher> dispatcher;
};

ObliterateFixture& fixture() {
  static ObliterateFixture f;
  return f;
}

void BM_ObliterateEndToEnd(benchmark::State& state) {
  ObliterateFixture& f = fixture();
  const int n = static_cast<int>(state.range(0));
  nlohmann::json paths = nlohmann::json::array();
  for (int i = 0; i < n; ++i)
    paths.push_back(path_of(i));
  const std::string args = nlohmann::json{{"repoId", 1}, {"paths", paths}}.dump();
  // Frees the array, leaving just the serialized text for the calls.
  paths = nullptr;
  // Taken once the arguments exist, so building them is not counted as growth. A run that stays
  // below an earlier peak reports 0.
  const long rss_before = peak_rss_kb();
  const std::uint64_t events_before = f.events->count.load();
  for (auto _ : state) {
    IpcReply reply = f.call("admin_obliterate_files", args);
    if (!reply.ok)
      state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply);
  }
  // The counter runs on across benchmarks, so the earlier count is subtracted first: 63 new events
  // over 3 iterations give 21.
  state.counters["events_per_run"] = static_cast<double>(f.events->count.load() - events_before) /
                                     static_cast<double>(state.iterations());
  state.counters["peak_rss_growth_kb"] = static_cast<double>(peak_rss_kb() - rss_before);
}
BENCHMARK(BM_ObliterateEndToEnd)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ObliterateBarePosts(benchmark::State& state) {
  ObliterateFixture& f = fixture();
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> bodies;
  // With n = 10000 the slices start at 0, 500 and so on up to 9500, making 20 bodies. The min cuts
  // a last slice short when n is not a multiple of kBatch.
  for (int first = 0; first < n; first += kBatch) {
    nlohmann::json batch = nlohmann::json::array();
    for (int i = first; i < std::min(n, first + kBatch); ++i)
      batch.push_back(path_of(i));
    // Serialized before timing starts, so the loop below measures the requests alone.
    bodies.push_back(nlohmann::json{{"paths", batch}}.dump());
  }
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      HttpRequest request{"POST",
                          f.server->url() + "/api/admin/repositories/1/obliterate",
                          {{"Authorization", "Bearer " + f.token, true},
                           {"Content-Type", "application/json", false}},
                          body,
                          {}};
      // Each POST waits for the previous reply, so 20 bodies at 20 ms of added latency take at
      // least 400 ms per iteration.
      auto reply = f.http->send(request);
      if (!reply || reply->status != 200)
        state.SkipWithError("a bare POST failed");
      benchmark::DoNotOptimize(reply);
    }
  }
}
BENCHMARK(BM_ObliterateBarePosts)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
