// quarvane-transfer-harness: drives the desktop transfer engine against a
// running server for bench/transfer_bench.sh, one operation per process so
// each run's maximum resident set is its own.
//
//   upload   every file under ROOT (names starting with ".quarvane" at the
//            top are skipped, as a workspace's own files) goes through
//            upload_driver, then one commit of all of them, as a check-in;
//   download every file the repository holds comes into ROOT through
//            parallel_download.
//
// Common options: --url URL --fingerprint SHA256 --user NAME --repo NAME
// --root DIR; upload also --parallel N (8) and --message TEXT. The password
// comes from QUARVANE_PASSWORD, never from the command line. One JSON line
// on standard output says what the run saw (times, bytes, slot trajectory,
// peak in-flight chunks, maximum resident set); the exit status is 0 only
// when the whole operation succeeded. Without arguments it only says how it
// is run, so running every program in bench/ stays harmless.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/url_encoding.h"
#include "desktop/api/api_client.h"
#include "desktop/core/events.h"
#include "desktop/core/runtime.h"
#include "desktop/net/http_clients.h"
#include "desktop/net/pin_check.h"
#include "desktop/transfer/parallel_download.h"
#include "desktop/transfer/upload_driver.h"
#include "desktop/transfer/upload_session.h"

namespace {

namespace fs = std::filesystem;
namespace qd = quarvane::desktop;
namespace qj = quarvane::json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode;
  std::string url;
  std::string fingerprint;
  std::string user;
  std::string repo;
  fs::path root;
  std::uint64_t parallel = 8;
  std::string message = "bench upload";
};

constexpr const char* kUsage =
    "usage: quarvane-transfer-harness upload|download --url URL --fingerprint SHA256 --user NAME\n"
    "         --repo NAME --root DIR [--parallel N] [--message TEXT]   (password in "
    "QUARVANE_PASSWORD)\n"
    "The transfer benchmark runs it: bench/transfer_bench.sh\n";

// Returns nothing for wrong usage, and main() then prints the usage text. Options follow the mode
// as pairs of key and value; one given twice keeps its last value.
std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 2)
    return std::nullopt;
  Options o;
  o.mode = argv[1];
  if (o.mode != "upload" && o.mode != "download")
    return std::nullopt;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--url") {
      o.url = value;
    } else if (key == "--fingerprint") {
      o.fingerprint = value;
    } else if (key == "--user") {
      o.user = value;
    } else if (key == "--repo") {
      o.repo = value;
    } else if (key == "--root") {
      o.root = value;
    } else if (key == "--parallel") {
      o.parallel = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--message") {
      o.message = value;
    } else {
      return std::nullopt;
    }
  }
  // Program name, mode and complete pairs make an even argc. For "upload --url" argc is 3: the
  // loop above does not run, since it needs a value after the key, and the odd count rejects the
  // call here.
  if (argc % 2 != 0 || o.url.empty() || o.fingerprint.empty() || o.user.empty() || o.repo.empty() ||
      o.root.empty()) {
    return std::nullopt;
  }
  return o;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB. It is the peak over the whole life of the process and never falls,
// so sign-in and listing are included; RssSampler adds the split by phase.
std::uint64_t max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);
}

// The resident set read every 20 ms, its peak kept per label (the phase the
// run is in), so a high maximum can be traced to the phase that made it.
class RssSampler {
 public:
  explicit RssSampler(std::string label) : label_(std::move(label)) {
    // Started in the body, once the mutex, label and map it uses exist. The thread captures this,
    // so the object must stay in place; the mutex member already rules out copies and moves.
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Only asks the loop to end. The join comes when thread_ is destroyed, which may wait for the
  // current 20 ms sleep.
  ~RssSampler() { thread_.request_stop(); }

  void set_label(const std::string& label) {
    // One last reading goes to the old label, so that memory gained since the previous sample is
    // not charged to the new phase. It must come before the lock: sample() takes the same mutex,
    // which is not recursive.
    sample();
    std::scoped_lock lock(mu_);
    label_ = label;
  }

  nlohmann::json peaks_kib() {
    sample();
    std::scoped_lock lock(mu_);
    return peak_;
  }

 private:
  void sample() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (!(statm >> size >> resident))
      return;
    // statm counts in pages: 25,600 resident pages of 4,096 bytes are 102,400 KiB. When the file
    // cannot be read, the sample is dropped and the peaks stay as they are.
    const std::uint64_t kib = resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
    std::scoped_lock lock(mu_);
    std::uint64_t& peak = peak_[label_];
    peak = std::max(peak, kib);
  }

