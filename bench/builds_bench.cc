// Packaged builds through the dispatcher against an in-process test server
// (loopback TLS), each beside a bare baseline over the same HTTP client
// (libcurl), so the ratio comes from one run:
//  - publish_build of a build folder (a few large files and 2,000 small
//    ones) beside POSTing the same bytes to the chunk route in 32 MiB pieces
//    (the command also hashes every file first);
//  - download_build of that build into an empty folder beside GETting the
//    same files; and a rerun into the full folder (hashing only) beside
//    `sha256sum` of the same files.
// QUARVANE_BUILDS_BENCH_MIB sets the build's size (default 256; the target
// figures are for 2048).
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "desktop/builds/builds_commands.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "temp_dir.h"
#include "test_server.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallBytes = 16 << 10;

std::uint64_t build_bytes() {
  const char* mib = std::getenv("QUARVANE_BUILDS_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

struct BuildsBench {
  std::unique_ptr<test_server::TestServer> server;
  std::shared_ptr<PinStore> pins = std::make_shared<PinStore>();
  std::unique_ptr<ApiClient> api;
  std::string repo_id;
  testing::TempDir folders;
  fs::path workspace;
  std::vector<std::pair<std::string, fs::path>> files;  // relative, full
  std::uint64_t total = 0;
  Runtime runtime{4, 16};
  SharedAppState state;
  std::unique_ptr<Dispatcher> dispatcher;
  std::int64_t build_id = 0;

  BuildsBench() {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", "admin"}};
    options.repositories = {"game"};
    options.quiet = true;
    options.bench = true;
    options.threads = 8;
    server = std::move(*test_server::TestServer::create(options));
    (void)server->start();
    pins->insert("127.0.0.1", server->fingerprint());
    api = std::make_unique<ApiClient>(server->url(), *build_shared_http_client(pins));
    api->set_token(api->login("ana", "secret")->token);
    repo_id = *(*api->list_repositories())[0].find("id")->as_string();
    workspace = folders.path() / "ws";
    make_build();
    AppState initial = AppState::from_config(AppConfig::defaults(), pins);
    initial.config_folder = folders.path() / "config";
    initial.client = *build_shared_http_client(pins);
    std::string key = initial.store_session(
        server->url(), SessionUser{"1", "ana", std::nullopt, "admin", false}, *api->token());
    initial.activate_session(key);
    Repository repo{"ws-1", key, "ws", repo_id, "game", server->url(), workspace.string(), {}, 0};
    initial.current_repo = repo;
    state = make_shared_state(std::move(initial));
    CommandTable table;
    register_builds_commands(table);
    dispatcher = std::make_unique<Dispatcher>(std::move(table),
                                              CommandContext{state, nullptr, &runtime, {}});
  }

  void make_build() {
    const fs::path root = workspace / "Packages" / "Development";
    std::mt19937_64 random(7);
    auto write = [&](const std::string& relative, std::uint64_t size) {
      fs::path full = root / relative;
      fs::create_directories(full.parent_path());
      std::ofstream out(full, std::ios::binary);
      std::vector<std::uint64_t> block(1 << 17);
      for (std::uint64_t left = size; left > 0;) {
        for (auto& w : block)
          w = random();
        std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
      }
      files.emplace_back(relative, full);
      total += size;
    };
    const std::uint64_t small_total = kSmallFiles * kSmallBytes;
    const std::uint64_t large = (build_bytes() - small_total) / 4;
    for (int i = 0; i < 4; ++i)
      write("Game/Content/Paks/pak" + std::to_string(i) + ".pak", large);
    for (int i = 0; i < kSmallFiles; ++i)
      write("Game/Config/f" + std::to_string(i) + ".ini", kSmallBytes);
  }

  nlohmann::json call(const std::string& command, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    auto future = promise->get_future();
    dispatcher->dispatch(IpcCall{command, args.dump(), ReplyHandle([promise](IpcReply r) {
                                   promise->set_value(std::move(r));
                                 })});
    IpcReply reply = future.get();
    return nlohmann::json::parse(reply.body);
  }
};

BuildsBench& bench() {
  static BuildsBench b;
  return b;
}

void BM_PublishBuild(benchmark::State& state) {
  BuildsBench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    // A new version of every file, so nothing is deduplicated.
    static int round = 0;
    for (auto& [relative, full] : b.files) {
      std::fstream f(full, std::ios::in | std::ios::out | std::ios::binary);
      f.write(reinterpret_cast<const char*>(&++round), sizeof round);
    }
    state.ResumeTiming();
    nlohmann::json answer = b.call("publish_build", {{"config", "Development"}, {"version", "1"}});
    if (!answer.contains("build_id"))
      state.SkipWithError(answer.dump().c_str());
    else
      b.build_id = answer["build_id"];
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

void BM_ChunkPostBaseline(benchmark::State& state) {
  BuildsBench& b = bench();
  std::string buffer(32u << 20, '\0');
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (auto& [relative, full] : b.files) {
      std::ifstream in(full, std::ios::binary);
      std::string fake_hash = common::sha256_hex(relative + std::to_string(round));
      std::uint64_t offset = 0;
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
        std::size_t n = static_cast<std::size_t>(in.gcount());
        auto sent = b.api->upload_build_chunk(std::stoll(b.repo_id), fake_hash, offset,
                                              buffer.substr(0, n));
        if (!sent)
          state.SkipWithError(sent.error().display_text().c_str());
        offset += n;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

void BM_DownloadBuild(benchmark::State& state) {
  BuildsBench& b = bench();
  const bool rerun = state.range(0) == 1;
  const fs::path dest = b.folders.path() / "dest";
  for (auto _ : state) {
    state.PauseTiming();
    if (!rerun)
      fs::remove_all(dest);
    fs::create_directories(dest);
    state.ResumeTiming();
    nlohmann::json answer = b.call("download_build", {{"repoId", std::stoll(b.repo_id)},
                                                      {"buildId", b.build_id},
                                                      {"destDir", dest.string()},
                                                      {"subfolder", "build"}});
    if (!answer.is_string())
      state.SkipWithError(answer.dump().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

void BM_FileGetBaseline(benchmark::State& state) {
  BuildsBench& b = bench();
  for (auto _ : state) {
    for (auto& [relative, full] : b.files) {
      HttpRequest get;
      get.url = b.server->url() + "/api/builds/" + b.repo_id + "/" + std::to_string(b.build_id) +
                "/file?path=" + relative;
      get.headers.push_back({"Authorization", "Bearer " + *b.api->token(), true});
      get.body_sink = [](std::string_view, const HttpResponse&) { return true; };
      auto reply = b.api->http().send(get);
      if (!reply || reply->status != 200)
        state.SkipWithError("GET failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

void BM_Sha256sumBaseline(benchmark::State& state) {
  BuildsBench& b = bench();
  const fs::path list = b.folders.path() / "files.txt";
  {
    std::ofstream out(list);
    for (auto& [relative, full] : b.files)
      out << full.string() << "\n";
  }
  const std::string command = "xargs -a '" + list.string() + "' sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0)
      state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

BENCHMARK(BM_PublishBuild)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ChunkPostBaseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DownloadBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FileGetBaseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Sha256sumBaseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

BENCHMARK_MAIN();
