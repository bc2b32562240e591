// Packaged builds through the dispatcher against the test server, each
// beside the same transfer made by the curl program, so the ratio comes from
// one run:
//  - publish_build of a build folder (a few large files and 2,000 small
//    ones) beside curl POSTing the same bytes to the chunk route in 32 MiB
//    pieces (the command also hashes every file first; target >= 0.7x);
//  - download_build of that build into an empty folder beside curl GETting
//    the same files (target >= 0.8x): the bodies thrown away, written as
//    files, and written then forced to disk as download_build's are; and a
//    rerun into the full folder (hashing only) beside `sha256sum` of the
//    same files (target <= 1.2x).
// The server is a process of its own in its benchmark mode, with one malloc
// arena, so its threads never take the client's processors or its
// allocator's growth becomes the figure.
// QUARVANE_BUILDS_BENCH_MIB sets the build's size (default 256; the target
// figures are for 2048), QUARVANE_BUILDS_BENCH_SMALL_FILES the number of
// 16 KiB files (2000). Needs curl and sha256sum.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "common/url_encoding.h"
#include "desktop/builds/builds_commands.h"
#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "temp_dir.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSmallBytes = 16 << 10;
constexpr std::uint64_t kChunkBytes = 32u << 20;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}
std::uint64_t build_bytes() {
  return env_number("QUARVANE_BUILDS_BENCH_MIB", 256) << 20;
}
std::uint64_t small_files() {
  return env_number("QUARVANE_BUILDS_BENCH_SMALL_FILES", 2000);
}

// Runs a shell command; false when it failed.
bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

struct BuildsBench {
  std::unique_ptr<test_server::TestServerProcess> server;
  std::shared_ptr<PinStore> pins = std::make_shared<PinStore>();
  std::unique_ptr<ApiClient> api;
  std::string repo_id;
  testing::TempDir folders;
  fs::path workspace;
  fs::path ca_file;
  fs::path pieces;                                      // the large files cut in 32 MiB
  std::vector<std::pair<std::string, fs::path>> files;  // relative, full
  std::uint64_t total = 0;
  Runtime runtime{4, 16};
  SharedAppState state;
  std::unique_ptr<Dispatcher> dispatcher;
  std::int64_t build_id = 0;
  bool failed = false;  // a benchmark skipped with an error: the run fails

