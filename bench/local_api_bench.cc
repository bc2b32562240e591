// The editor plugin's loopback endpoint against the server it relays to, in
// one run, so the ratios compare like with like on a loaded machine:
//
//   1. GET /api/repositories on one keep-alive connection, through the
//      endpoint and straight to the server: p50 and p99, on bare loopback
//      (the endpoint's added cost) and with 20 ms added server latency
//      (target: proxied p50 <= 1.05 x direct).
//   2. A 2 GiB download (/api/__echo?bytes=N) through the endpoint and
//      straight to the server: throughput (target >= 0.8 x direct) and the
//      growth of this process's peak resident memory (target <= 64 MiB).
//
// The test server runs in this process; the direct client
// is libcurl like the plugin. Run by hand: build/release/bench/local_api_bench
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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
    return code == CURLE_OK && status == 200 ? seconds : -1;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::string base_;
  CURL* curl_ = nullptr;
  curl_slist* list_ = nullptr;
  std::uint64_t bytes_ = 0;
};

struct Latency {
  double p50 = 0, p99 = 0;
  bool ok = true;
};

Latency measure(Connection& c, const std::string& target, int rounds) {
  std::vector<double> times;
  Latency out;
  c.get(target);  // the connection is open before timing starts
  for (int i = 0; i < rounds; ++i) {
    double t = c.get(target);
    if (t < 0)
      out.ok = false;
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  out.p50 = times[times.size() / 2];
  out.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return out;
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

  std::printf("GET /api/repositories, one keep-alive connection each\n");
  for (int latency : {0, 20}) {
    if (!set_latency(latency))
      return 1;
    int rounds = latency == 0 ? 3000 : 150;
    Latency d = measure(direct, "/api/repositories", rounds);
    Latency p = measure(proxied, "/api/repositories", rounds);
    std::printf(
        "  +%2d ms server latency: direct p50 %.3f ms p99 %.3f ms | proxied p50 %.3f ms p99 "
        "%.3f ms | added p50 %.3f ms p99 %.3f ms | p50 ratio %.3f%s\n",
        latency, d.p50 * 1e3, d.p99 * 1e3, p.p50 * 1e3, p.p99 * 1e3, (p.p50 - d.p50) * 1e3,
        (p.p99 - d.p99) * 1e3, p.p50 / d.p50, d.ok && p.ok ? "" : " (requests failed)");
  }
  set_latency(0);

  constexpr std::uint64_t kDownload = 2ull << 30;
  const std::string target = "/api/__echo?bytes=" + std::to_string(kDownload);
  std::printf("2 GiB download\n");
  double direct_s = direct.get(target);
  std::uint64_t before = peak_resident_kib();
  double proxied_s = proxied.get(target);
  std::uint64_t growth = peak_resident_kib() - before;
  double gib = static_cast<double>(kDownload) / (1 << 30);
  std::printf(
      "  direct %.2f GiB/s | proxied %.2f GiB/s | ratio %.3f | peak resident growth %.1f "
      "MiB%s\n",
      gib / direct_s, gib / proxied_s, direct_s / proxied_s, growth / 1024.0,
      direct_s > 0 && proxied_s > 0 ? "" : " (a download failed)");
  (*served)->stop();
  return 0;
}
