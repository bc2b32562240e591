// The editor plugin's loopback endpoint against the server it relays to, in
// one run, so the ratios compare like with like on a loaded machine:
//
//   1. GET /api/repositories on one keep-alive connection, through the
//      endpoint and straight to the server: p50 and p99, on bare loopback
//      (the endpoint's added cost) and with 20 ms added server latency
//      (target: proxied p50 <= 1.05 x direct).
//   2. A 2 GiB download (/api/__echo?bytes=N) through the endpoint and
//      straight to the server: throughput (target >= 0.8 x direct; the
//      figure is the median of the turns' ratios) and the growth of this
//      process's peak resident memory (target <= 64 MiB).
//
// The two sides take turns, request by request and download by download,
// after a warm-up on each, so a burst of load on the machine falls on both
// alike. The test server runs in this process; both clients are the same
// libcurl set-up, like the plugin's. Each side's run also reports how many
// connections its client opened (one is a kept-alive run).
//
// Run by hand: build/release/bench/local_api_bench. QUARVANE_LOCAL_API_BENCH_ROUNDS
// (bare loopback requests per side, default 5000), ..._DOWNLOAD_MIB (2048)
// and ..._DOWNLOADS (per side, 5) shrink it for a smoke run.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "common/atomic_file.h"
#include "desktop/api/api_client.h"
#include "desktop/local_api/local_api_server.h"
#include "desktop/net/http_clients.h"
#include "test_server.h"

namespace {

using namespace quarvane;
using namespace quarvane::desktop;
using Clock = std::chrono::steady_clock;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void* user) {
  *static_cast<std::uint64_t*>(user) += size * n;
  return size * n;
}

// One keep-alive connection, as the plugin holds one.
class Connection {
 public:
  Connection(std::string base, std::vector<std::string> headers) : base_(std::move(base)) {
    curl_ = curl_easy_init();
    for (const auto& h : headers)
      list_ = curl_slist_append(list_, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &bytes_);
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    // The server's self-signed certificate; loopback only.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  ~Connection() {
    curl_slist_free_all(list_);
    curl_easy_cleanup(curl_);
  }
  // Seconds the request took; negative when it failed.
  double get(const std::string& target) {
    std::string url = base_ + target;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    auto start = Clock::now();
    CURLcode code = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long opened = 0;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &opened);
    connects_ += opened;
    return code == CURLE_OK && status == 200 ? seconds : -1;
  }
  std::uint64_t bytes() const { return bytes_; }
  // Connections opened since the last call.
  long take_connects() { return std::exchange(connects_, 0); }

 private:
  std::string base_;
  CURL* curl_ = nullptr;
  curl_slist* list_ = nullptr;
  std::uint64_t bytes_ = 0;
  long connects_ = 0;
};

struct Latency {
  double p50 = 0, p99 = 0;
  bool ok = true;
};

Latency percentiles(std::vector<double> times) {
  Latency out;
  out.ok = std::none_of(times.begin(), times.end(), [](double t) { return t < 0; });
  std::sort(times.begin(), times.end());
  out.p50 = times[times.size() / 2];
  out.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return out;
}