  BuildsBench() {
    // The server's allocator with one arena (its own process only): with
    // one per worker thread its heaps grow and shrink with every large body.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string kept = tunables ? tunables : "";
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=1", 1);
    auto started = test_server::TestServerProcess::start(
        {.users = {"ana:secret:admin"},
         .repositories = {"game"},
         .extra_args = {"--bench", "--max-body", std::to_string(64u << 20)}});
    if (tunables)
      ::setenv("GLIBC_TUNABLES", kept.c_str(), 1);
    else
      ::unsetenv("GLIBC_TUNABLES");
    if (!started) {
      std::fprintf(stderr, "builds_bench: the test server did not start: %s\n",
                   started.error().c_str());
      std::exit(1);
    }
    server = std::move(*started);
    pins->insert("127.0.0.1", server->fingerprint());
    api = std::make_unique<ApiClient>(server->url(), *build_shared_http_client(pins));
    api->set_token(api->login("ana", "secret")->token);
    repo_id = *(*api->list_repositories())[0].find("id")->as_string();
    ca_file = folders.path() / "ca.pem";
    std::ofstream(ca_file)
        << (*server->control("GET", "/__test/certificate"))["certificate_pem"].get<std::string>();
    workspace = folders.path() / "ws";
    pieces = folders.path() / "pieces";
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

  // The options every curl transfer of a config file repeats (each --next
  // starts afresh): the server's certificate as the authority, the token.
  std::string curl_options() const {
    return "cacert = " + quoted(ca_file.string()) +
           "\nheader = " + quoted("Authorization: Bearer " + *api->token()) +
           "\nsilent\nshow-error\nfail\n";
  }
  // A curl config file in the bench's folder (0600: it holds the token).
  fs::path curl_config(const std::string& name, const std::string& text) const {
    fs::path file = folders.path() / name;
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return file;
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
    const std::uint64_t small_total = small_files() * kSmallBytes;
    const std::uint64_t large =
        build_bytes() > small_total ? (build_bytes() - small_total) / 4 : kSmallBytes;
    for (int i = 0; i < 4; ++i)
      write("Game/Content/Paks/pak" + std::to_string(i) + ".pak", large);
    for (std::uint64_t i = 0; i < small_files(); ++i)
      write("Game/Config/f" + std::to_string(i) + ".ini", kSmallBytes);
  }

  // The bytes curl posts for one file, in chunk order: the file itself when
  // it is one chunk, else its pieces, cut here from the current content.
  std::vector<fs::path> chunks_of(const std::string& relative, const fs::path& full) const {
    const std::uint64_t size = fs::file_size(full);
    if (size <= kChunkBytes)
      return {full};
    std::vector<fs::path> out;
    std::ifstream in(full, std::ios::binary);
    std::string buffer(kChunkBytes, '\0');
    for (std::uint64_t offset = 0; offset < size; offset += kChunkBytes) {
      in.read(buffer.data(), static_cast<std::streamsize>(kChunkBytes));
      fs::path piece = pieces / (common::sha256_hex(relative) + "." + std::to_string(offset));
      fs::create_directories(piece.parent_path());
      std::ofstream(piece, std::ios::binary | std::ios::trunc).write(buffer.data(), in.gcount());
      out.push_back(piece);
    }
    return out;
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

void fail(benchmark::State& state, const std::string& why) {
  bench().failed = true;
  state.SkipWithError(why.c_str());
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
      fail(state, answer.dump());
    else
      b.build_id = answer["build_id"];
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

void BM_ChunkPostBaseline(benchmark::State& state) {
  BuildsBench& b = bench();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // One curl run posting every chunk of every file in upload order, under
    // hashes of this round so nothing is held already.
    ++round;
    std::string config;
    for (auto& [relative, full] : b.files) {
      const std::string hash = common::sha256_hex(relative + "#" + std::to_string(round));
      std::uint64_t offset = 0;
      for (const fs::path& chunk : b.chunks_of(relative, full)) {
        config += std::string(config.empty() ? "" : "next\n") + "url = " +
                  quoted(b.server->url() + "/api/builds/" + b.repo_id +
                         "/upload-chunk?hash=" + hash + "&offset=" + std::to_string(offset)) +
                  "\ndata-binary = " + quoted("@" + chunk.string()) +
                  "\nheader = \"Content-Type: application/octet-stream\"\noutput = /dev/null\n" +
                  b.curl_options();
        offset += fs::file_size(chunk);
      }
    }
    const fs::path file = b.curl_config("post.curl", config);
    state.ResumeTiming();
    if (!run("curl --config '" + file.string() + "'"))
      fail(state, "curl chunk POSTs failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

// The downloads need a published build: when the publish benchmark did not
// run (a filter left it out), the build is published here, untimed.
bool ensure_published(benchmark::State& state) {
  BuildsBench& b = bench();
  if (b.build_id != 0)
    return true;
  nlohmann::json answer = b.call("publish_build", {{"config", "Development"}, {"version", "1"}});
  if (!answer.contains("build_id")) {
    fail(state, answer.dump());
    return false;
  }
  b.build_id = answer["build_id"];
  return true;
}

void BM_DownloadBuild(benchmark::State& state) {
  BuildsBench& b = bench();
  if (!ensure_published(state))
    return;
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
      fail(state, answer.dump());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

// Arg 0: the bodies thrown away (the transfer alone); 1: written into a
// folder as the files they are (what download_build does, less its hashing
// and the flush to disk before each rename); 2: written so and then forced
// to disk (`sync -f`, the file system's dirty data at once, the cheapest way
// curl's files become as durable as download_build's), timed with the
// transfer.
void BM_FileGetBaseline(benchmark::State& state) {
  BuildsBench& b = bench();
  if (!ensure_published(state))
    return;
  const bool into_files = state.range(0) >= 1;
  const bool synced = state.range(0) == 2;
  const fs::path dest = b.folders.path() / "curl-dest";
  std::string config;
  for (auto& [relative, full] : b.files) {
    const std::string output = into_files ? quoted((dest / relative).string()) : "/dev/null";
    config +=
        std::string(config.empty() ? "" : "next\n") + "url = " +
        quoted(b.server->url() + "/api/builds/" + b.repo_id + "/" + std::to_string(b.build_id) +
               "/file?path=" + common::percent_encode(relative)) +
        "\noutput = " + output + "\ncreate-dirs\n" + b.curl_options();
  }
  const fs::path file = b.curl_config("get.curl", config);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
    if (!run("curl --config '" + file.string() + "'"))
      fail(state, "curl GETs failed");
    else if (synced && !run("sync -f '" + dest.string() + "'"))
      fail(state, "sync -f failed");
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
      fail(state, "sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.total));
}

// One iteration each by default: the server keeps every upload in memory.
int iterations() {
  return static_cast<int>(env_number("QUARVANE_BUILDS_BENCH_ITERATIONS", 1));
}
BENCHMARK(BM_PublishBuild)->Unit(benchmark::kMillisecond)->Iterations(iterations())->UseRealTime();
BENCHMARK(BM_ChunkPostBaseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations())
    ->UseRealTime();
BENCHMARK(BM_DownloadBuild)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations())
    ->UseRealTime();
BENCHMARK(BM_FileGetBaseline)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations())
    ->UseRealTime();
BENCHMARK(BM_Sha256sumBaseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations())
    ->UseRealTime();

}  // namespace
}  // namespace quarvane::desktop

// A benchmark that failed fails the run, so the test command's smoke run
// notices a bench that stopped working.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return quarvane::desktop::bench().failed ? 1 : 0;
}
