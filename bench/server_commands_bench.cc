// The server command frame (desktop/server_commands), against a test server
// run as its own process so the figures are the client's alone:
//  - get_board's reading of a 10,000-card reply (envelope decode and the
//    answer text) beside nlohmann-json's parse and dump of the same bytes;
//  - get_board end to end through the dispatcher beside a bare GET of the
//    same reply over the same HTTP client (libcurl);
//  - 100 invokes at once with 200 ms added per request, beside the bound of
//    ceil(100 / blocking-pool width) x 200 ms;
//  - a 25 MiB attachment uploaded and fetched through the dispatcher beside
//    the same bytes sent and fetched bare, with the peak memory each adds
//    (VmHWM, reset before each run) in multiples of the file.
#include <cmath>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/api/server_reply.h"
#include "desktop/app/startup.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "records/task_records.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

// Used both to size the fixture's runtime and to work out the bound in BM_HundredAtOnceAt200ms, so
// the two cannot drift apart.
constexpr std::size_t kBlockingThreads = 16;
// 25 x 1,048,576 = 26,214,400 bytes, the divisor of the peak_added_x_file counters.
constexpr std::size_t kAttachmentBytes = 25u << 20;

// Builds the reply in the server's envelope, with the board under "data". ordered_json keeps the
// keys in the order written here. Cards are dealt round the four columns: card 9 gets id 109,
// column 9 % 4 + 1 = 2 and position 9 / 4 = 2. Odd cards have a due date and even ones null, so
// both forms are read.
std::string board_reply(int cards) {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (int c = 0; c < 4; ++c) {
    columns.push_back({{"id", c + 1},
                       {"name", "Column " + std::to_string(c)},
                       {"position", c},
                       {"is_review_target", c == 2},
                       {"is_done", c == 3}});
  }
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  for (int i = 0; i < cards; ++i) {
    tasks.push_back({{"id", i + 100},
                     {"column_id", i % 4 + 1},
                     {"title", "Fix the lighting in level " + std::to_string(i)},
                     {"description", "The bounce light is too strong near the door; see the map."},
                     {"priority", "normal"},
                     {"labels", {"art", "lighting"}},
                     {"creator_id", 1},
                     {"creator_name", "ana"},
                     {"position", i / 4},
                     {"due_date", i % 2 ? nlohmann::ordered_json("2025-03-01") : nullptr},
                     {"origin", ""},
                     {"assignees", {{{"id", 2}, {"username", "bob"}}}},
                     {"asset_links", {"Content/Maps/Level_" + std::to_string(i) + ".umap"}},
                     {"commit_links", nlohmann::ordered_json::array()},
                     {"comment_count", i % 7},
                     {"cover_attachment_id", nullptr},
                     {"created_at", "2025-01-01T10:00:00Z"},
                     {"updated_at", "2025-01-02T10:00:00Z"}});
  }
  return nlohmann::ordered_json{{"success", true},
                                {"data", {{"columns", columns}, {"tasks", tasks}}}}
      .dump();
}

// Built on first use and then shared, so every board benchmark works on identical bytes and none
// of them times the building, which happens before their loops.
const std::string& board_body() {
  static const std::string body = board_reply(10000);
  return body;
}

