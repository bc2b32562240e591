// Decoding a 100,000-entry file listing (the cap the client asks for) into
// the command line's records, straight from the reply text.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/api/wire_records.h"

namespace {

std::string listing(std::size_t entries) {
  std::string body = R"({"success":true,"data":[)";
  for (std::size_t i = 0; i < entries; ++i) {
    if (i != 0)
      body += ',';
    body +=
        R"({"id":)" + std::to_string(i + 1) + R"(,"repository_id":7,"path":"Content/Maps/Level_)" +
        std::to_string(i) + R"(/Props/SM_Rock_)" + std::to_string(i % 97) +
        R"(.uasset","current_revision":)" + std::to_string(i % 50 + 1) + R"(,"file_size":)" +
        std::to_string(1000 + i * 13) +
        R"(,"content_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")"
        R"(,"is_deleted":false,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z",)"
        R"("locked_by":null,"lock_expires_at":null})";
  }
  return body + "]}";
}

void BM_DecodeFileListing(benchmark::State& state) {
  const std::string body = listing(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto decoded = quarvane::cli::decode_file_list(body);
    if (!decoded)
      state.SkipWithError(decoded.error().text().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
// Three sizes show the cost grows linearly with the number of entries once
// the reply no longer fits in cache.
BENCHMARK(BM_DecodeFileListing)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