  std::mutex mu_;
  std::string label_;
  std::map<std::string, std::uint64_t> peak_;
  std::jthread thread_;  // last: stops before the members it reads go
};

// Notes when each phase of an upload first shows in its progress events, and
// the widest in-flight count they report, so the table can say where the
// time went.
class PhaseClock final : public qd::EventSink {
 public:
  // Keeps a reference to the sampler, which must therefore outlive every emit() on this sink.
  PhaseClock(Clock::time_point start, RssSampler& rss) : start_(start), rss_(rss) {}

  qd::EmitResult emit(std::string_view event, std::string payload_json) override {
    if (event != "upload-progress")
      return {};
    // With exceptions turned off, malformed text parses to a discarded value. That is not an
    // object, so the event is ignored and the upload goes on.
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object())
      return {};
    std::string phase = payload.value("phase", std::string());
    std::scoped_lock lock(mu_);
    ++events_;
    // Only the first event of a phase records a time and moves the sampler's label. If phases come
    // as A, B, A, the label stays at B. set_label() takes the sampler's mutex while mu_ is held;
    // RssSampler never calls back into this class, so the two locks are always taken in the same
    // order.
    if (!phase.empty() && !first_seen_.contains(phase)) {
      first_seen_[phase] = seconds_since(start_);
      rss_.set_label(phase);
    }
    return {};
  }

  nlohmann::json describe() const {
    std::scoped_lock lock(mu_);
    return {{"events", events_}, {"phase_start_s", first_seen_}};
  }

 private:
  Clock::time_point start_;
  RssSampler& rss_;
  mutable std::mutex mu_;
  std::uint64_t events_ = 0;
  std::map<std::string, double> first_seen_;
};

// A client of the server pinned to the fingerprint it announced, signed in.
std::expected<qd::ApiClient, std::string> sign_in(const Options& o) {
  auto store = std::make_shared<qd::PinStore>();
  std::string host = o.url.substr(o.url.find("://") + 3);
  // The port is cut off at the last colon: "box:8443" becomes "box". Without a colon rfind() finds
  // nothing and the whole text is kept.
  auto key = qd::canonical_host(host.substr(0, host.rfind(':')));
  if (!key)
    return std::unexpected("no host in " + o.url);
  // The pin is filed under the canonical host name and before the first request, which is the
  // login below; the HTTP client is built on this same store.
  store->insert(*key, o.fingerprint);
  auto http = qd::build_shared_http_client(store);
  if (!http)
    return std::unexpected(http.error());
  qd::ApiClient client(o.url, *http);
  const char* password = std::getenv("QUARVANE_PASSWORD");
  if (password == nullptr)
    return std::unexpected(std::string("QUARVANE_PASSWORD is not set"));
  auto login = client.request<qj::JsonValue>(
      "POST", "/api/auth/login",
      qj::JsonValue::object({{"username", o.user}, {"password", password}}));
  if (!login)
    return std::unexpected(login.error().display_text());
  const qj::JsonValue* token = login->find("token");
  if (token == nullptr || token->as_string() == nullptr)
    return std::unexpected(std::string("no token in login reply"));
  client.set_token(*token->as_string());
  return client;
}

std::expected<std::string, std::string> repo_id_of(const qd::ApiClient& client,
                                                   const std::string& name) {
  auto repos = client.list_repositories();
  if (!repos)
    return std::unexpected(repos.error().display_text());
  for (const qj::JsonValue& repo : *repos) {
    const qj::JsonValue* n = repo.find("name");
    const qj::JsonValue* id = repo.find("id");
    // Entries whose name or id is missing or not a string are passed over. The pointer checks must
    // come first, because the comparison dereferences the name. The first match wins.
    if (n && id && n->as_string() && id->as_string() && *n->as_string() == name)
      return *id->as_string();
  }
  return std::unexpected("no repository named " + name);
}

