// admin_list_repository_files's reading of a 100,000-file reply (the
// envelope decoded into RepoFileInfo records and the answer written, as the
// row's list reader does) beside nlohmann-json's parse and dump of the same
// bytes. Target: at least as fast.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/api/server_reply.h"
#include "desktop/core/ipc_result.h"
#include "records/admin_maintenance_records.h"

namespace quarvane::desktop {
namespace {

// Compares two ways of turning one generated file list into an answer: decoding into typed records
// and writing them, or parsing into a generic JSON tree and dumping its data member. Both read the
// same cached body and report their rate in reply bytes. The generator varies its fields by
// remainders of the index, so deleted files, null revisions and both extensions occur throughout
// the list.
std::string files_reply(int files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < files; ++i) {
    const bool deleted = i % 10 == 0;
    // For i = 251 this gives Area_2/Level_251.umap, revision 252 and size 1024 * 251 + 251 =
    // 257275. Multiples of 97 get a null revision, and deleted files have size 0.
    list.push_back({{"id", i + 1},
                    {"repository_id", 3},
                    {"path", "Content/Maps/Area_" + std::to_string(i / 100) + "/Level_" +
                                 std::to_string(i) + (i % 3 ? ".umap" : ".uasset")},
                    {"current_revision", i % 97 ? nlohmann::ordered_json(i % 500 + 1) : nullptr},
                    {"file_size", deleted ? 0 : 1024LL * (i % 4096) + i},
                    {"is_deleted", deleted},
                    {"created_at", "2025-01-01T10:00:00Z"},
                    {"updated_at", "2025-02-03T04:05:06Z"}});
  }
  return nlohmann::ordered_json{{"success", true}, {"data", list}}.dump();
}

const std::string& files_body() {
  // Generated on the first call only; both benchmarks fetch it before their loops, so generation
  // is not timed.
  static const std::string body = files_reply(100000);
  return body;
}

void BM_FilesReplyRead(benchmark::State& state) {
  const std::string& body = files_body();
  for (auto _ : state) {
    // Here data is the bare array of files, not a page object, hence the vector as the envelope's
    // type.
    auto reply = json::decode_json<ServerReply<std::vector<records::RepoFileInfo>>>(body);
    std::string answer = command_result_json(*reply->data);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FilesReplyRead)->Unit(benchmark::kMillisecond);

void BM_FilesReplyNlohmann(benchmark::State& state) {
  const std::string& body = files_body();
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(body);
    std::string answer = doc["data"].dump();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FilesReplyNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