// The two sides in turns, after a warm-up that opens both connections.
std::pair<Latency, Latency> measure(Connection& direct, Connection& proxied,
                                    const std::string& target, int rounds, int warm_up) {
  for (int i = 0; i < warm_up; ++i) {
    direct.get(target);
    proxied.get(target);
  }
  direct.take_connects();
  proxied.take_connects();
  std::vector<double> d, p;
  d.reserve(rounds);
  p.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    // Which side goes first alternates too.
    if (i % 2 == 0) {
      d.push_back(direct.get(target));
      p.push_back(proxied.get(target));
    } else {
      p.push_back(proxied.get(target));
      d.push_back(direct.get(target));
    }
  }
  return {percentiles(std::move(d)), percentiles(std::move(p))};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint64_t peak_resident_kib() {
  std::string status = common::read_file("/proc/self/status").value_or("VmHWM: 0");
  return std::stoull(status.substr(status.find("VmHWM:") + 6));
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  test_server::ServerOptions options;
  options.users = {{"ana", "secret", "admin"}};
  options.repositories = {"game"};
  options.quiet = true;
  // No request log, and no cap on a kept-alive connection's requests, which
  // would make either side reconnect now and then.
  options.bench = true;
  options.threads = 8;
  auto server = test_server::TestServer::create(options);
  if (!server || !(*server)->start()) {
    std::fprintf(stderr, "test server did not start\n");
    return 1;
  }
  auto pins = std::make_shared<PinStore>();
  pins->insert("127.0.0.1", (*server)->fingerprint());
  HttpClient http = *build_shared_http_client(pins);
  ApiClient login_client((*server)->url(), http);
  auto login = login_client.request<json::JsonValue>(
      "POST", "/api/auth/login",
      json::JsonValue::object({{"username", "ana"}, {"password", "secret"}}));
  if (!login) {
    std::fprintf(stderr, "sign-in failed: %s\n", login.error().display_text().c_str());
    return 1;
  }
  std::string token = *login->find("token")->as_string();
  AppState app = AppState::from_config(AppConfig::defaults());
  app.config.default_server_url = (*server)->url();
  app.client = http;
  std::string key =
      app.store_session((*server)->url(), SessionUser{"1", "ana", {}, "admin", false}, token);
  app.activate_session(key);
  SharedAppState state = make_shared_state(std::move(app));
  char folder[] = "/tmp/quarvane-local-api-bench-XXXXXX";
  auto manifest = std::make_shared<LocalApiManifest>(std::filesystem::path(::mkdtemp(folder)));
  Runtime runtime;
  auto served = asio::co_spawn(runtime.executor(), local_api_serve(state, manifest, runtime),
                               asio::use_future)
                    .get();
  if (!served) {
    std::fprintf(stderr, "endpoint did not start: %s\n", served.error().c_str());
    return 1;
  }
  std::string local_token = manifest->info()->token;
  Connection proxied("http://127.0.0.1:" + std::to_string((*served)->port()),
                     {"X-Local-Token: " + local_token, "X-Quarvane-Account: " + key});
  Connection direct((*server)->url(), {"Authorization: Bearer " + token});

  auto set_latency = [&](int ms) {
    HttpRequest r{"POST",
                  (*server)->url() + "/__test/faults",
                  {{"Content-Type", "application/json", false}},
                  "{\"latency_ms\":" + std::to_string(ms) + ",\"rules\":[]}",
                  {}};
    return http.send(r).has_value();
  };

  const int bare_rounds = static_cast<int>(env_number("QUARVANE_LOCAL_API_BENCH_ROUNDS", 5000));
  std::printf("GET /api/repositories, one keep-alive connection each, sides in turns\n");
  for (int latency : {0, 20}) {
    if (!set_latency(latency))
      return 1;
    int rounds = latency == 0 ? bare_rounds : std::max(10, bare_rounds / 25);
    auto [d, p] = measure(direct, proxied, "/api/repositories", rounds, latency == 0 ? 500 : 5);
    std::printf(
        "  +%2d ms server latency, %d each: direct p50 %.3f ms p99 %.3f ms | proxied p50 %.3f ms "
        "p99 %.3f ms | added p50 %.3f ms p99 %.3f ms | p50 ratio %.3f | connections opened "
        "direct %ld proxied %ld%s\n",
        latency, rounds, d.p50 * 1e3, d.p99 * 1e3, p.p50 * 1e3, p.p99 * 1e3, (p.p50 - d.p50) * 1e3,
        (p.p99 - d.p99) * 1e3, p.p50 / d.p50, direct.take_connects(), proxied.take_connects(),
        d.ok && p.ok ? "" : " (requests failed)");
  }
  set_latency(0);

  const std::uint64_t download = env_number("QUARVANE_LOCAL_API_BENCH_DOWNLOAD_MIB", 2048) << 20;
  const int downloads = static_cast<int>(env_number("QUARVANE_LOCAL_API_BENCH_DOWNLOADS", 5));
  const std::string target = "/api/__echo?bytes=" + std::to_string(download);
  const double gib = static_cast<double>(download) / (1 << 30);
  std::printf("%.2f GiB download, %d each, sides in turns\n", gib, downloads);
  std::vector<double> direct_rates, proxied_rates, turn_ratios;
  bool failed = false;
  // The growth counts from after the first direct download, so only what
  // the endpoint adds shows.
  std::uint64_t before = 0;
  for (int i = 0; i < downloads; ++i) {
    // Which side goes first alternates, so neither always meets the load
    // the other left behind.
    double direct_s = 0, proxied_s = 0;
    if (i % 2 == 0) {
      direct_s = direct.get(target);
      if (i == 0)
        before = peak_resident_kib();
      proxied_s = proxied.get(target);
    } else {
      proxied_s = proxied.get(target);
      direct_s = direct.get(target);
    }
    failed = failed || direct_s < 0 || proxied_s < 0;
    direct_rates.push_back(gib / direct_s);
    proxied_rates.push_back(gib / proxied_s);
    turn_ratios.push_back(direct_s / proxied_s);
    std::printf("  turn %d: direct %.2f GiB/s | proxied %.2f GiB/s | ratio %.3f\n", i + 1,
                direct_rates.back(), proxied_rates.back(), turn_ratios.back());
  }
  std::uint64_t growth = peak_resident_kib() - before;
  const double direct_rate = median(direct_rates), proxied_rate = median(proxied_rates);
  // The ratio of each turn compares two downloads a few seconds apart, so a
  // change of the machine's load between turns moves it less than it moves
  // the two sides' medians; its median is the figure.
  std::printf(
      "  median: direct %.2f GiB/s | proxied %.2f GiB/s | ratio of medians %.3f | median of the "
      "turns' ratios %.3f | peak resident growth %.1f MiB%s\n",
      direct_rate, proxied_rate, proxied_rate / direct_rate, median(turn_ratios), growth / 1024.0,
      failed ? " (a download failed)" : "");
  (*served)->stop();
  return 0;
}