// Regular files under `root`, repository-relative with "/" separators, sorted.
std::expected<std::vector<std::string>, std::string> workspace_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code the constructor does not throw: a root that cannot be opened yields the end
  // iterator, the loop is skipped and ec is reported below. A failing increment(ec) ends the loop
  // the same way, so a partial list is not returned.
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string rel = it->path().lexically_relative(root).generic_string();
    // Depth 0 means a direct child of root, so "maps/.quarvane-x" is kept. For a skipped directory
    // the descent has to be disabled as well, or its contents would turn up at depth 1 and pass
    // this test.
    if (it.depth() == 0 && rel.starts_with(".quarvane")) {
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      out.push_back(std::move(rel));
  }
  if (ec)
    return std::unexpected(ec.message());
  // Directory iteration has no specified order; sorting gives equal trees the same list.
  std::sort(out.begin(), out.end());
  return out;
}

// The commit of a check-in: every file with its chunk list.
qj::JsonValue commit_body(const qd::UploadSession& session, const std::string& message) {
  qj::JsonValue::Array files;
  for (const auto& file : session.files) {
    qj::JsonValue::Array chunks;
    // Hashes, offsets and sizes are parallel vectors: entry i of each describes the same chunk, so
    // the three must have equal length. A file without chunks gets an empty list.
    for (std::size_t i = 0; i < file.chunk_hashes.size(); ++i) {
      chunks.push_back(qj::JsonValue::object({{"hash", file.chunk_hashes[i]},
                                              {"offset", file.chunk_offsets[i]},
                                              {"size", file.chunk_sizes[i]}}));
    }
    files.push_back(qj::JsonValue::object(
        {{"action", "upload"}, {"chunks", qj::JsonValue(std::move(chunks))}, {"path", file.path}}));
  }
  return qj::JsonValue::object(
      {{"commit_hash", nullptr}, {"files", qj::JsonValue(std::move(files))}, {"message", message}});
}

template <typename T>
T run_task(qd::Runtime& runtime, qd::asio::awaitable<T> task) {
  // Starts the coroutine on the runtime and blocks until its result is there; an exception thrown
  // inside it comes out of get(). Do not call this from a thread the executor depends on, as it
  // would wait for itself.
  return qd::asio::co_spawn(runtime.executor(), std::move(task), qd::asio::use_future).get();
}

