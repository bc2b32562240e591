// The audit log's page (admin_list_audit_log), 100,000 entries whose
// `details` mix objects, arrays, texts, numbers and nulls:
//  - the runner's reading of the reply (envelope decoded into records and the
//    answer written), also on a fresh thread, beside nlohmann-json's parse
//    and dump of the same bytes;
//  - the command end to end through the dispatcher beside a bare GET of the
//    same reply over the same HTTP client (libcurl), against a test server
//    run as its own process so the figures are the client's alone.
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/api/server_reply.h"
#include "desktop/app/startup.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "records/admin_maintenance_records.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

// Measures what one full audit page costs at three depths: turning reply bytes into the command's
// answer, fetching the reply over HTTP, and the whole command through the dispatcher. The
// in-memory benchmarks and the test server draw on one lazily built body, so the figures concern
// identical bytes. The two HTTP benchmarks share a fixture that starts the server, signs in and
// builds the dispatcher on first use. The difference between them is the command's own work on top
// of the transfer.
constexpr int kEntries = 100000;

// The remainder of i picks the JSON shape, so each shape makes up a fifth of the entries. For
// example, i = 6 takes case 1 with priority 6, and i = 8 takes case 3, a bare string.
nlohmann::ordered_json details_of(int i) {
  switch (i % 5) {
    case 0:
      return {{"username", "artist" + std::to_string(i)}, {"role", "user"}};
    case 1:
      return {{"path_pattern", "Content/Maps/**"},
              {"permission_level", "read"},
              {"priority", i % 7},
              {"group_id", nullptr}};
    case 2:
      return nlohmann::ordered_json::array({i, "two", 3.25, true, nlohmann::ordered_json()});
    case 3:
      return "Force released Content/Characters/Hero_" + std::to_string(i) + ".uasset";
    default:
      return nullptr;
  }
}

// Both name tables are indexed by i % 5, the same remainder details_of uses, so a given action
// always comes with the same shape of details. For i = 3 that is force_release on a lock, a null
// entity_id and a text. Ids count down from entries to 1, and every eleventh entry, starting with
// i = 0, has a null user.
std::string audit_reply(int entries) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  const char* actions[] = {"create", "update", "delete", "force_release", "add_member"};
  const char* types[] = {"user", "permission", "group", "lock", "group"};
  for (int i = 0; i < entries; ++i) {
    items.push_back(
        {{"id", entries - i},
         {"user_id", i % 11 == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(1)},
         {"username", i % 11 == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json("ana")},
         {"action", actions[i % 5]},
         {"entity_type", types[i % 5]},
         {"entity_id", i % 5 == 3 ? nlohmann::ordered_json() : nlohmann::ordered_json(i)},
         {"details", details_of(i)},
         {"created_at", "2026-12-16T10:00:00Z"}});
  }
  // total and per_page both equal the entry count, so this single page holds the whole log.
  return nlohmann::ordered_json{
      {"success", true},
      {"data", {{"items", items}, {"total", entries}, {"page", 1}, {"per_page", entries}}}}
      .dump();
}

const std::string& audit_body() {
  // Built once, on the first call, and kept until exit, so callers may hold the reference. Take it
  // before the timed loop, or the first iteration pays for the building.
  static const std::string body = audit_reply(kEntries);
  return body;
}

void BM_AuditPageRead(benchmark::State& state) {
  const std::string& body = audit_body();
  for (auto _ : state) {
    auto reply = json::decode_json<ServerReply<records::PaginatedAudit>>(body);
    if (!reply || !reply->data)
      state.SkipWithError("the page does not decode");
    std::string answer = command_result_json(*reply->data);
    // Keeps the compiler from dropping an answer that nothing else reads.
    benchmark::DoNotOptimize(answer);
  }
  // The rate counts reply bytes read, not answer bytes written, which keeps it comparable with the
  // other readers of this body.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AuditPageRead)->Unit(benchmark::kMillisecond);

// The same on a thread of its own each time, as a command's blocking-pool
// thread may be: its allocator arena starts cold.
void BM_AuditPageReadOnFreshThread(benchmark::State& state) {
  const std::string& body = audit_body();
  for (auto _ : state) {
    // The join falls inside the iteration, so starting and ending the thread are timed too, and
    // capturing body by reference holds for the thread's whole life.
    std::thread([&] {
      auto reply = json::decode_json<ServerReply<records::PaginatedAudit>>(body);
      std::string answer = command_result_json(*reply->data);
      benchmark::DoNotOptimize(answer);
    }).join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// Wall time is needed because the benchmark's own thread only waits in join, and its CPU time
// would miss the work.
BENCHMARK(BM_AuditPageReadOnFreshThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditPageNlohmann(benchmark::State& state) {
  const std::string& body = audit_body();
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(body);
    // Only the data member is written, as in the record reader, which also leaves the envelope out
    // of its answer.
    std::string answer = doc["data"].dump();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AuditPageNlohmann)->Unit(benchmark::kMillisecond);

// One test server process serving the page, ana signed in as an
// administrator, and the program's table.
struct AuditFixture {
  // The order matters: the fingerprint is pinned before the client sends its first request, the
  // login, and the session is stored and activated before the state moves into the dispatcher's
  // context. The canned audit reply is installed last, as a rule for that one route.
  AuditFixture() {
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
        build_command_table(), CommandContext{make_shared_state(std::move(app)), {}, &runtime});
    (void)server->set_faults({{"rules",
                               {{{"route", "GET /api/admin/audit"},
                                 {"fault", "reply"},
                                 {"status", 200},
                                 {"reply", audit_body()},
                                 {"always", true}}}}});
  }

  // Turns the asynchronous dispatch into a blocking call. The callback shares ownership of the
  // promise, so the promise outlives set_value even if this function has already returned. The
  // callback must run exactly once: a second set_value throws, and without a first one get() keeps
  // waiting.
  IpcReply call(const std::string& command, std::string args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    dispatcher->dispatch(IpcCall{command, std::move(args), ReplyHandle([promise](IpcReply r) {
                                   promise->set_value(std::move(r));
                                 })});
    return future.get();
  }

  // Declared before the dispatcher, which is given a pointer to it, so that it is destroyed after
  // the dispatcher.
  Runtime runtime{4, 16};
  std::unique_ptr<test_server::TestServerProcess> server;
  std::unique_ptr<HttpClient> http;
  std::string token;
  std::unique_ptr<Dispatcher> dispatcher;
};

AuditFixture& fixture() {
  // Started on first use, so a filter that selects only the in-memory benchmarks never launches a
  // server.
  static AuditFixture f;
  return f;
}

void BM_AuditPageEndToEnd(benchmark::State& state) {
  AuditFixture& f = fixture();
  for (auto _ : state) {
    // The page size is a literal here and in the bare GET's URL; change both along with kEntries.
    IpcReply reply = f.call("admin_list_audit_log", R"({"page":1,"perPage":100000})");
    if (!reply.ok)
      state.SkipWithError(reply.body.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_AuditPageEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuditPageBareFetch(benchmark::State& state) {
  AuditFixture& f = fixture();
  // Built once outside the loop, so the bare figure covers sending and receiving, with no decoding
  // of the body.
  HttpRequest request{"GET",
                      f.server->url() + "/api/admin/audit?page=1&per_page=100000",
                      {{"Authorization", "Bearer " + f.token, true}},
                      std::nullopt,
                      {}};
  for (auto _ : state) {
    auto reply = f.http->send(request);
    if (!reply || reply->status != 200)
      state.SkipWithError("the bare GET failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_AuditPageBareFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
