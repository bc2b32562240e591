// Decoding and encoding the two largest replies the desktop client reads: the
// file listing of a big repository (100,000 entries) and a busy task board
// (10,000 cards), with nlohmann-json's DOM parse of the same bytes beside them.
//
// Run by hand: build/<dir>/bench/desktop_records_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "records/file_records.h"
#include "records/task_records.h"

namespace quarvane::desktop {
namespace {

// A reply as the server sends it: the envelope around a list of files with
// realistic paths, sizes and hashes; every fifth file has no revision yet.
std::string make_file_listing(int count) {
  std::string out = R"({"success":true,"data":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes before every entry but the first, because JSON allows no trailing comma; a
    // count of 0 still gives a valid empty list.
    if (i != 0)
      out += ',';
    // For i = 7 this writes id 1000007, revision 8 and size 59529; for i = 10 the revision is null
    // and the size 83286. The 64-bit cast keeps the size product from overflowing int once the
    // count passes about 271,000.
    out +=
        R"({"id":)" + std::to_string(1000000 + i) +
        R"(,"repository_id":42,"path":"Content/Environment/Props/Set_)" + std::to_string(i / 100) +
        "/SM_Prop_" + std::to_string(i) + R"(.uasset","current_revision":)" +
        (i % 5 == 0 ? std::string("null") : std::to_string(i % 300 + 1)) + R"(,"file_size":)" +
        std::to_string(4096 + static_cast<std::int64_t>(i) * 7919) +
        R"(,"content_hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","is_deleted":)" +
        (i % 97 == 0 ? "true" : "false") +
        R"(,"created_at":"2026-03-14T09:26:53.589Z","updated_at":"2026-11-02T17:04:11.120Z"})";
  }
  out += "]}";
  return out;
}

// A board of 12 columns and `count` cards, each with labels, two assignees,
// asset and commit links.
std::string make_board(int count) {
  // Here data is an object holding two arrays, columns and tasks, where the file listing has a
  // bare array.
  std::string out = R"({"success":true,"data":{"columns":[)";
  for (int c = 0; c < 12; ++c) {
    if (c != 0)
      out += ',';
    // Ids run from 1 to 12, and just one column is the review target (c = 10) and one is done (c =
    // 11).
    out += R"({"id":)" + std::to_string(c + 1) + R"(,"name":"Column )" + std::to_string(c) +
           R"(","position":)" + std::to_string(c) + R"(,"is_review_target":)" +
           (c == 10 ? "true" : "false") + R"(,"is_done":)" + (c == 11 ? "true" : "false") + "}";
  }
  out += R"(],"tasks":[)";
  for (int i = 0; i < count; ++i) {
    if (i != 0)
      out += ',';
    // column_id cycles through 1 to 12, so each card points at a column written above; changing
    // the number of columns means changing this modulus too. Card 0 is urgent, in column 1 and has
    // a due date, while card 5 is normal, in column 6 and has none. In the raw string \n stays a
    // backslash and an n, so every description carries a JSON escape to decode.
    out +=
        R"({"id":)" + std::to_string(50000 + i) + R"(,"column_id":)" + std::to_string(i % 12 + 1) +
        R"(,"title":"Fix lightmap seams on SM_Prop_)" + std::to_string(i) +
        R"(","description":"The baked lighting shows a visible seam where the two UV islands meet.\nRebake after fixing.","priority":")" +
        (i % 4 == 0 ? "urgent" : "normal") +
        R"(","labels":["art","lighting"],"creator_id":7,"creator_name":"ann","position":)" +
        std::to_string(i) + R"(,"due_date":)" +
        (i % 3 == 0 ? std::string(R"("2026-12-24T00:00:00Z")") : std::string("null")) +
        R"(,"origin":"task","assignees":[{"id":3,"username":"bo"},{"id":9,"username":"cy"}],"asset_links":["Content/Environment/Props/SM_Prop_)" +
        std::to_string(i) +
        R"(.uasset"],"commit_links":["9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"],"comment_count":)" +
        std::to_string(i % 9) +
        R"(,"cover_attachment_id":null,"created_at":"2026-03-14T09:26:53Z","updated_at":"2026-11-02T17:04:11Z"})";
  }
  // Closes the tasks array, the data object and the envelope, one level more than the file listing
  // needs.
  out += "]}}";
  return out;
}

// Built once on first use and then shared, so the decoder and the DOM parse read the same bytes.
// The benchmarks call this before their timed loops, which keeps building the text out of the
// figures.
const std::string& file_listing() {
  static const std::string text = make_file_listing(100000);
  return text;
}
const std::string& board() {
  static const std::string text = make_board(10000);
  return text;
}

using FileListingReply = json::ApiDataResponse<std::vector<records::ServerFileInfo>>;
using BoardReply = json::ApiDataResponse<records::BoardInfo>;

// Takes the bytes handled by one iteration and multiplies them by the iteration count to get the
// total the library expects.
void set_throughput(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// The decoded reply is destroyed at the end of each iteration, so the time includes freeing its
// records as well as building them.
void BM_FileListing_Decode(benchmark::State& state) {
  const std::string& text = file_listing();
  for (auto _ : state) {
    auto reply = json::decode_json<FileListingReply>(text);
    if (!reply)
      state.SkipWithError(reply.error().text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  set_throughput(state, text.size());
}

// Decoding happens once, before the timed loop. Only the list is encoded, without the envelope, so
// throughput is based on the size of the output and not on that of the input text.
void BM_FileListing_Encode(benchmark::State& state) {
  const auto reply = json::decode_json<FileListingReply>(file_listing());
  // Refers into reply, which therefore has to stay alive for the whole loop.
  const std::vector<records::ServerFileInfo>& files = *reply->data;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::encode_json(files);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_throughput(state, bytes);
}

// Builds a generic tree and stops there, with no conversion to typed records, so it does a
// different job from the decode above. Malformed text would throw instead of returning an error.
void BM_FileListing_NlohmannParse(benchmark::State& state) {
  const std::string& text = file_listing();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  set_throughput(state, text.size());
}

void BM_Board_Decode(benchmark::State& state) {
  const std::string& text = board();
  for (auto _ : state) {
    auto reply = json::decode_json<BoardReply>(text);
    if (!reply)
      state.SkipWithError(reply.error().text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  set_throughput(state, text.size());
}

// As with the file listing, only the payload is encoded and its output size sets the throughput.
void BM_Board_Encode(benchmark::State& state) {
  const auto reply = json::decode_json<BoardReply>(board());
  const records::BoardInfo& decoded = *reply->data;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::encode_json(decoded);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_throughput(state, bytes);
}

void BM_Board_NlohmannParse(benchmark::State& state) {
  const std::string& text = board();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  set_throughput(state, text.size());
}

// Benchmarks run in the order they are registered, so each reply's decode, encode and DOM parse
// appear next to each other in the output.
BENCHMARK(BM_FileListing_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListing_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListing_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Board_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarvane::desktop

// Expands to main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