void BM_BoardReplyRead(benchmark::State& state) {
  const std::string& body = board_body();
  for (auto _ : state) {
    // Reads the whole envelope into typed records, then writes only its data part back out as the
    // command's answer. The throughput below counts the bytes read, not those written.
    auto reply = json::decode_json<ServerReply<records::BoardInfo>>(body);
    std::string answer = command_result_json(*reply->data);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoardReplyRead)->Unit(benchmark::kMillisecond);

// The same on a thread of its own each time, as a command's blocking-pool
// thread may be: its allocator arena starts cold.
void BM_BoardReplyReadOnFreshThread(benchmark::State& state) {
  const std::string& body = board_body();
  for (auto _ : state) {
    // The thread is started and joined inside the iteration, so its creation and teardown are part
    // of the figure.
    std::thread([&] {
      auto reply = json::decode_json<ServerReply<records::BoardInfo>>(body);
      std::string answer = command_result_json(*reply->data);
      benchmark::DoNotOptimize(answer);
    }).join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// The reading runs on another thread, whose CPU time is not charged to the benchmark's own; wall
// time covers it.
BENCHMARK(BM_BoardReplyReadOnFreshThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoardReplyNlohmann(benchmark::State& state) {
  const std::string& body = board_body();
  for (auto _ : state) {
    // Parses into a generic document and dumps the same "data" part that the typed path answers
    // with. nlohmann::json sorts object keys, so the text may order them differently from the
    // body.
    nlohmann::json doc = nlohmann::json::parse(body);
    std::string answer = doc["data"].dump();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoardReplyNlohmann)->Unit(benchmark::kMillisecond);

// One test server process, one signed-in session and the program's table.
struct Fixture {
  // The steps depend on each other: the server must run before its URL and fingerprint exist, the
  // client is built from a pin store already holding that fingerprint, the login needs the client,
  // and the session needs the token. The application state is complete before it is moved into the
  // dispatcher's context.
  Fixture() {
    auto started =
        test_server::TestServerProcess::start({.users = {"ana:secret:user"},
                                               .repositories = {"game"},
                                               .extra_args = {"--threads", "160", "--quiet"}});
    if (!started) {
      std::fprintf(stderr, "test server: %s\n", started.error().c_str());
      // Nothing that uses the fixture can measure anything without a server, so the process ends
      // here.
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
        server->url(), SessionUser{"1", "ana", std::nullopt, "user", false}, token));
    // Assigned from the same client that get() sends through, so a dispatcher figure and its bare
    // counterpart differ by the command frame, not by how the client was set up.
    app.client = *http;
    dispatcher = std::make_unique<Dispatcher>(
        build_command_table(), CommandContext{make_shared_state(std::move(app)), {}, &runtime});
  }

  void faults(const nlohmann::json& plan) { (void)server->set_faults(plan); }

  // Turns the asynchronous dispatch into a blocking call. The callback must run once: the wait has
  // no timeout, and a second set_value would throw. If the handle is destroyed without being
  // called, the promise goes with it and get() throws broken_promise.
  IpcReply call(const std::string& command, std::string args) {
    // Shared, because this function can return as soon as the value is set, while the answering
    // thread is still inside set_value; the callback's own reference keeps the promise alive until
    // then.
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    dispatcher->dispatch(IpcCall{command, std::move(args), ReplyHandle([promise](IpcReply r) {
                                   promise->set_value(std::move(r));
                                 })});
    return future.get();
  }

  // The same server, token and client as a command uses, but without the dispatcher, the decoding
  // or the answer text.
  HttpResponse get(const std::string& path) const {
    HttpRequest request{"GET",
                        server->url() + path,
                        {{"Authorization", "Bearer " + token, true}},
                        std::nullopt,
                        {}};
    return *http->send(request);
  }

  // Declared first so that it is destroyed last: the dispatcher's context holds a pointer to it,
  // and the dispatcher, declared at the end, goes first.
  Runtime runtime{4, kBlockingThreads};
  std::unique_ptr<test_server::TestServerProcess> server;
  std::unique_ptr<HttpClient> http;
  std::string token;
  std::unique_ptr<Dispatcher> dispatcher;
};

// Started by the first benchmark that asks for it, before that benchmark's loop, so the start-up
// is not timed. A run filtered to the board-reading benchmarks never starts a server.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetBoardEndToEnd(benchmark::State& state) {
  Fixture& f = fixture();
  // The rule makes the server answer the board route with the prepared body, so the figure covers
  // a 10,000-card reply without storing any cards. It is cleared after the loop so that later
  // benchmarks meet the ordinary server.
  f.faults({{"rules",
             {{{"route", "GET /api/tasks/*/board"},
               {"fault", "reply"},
               {"status", 200},
               {"reply", board_body()},
               {"always", true}}}}});
  for (auto _ : state) {
    IpcReply reply = f.call("get_board", R"({"repoId":1})");
    if (!reply.ok)
      state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply);
  }
  (void)f.server->clear_faults();
}
BENCHMARK(BM_GetBoardEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame's own cost on a reply of a few bytes.
void BM_SmallCommandEndToEnd(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    IpcReply reply = f.call("list_task_comments", R"({"repoId":1,"taskId":1})");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SmallCommandEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetBoardBareFetch(benchmark::State& state) {
  Fixture& f = fixture();
  // Must stay the same rule as in BM_GetBoardEndToEnd. The two are compared on the same bytes, and
  // what lies between them is the cost of dispatching, decoding and writing the answer.
  f.faults({{"rules",
             {{{"route", "GET /api/tasks/*/board"},
               {"fault", "reply"},
               {"status", 200},
               {"reply", board_body()},
               {"always", true}}}}});
  for (auto _ : state) {
    HttpResponse reply = f.get("/api/tasks/1/board");
    benchmark::DoNotOptimize(reply);
  }
  (void)f.server->clear_faults();
}
BENCHMARK(BM_GetBoardBareFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// All 100 calls are dispatched before the first is awaited, so they compete for the blocking pool
// together. Waiting for the answers in order costs nothing extra: the iteration ends when the
// slowest is in, whichever it is.
void BM_HundredAtOnceAt200ms(benchmark::State& state) {
  Fixture& f = fixture();
  f.faults({{"latency_ms", 200}});
  for (auto _ : state) {
    std::vector<std::future<IpcReply>> answers;
    for (int i = 0; i < 100; ++i) {
      auto promise = std::make_shared<std::promise<IpcReply>>();
      answers.push_back(promise->get_future());
      f.dispatcher->dispatch(
          IpcCall{"list_task_comments", R"({"repoId":1,"taskId":1})",
                  ReplyHandle([promise](IpcReply r) { promise->set_value(std::move(r)); })});
    }
    for (auto& a : answers)
      benchmark::DoNotOptimize(a.get());
  }
  // 100 calls over 16 threads is 6.25 rounds, rounded up to 7, and 7 x 200 ms = 1,400 ms. The
  // 100.0 matters: integer division would give 6 rounds and a bound of 1,200 ms. The counter is
  // printed beside the time and not enforced.
  state.counters["bound_ms"] = std::ceil(100.0 / static_cast<double>(kBlockingThreads)) * 200.0;
  (void)f.server->clear_faults();
}
BENCHMARK(BM_HundredAtOnceAt200ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Peak resident memory since the last reset, in bytes.
std::int64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives the figure in kB. stoll skips the leading blanks and stops at the unit, so
    // "VmHWM:   51200 kB" becomes 51,200 x 1024 = 52,428,800. If the line is missing the result is
    // 0.
    if (line.starts_with("VmHWM:"))
      return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
// Resident memory at this moment, the baseline that is subtracted from the later peak.
std::int64_t current_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:"))
      return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 to clear_refs sets VmHWM back to the current resident size. The stream is a temporary,
// so it is flushed and closed before this returns; otherwise the reset could land after the
// measured call had begun.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The fixed seed gives the same bytes on every call, so the dispatcher and bare uploads carry the
// same content.
std::string random_file() {
  std::string bytes(kAttachmentBytes, '\0');
  std::mt19937 gen(7);
  for (char& c : bytes)
    c = static_cast<char>(gen());
  return bytes;
}

// Creates one card for the whole run, on first use. A command's answer is the card itself, so the
// id is at the top level, unlike the server's own replies, which stock it under "data".
std::int64_t card_id(Fixture& f) {
  static std::int64_t id = [&] {
    IpcReply card = f.call("create_task", R"({"repoId":1,"title":"bench"})");
    return nlohmann::json::parse(card.body)["id"].get<std::int64_t>();
  }();
  return id;
}

// Writes the file as a JSON array of decimal numbers. The two bytes 0x00 and 0xFF come out as
// [0,255]; without the cast to unsigned char, bytes from 0x80 up could come out negative.
std::string upload_args(std::int64_t card, const std::string& bytes) {
  std::string args = R"({"repoId":1,"taskId":)" + std::to_string(card) +
                     R"(,"filename":"big.bin","mime":"application/octet-stream","data":[)";
  // At most three digits and a comma for each byte, plus the closing "]}". For 25 MiB that
  // reserves about 100 MiB once instead of growing, and copying, the string along the way.
  args.reserve(args.size() + bytes.size() * 4 + 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0)
      args += ',';
    args += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  args += "]}";
  return args;
}

void BM_AttachmentUploadDispatcher(benchmark::State& state) {
  Fixture& f = fixture();
  static const std::string bytes = random_file();
  std::int64_t card = card_id(f);
  std::int64_t added = 0;
  for (auto _ : state) {
    // Building the argument text is neither timed nor counted as added memory: it is in place
    // before the baseline is read, and is then moved into the call.
    state.PauseTiming();
    std::string args = upload_args(card, bytes);
    state.ResumeTiming();
    std::int64_t before = current_rss();
    reset_peak();
    IpcReply reply = f.call("upload_task_attachment", std::move(args));
    // The highest of the iterations is kept, not the mean. The figure is for the whole process, so
    // anything else allocated during the call counts too.
    added = std::max(added, peak_rss() - before);
    if (!reply.ok)
      state.SkipWithError(reply.body.c_str());
  }
  // An added peak of 52,428,800 bytes would show as 2.0, twice the file.
  state.counters["peak_added_x_file"] =
      static_cast<double>(added) / static_cast<double>(kAttachmentBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentUploadDispatcher)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_AttachmentUploadBare(benchmark::State& state) {
  Fixture& f = fixture();
  static const std::string bytes = random_file();
  std::int64_t card = card_id(f);
  std::int64_t added = 0;
  for (auto _ : state) {
    std::int64_t before = current_rss();
    reset_peak();
    // Built after the baseline, so whatever memory the request itself takes is part of the added
    // peak.
    HttpRequest request{"POST",
                        f.server->url() + "/api/tasks/1/tasks/" + std::to_string(card) +
                            "/attachments?filename=big.bin&mime=x",
                        {{"Authorization", "Bearer " + f.token, true},
                         {"Content-Type", "application/octet-stream", false}},
                        bytes,
                        {}};
    auto reply = f.http->send(request);
    added = std::max(added, peak_rss() - before);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["peak_added_x_file"] =
      static_cast<double>(added) / static_cast<double>(kAttachmentBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentUploadBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The id of a stored 25 MiB attachment.
std::int64_t stored_attachment(Fixture& f) {
  // Uploaded once, without the dispatcher, and shared by both fetch benchmarks, so they download
  // the same file. Callers ask for it before their loops, which keeps the upload out of their
  // times and peaks.
  static std::int64_t id = [&] {
    HttpRequest request{"POST",
                        f.server->url() + "/api/tasks/1/tasks/" + std::to_string(card_id(f)) +
                            "/attachments?filename=big.bin&mime=x",
                        {{"Authorization", "Bearer " + f.token, true},
                         {"Content-Type", "application/octet-stream", false}},
                        random_file(),
                        {}};
    auto reply = f.http->send(request);
    return nlohmann::json::parse(reply->body)["data"]["id"].get<std::int64_t>();
  }();
  return id;
}

void BM_AttachmentFetchDispatcher(benchmark::State& state) {
  Fixture& f = fixture();
  std::int64_t att = stored_attachment(f);
  // This benchmark and the bare one must name the same repository and attachment: repoId 1 and
  // attId here are the two numbers in the bare path.
  std::string args = R"({"repoId":1,"attId":)" + std::to_string(att) + "}";
  std::int64_t added = 0;
  for (auto _ : state) {
    std::int64_t before = current_rss();
    reset_peak();
    // The reply is created after the baseline, so the answer the command hands back is counted
    // along with everything used to make it.
    IpcReply reply = f.call("get_attachment_content", args);
    added = std::max(added, peak_rss() - before);
    if (!reply.ok)
      state.SkipWithError(reply.body.c_str());
  }
  state.counters["peak_added_x_file"] =
      static_cast<double>(added) / static_cast<double>(kAttachmentBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentFetchDispatcher)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_AttachmentFetchBare(benchmark::State& state) {
  Fixture& f = fixture();
  std::int64_t att = stored_attachment(f);
  std::int64_t added = 0;
  for (auto _ : state) {
    std::int64_t before = current_rss();
    reset_peak();
    // Fetches the content as the server sends it, which gives the floor that the dispatcher's time
    // and memory are set against.
    HttpResponse reply = f.get("/api/tasks/1/attachments/" + std::to_string(att) + "/content");
    added = std::max(added, peak_rss() - before);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["peak_added_x_file"] =
      static_cast<double>(added) / static_cast<double>(kAttachmentBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentBytes));
}
BENCHMARK(BM_AttachmentFetchBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
