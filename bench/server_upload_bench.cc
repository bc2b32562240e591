// Chunk uploads into the test server over loopback TLS, the way a client's
// parallel uploader sends them: PUT /api/files/1/chunks/{hash} with a
// Zstandard frame, X-Compressed and X-Chunk-Size, on keep-alive connections,
// one per client thread. The server runs in benchmark mode (no logging).
// Bytes are counted as plain chunk bytes; the server decompresses, hashes and
// stores each one. The target is well over 1 GB/s, so that the server never
// limits a measurement of the clients.
#include <httplib.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "storage/compression.h"
#include "test_server.h"

namespace {

using quarvane::test_server::ServerOptions;
using quarvane::test_server::TestServer;

constexpr std::size_t kChunkSize = 1 << 20;  // the chunker's typical size
constexpr int kDistinctChunks = 64;

struct Chunk {
  std::string hash;
  std::string frame;
};

struct Fixture {
  std::unique_ptr<TestServer> server;
  std::string token;
  std::vector<Chunk> chunks;
};

// Half random, half repeated bytes: compresses about 2:1, like mixed assets.
std::string chunk_bytes(unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(kChunkSize, '\0');
  for (std::size_t i = 0; i < s.size(); i += 8) {
    std::uint64_t v = (i / 4096) % 2 == 0 ? gen() : 0x4142434445464748ULL;
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

Fixture& fixture() {
  static Fixture* f = [] {
    // As quarvane-test-server's main does: multi-megabyte bodies stay in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    auto* fx = new Fixture;
    ServerOptions options;
    options.users = {{"bench", "bench-pw", "user"}};
    options.repositories = {"bench"};
    options.bench = true;
    options.quiet = true;
    options.threads = 64;
    fx->server = std::move(*TestServer::create(options));
    (void)fx->server->start();
    httplib::SSLClient client("127.0.0.1", fx->server->port());
    client.enable_server_certificate_verification(false);
    auto res = client.Post("/api/auth/login", R"({"password":"bench-pw","username":"bench"})",
                           "application/json");
    fx->token = nlohmann::json::parse(res->body)["token"];
    for (int i = 0; i < kDistinctChunks; ++i) {
      std::string plain = chunk_bytes(static_cast<unsigned>(i));
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(plain.data()),
                                          plain.size());
      auto frame = quarvane::storage::compress(bytes, 3);
      fx->chunks.push_back(
          {quarvane::common::sha256_hex(plain), std::string(frame->begin(), frame->end())});
    }
    return fx;
  }();
  return *f;
}

void BM_ChunkUpload(benchmark::State& state) {
  Fixture& fx = fixture();
  httplib::SSLClient client("127.0.0.1", fx.server->port());
  client.enable_server_certificate_verification(false);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers headers = {{"Authorization", "Bearer " + fx.token},
                              {"X-Compressed", "true"},
                              {"X-Chunk-Size", std::to_string(kChunkSize)}};
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const Chunk& chunk = fx.chunks[next++ % fx.chunks.size()];
    auto res = client.Put("/api/files/1/chunks/" + chunk.hash, headers, chunk.frame,
                          "application/octet-stream");
    if (!res || res->status != 200) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkSize));
}
BENCHMARK(BM_ChunkUpload)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

// The 64 chunks committed as one 64 MiB file, then fetched whole with
// X-Accept-Compression: zstd, as both clients download (plain bytes counted).
void BM_ContentDownload(benchmark::State& state) {
  Fixture& fx = fixture();
  httplib::SSLClient client("127.0.0.1", fx.server->port());
  client.enable_server_certificate_verification(false);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers auth = {{"Authorization", "Bearer " + fx.token}};
  static std::once_flag committed;
  std::call_once(committed, [&] {
    httplib::Headers put = auth;
    put.emplace("X-Compressed", "true");
    put.emplace("X-Chunk-Size", std::to_string(kChunkSize));
    nlohmann::json chunks = nlohmann::json::array();
    for (std::size_t i = 0; i < fx.chunks.size(); ++i) {
      client.Put("/api/files/1/chunks/" + fx.chunks[i].hash, put, fx.chunks[i].frame,
                 "application/octet-stream");
      chunks.push_back({{"hash", fx.chunks[i].hash},
                        {"offset", i * kChunkSize},
                        {"size", kChunkSize},
                        {"compressed_size", fx.chunks[i].frame.size()}});
    }
    nlohmann::json body = {
        {"commit_hash", nullptr},
        {"files", {{{"action", "upload"}, {"chunks", chunks}, {"path", "big.bin"}}}},
        {"message", "bench"}};
    client.Post("/api/files/1/commit", auth, body.dump(), "application/json");
  });
  httplib::Headers get = auth;
  get.emplace("X-Accept-Compression", "zstd");
  for (auto _ : state) {
    // The bytes are counted and dropped as they arrive: a body assembled in
    // a growing string would measure this client's memory, not the server.
    std::size_t received = 0;
    auto res =
        client.Get("/api/files/1/content?path=big.bin", get, [&](const char*, std::size_t size) {
          received += size;
          return true;
        });
    if (!res || res->status != 200 || received == 0) {
      state.SkipWithError("download failed");
      break;
    }
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kChunkSize * fx.chunks.size()));
}
BENCHMARK(BM_ContentDownload)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
