// How long the end-to-end tests wait for a test server: TestServerProcess
// starts the built quarvane-test-server, reads its identify line and stops it
// again. Most end-to-end tests start one of their own, so this is paid once
// per test; it should stay well under a second, under the sanitizers too.
#include <benchmark/benchmark.h>

#include "test_server_process.h"

namespace {

using quarvane::test_server::TestServerProcess;

void BM_TestServerStart(benchmark::State& state) {
  for (auto _ : state) {
    auto server =
        TestServerProcess::start({.users = {"alice:alice-pw:user"}, .repositories = {"game"}});
    if (!server) {
      state.SkipWithError(server.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_TestServerStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
