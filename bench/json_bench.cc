// The strict reader and the record writer on the largest reply either program
// reads: a repository's file listing of 100,000 entries inside the envelope,
// decoded into typed records and encoded back, with nlohmann-json's DOM parse
// of the same bytes beside them. Throughput is in bytes of JSON per second.
//
// Run by hand: build/<dir>/bench/json_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace quarvane::json {
namespace {

struct ServerFileInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string path;
  std::optional<std::int32_t> current_revision;
  std::int64_t file_size = 0;
  std::optional<std::string> content_hash;
  bool is_deleted = false;
  std::string created_at;
  std::string updated_at;
};
QUARVANE_JSON_RECORD(ServerFileInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(current_revision),
                     QUARVANE_JSON_FIELD(file_size), QUARVANE_JSON_FIELD(content_hash),
                     QUARVANE_JSON_FIELD(is_deleted), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

using FileListing = ApiDataResponse<std::vector<ServerFileInfo>>;

constexpr int kEntries = 100'000;

// The reply as a server sends it: realistic Unreal Engine content paths,
// sizes and hashes; every fifth file has no revision yet, a few are deleted,
// and each entry carries one key the record does not declare.
const std::string& file_listing() {
  static const std::string text = [] {
    std::string out = R"({"success":true,"data":[)";
    for (int i = 0; i < kEntries; ++i) {
      if (i != 0)
        out += ',';
      out +=
          R"({"id":)" + std::to_string(1'000'000 + i) +
          R"(,"repository_id":42,"path":"Content/Environment/Props/Set_)" +
          std::to_string(i / 100) + "/SM_Prop_" + std::to_string(i) +
          R"(.uasset","current_revision":)" +
          (i % 5 == 0 ? std::string("null") : std::to_string(i % 300 + 1)) + R"(,"file_size":)" +
          std::to_string(4096 + static_cast<std::int64_t>(i) * 7919) +
          R"(,"content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","is_deleted":)" +
          (i % 97 == 0 ? "true" : "false") +
          R"(,"created_at":"2026-03-14T09:26:53.589Z","updated_at":"2026-11-02T17:04:11.120Z","locked_by":null})";
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_DecodeFileListing(benchmark::State& state) {
  const std::string& text = file_listing();
  for (auto _ : state) {
    auto listing = decode_json<FileListing>(text);
    if (!listing || listing->data->size() != kEntries) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(listing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeFileListing)->Unit(benchmark::kMillisecond);

void BM_EncodeFileListing(benchmark::State& state) {
  const auto listing = decode_json<FileListing>(file_listing());
  if (!listing) {
    state.SkipWithError("decode failed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = encode_json(*listing->data);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeFileListing)->Unit(benchmark::kMillisecond);

void BM_NlohmannDomParseFileListing(benchmark::State& state) {
  const std::string& text = file_listing();
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannDomParseFileListing)->Unit(benchmark::kMillisecond);

void BM_GenericValueParseFileListing(benchmark::State& state) {
  const std::string& text = file_listing();
  for (auto _ : state) {
    auto document = parse_json(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GenericValueParseFileListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvane::json

BENCHMARK_MAIN();