int upload(const Options& o, const qd::ApiClient& client, const std::string& repo_id) {
  auto paths = workspace_files(o.root);
  if (!paths) {
    std::fprintf(stderr, "upload: %s\n", paths.error().c_str());
    return 1;
  }
  // Declared ahead of the runtime and the clock, so it is destroyed after both locals; the clock
  // holds a reference to it.
  RssSampler rss("start");
  qd::Runtime runtime;
  // Listing the workspace is already done and stays out of the measured time, while setting up the
  // session is part of it.
  const auto start = Clock::now();
  auto clock = std::make_shared<PhaseClock>(start, rss);
  qd::UploadSession session =
      qd::new_upload_session(repo_id, o.message, quarvane::common::UtcTime{});
  qd::add_upload_paths(session, *paths, quarvane::common::UtcTime{});
  qd::UploadRunStats stats;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto uploaded =
      run_task(runtime, qd::upload_driver(runtime, {o.parallel, 3}, client, repo_id, o.root,
                                          session, cancel, {clock, "bench"}, &stats));
  const double upload_s = seconds_since(start);
  if (!uploaded) {
    std::fprintf(stderr, "upload: %s\n", uploaded.error().c_str());
    return 1;
  }
  // The commit is a plain request made after the driver has finished, so its phase is named by
  // hand; otherwise its memory would count towards the last upload phase.
  rss.set_label("committing");
  const auto commit_start = Clock::now();
  auto committed = client.request<qj::JsonValue>(
      "POST", "/api/files/" + quarvane::common::encode_path_segment(repo_id) + "/commit",
      commit_body(session, o.message));
  const double commit_s = seconds_since(commit_start);
  if (!committed) {
    std::fprintf(stderr, "commit: %s\n", committed.error().display_text().c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  std::uint64_t chunks = 0;
  for (const auto& file : session.files) {
    chunks += file.chunk_hashes.size();
    for (std::uint64_t size : file.chunk_sizes)
      bytes += size;
  }
  // wall_s is read here, so it covers the upload, the commit and the counting in between, a little
  // more than upload_s + commit_s. The values bytes and chunks are totals over the session's
  // files, whereas those taken from stats are the driver's own counts.
  nlohmann::json out = {{"mode", "upload"},
                        {"wall_s", seconds_since(start)},
                        {"upload_s", upload_s},
                        {"commit_s", commit_s},
                        {"files", session.files.size()},
                        {"bytes", bytes},
                        {"chunks", chunks},
                        {"chunks_uploaded", stats.chunks_uploaded},
                        {"chunk_queries", stats.chunk_queries},
                        {"slot_trajectory", stats.slot_trajectory},
                        {"peak_in_flight", stats.peak_in_flight},
                        {"progress", clock->describe()},
                        {"rss_peak_kib_by_phase", rss.peaks_kib()},
                        {"max_rss_kib", max_rss_kib()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

int download(const Options& o, const qd::ApiClient& client, const std::string& repo_id) {
  auto listed = client.list_files(repo_id);
  if (!listed) {
    std::fprintf(stderr, "download: %s\n", listed.error().display_text().c_str());
    return 1;
  }
  std::vector<qd::DownloadItem> items;
  std::uint64_t total = 0;
  for (const auto& entry : *listed) {
    // A file listed without a size counts as 0, so the total handed to the download can be lower
    // than what really arrives.
    std::uint64_t size = entry.file_size ? static_cast<std::uint64_t>(*entry.file_size) : 0;
    items.push_back({entry.path, std::nullopt, size});
    total += size;
  }
  RssSampler rss("downloading");
  qd::Runtime runtime;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  auto summary = run_task(runtime, qd::parallel_download(items, client, repo_id, o.root.string(),
                                                         std::make_shared<qd::NullEventSink>(),
                                                         "bench", cancel, total, false));
  const double wall_s = seconds_since(start);
  if (!summary) {
    std::fprintf(stderr, "download: %s\n", summary.error().display_text().c_str());
    return 1;
  }
  // Errors of single files do not stop the report. They go to standard error, which keeps standard
  // output to the one JSON line.
  for (const std::string& line : summary->errors)
    std::fprintf(stderr, "download: %s\n", line.c_str());
  nlohmann::json out = {{"mode", "download"},
                        {"wall_s", wall_s},
                        {"files", items.size()},
                        {"downloaded", summary->downloaded},
                        {"errors", summary->errors.size()},
                        {"network_bytes", summary->network_bytes},
                        {"written_bytes", summary->written_bytes},
                        {"max_rss_kib", max_rss_kib()}};
  std::printf("%s\n", out.dump().c_str());
  // Both conditions must hold: 10 files listed and 9 downloaded is a failure even when no error
  // was recorded. An empty repository succeeds, as 0 equals 0.
  return summary->errors.empty() && summary->downloaded == items.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("%s", kUsage);
    return 0;
  }
  std::optional<Options> options = parse_options(argc, argv);
  // Wrong usage exits with 2, which tells it apart from the 1 of a failed sign-in, lookup or
  // transfer.
  if (!options) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  auto client = sign_in(*options);
  if (!client) {
    std::fprintf(stderr, "sign-in: %s\n", client.error().c_str());
    return 1;
  }
  auto repo_id = repo_id_of(*client, options->repo);
  if (!repo_id) {
    std::fprintf(stderr, "%s\n", repo_id.error().c_str());
    return 1;
  }
  return options->mode == "upload" ? upload(*options, *client, *repo_id)
                                   : download(*options, *client, *repo_id);
}
