// quarvane-desktop-workspace-harness: what bench/desktop_workspace_bench.sh
// times against `find` on the same tree, one operation per run, the figure
// on standard output.
//
//   scan DIR    the local file scan: "{files} files {seconds}"
//   watch DIR   the watcher's start until its watches are in place:
//               "{watches} watches {seconds}"; then one write, and the time
//               from that write to "fs-changed": "fs-changed {seconds}"
//   readonly DIR  the read-only pass after a commit over every file below
//               DIR (listed first, untimed): "{files} readonly {seconds}"
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/workspace/file_watcher.h"
#include "desktop/workspace/readonly_passes.h"
#include "workspace/local_scan.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class WaitingSink final : public quarvane::desktop::EventSink {
 public:
  quarvane::desktop::EmitResult emit(std::string_view, std::string) override {
    std::scoped_lock lock(mu_);
    at_ = Clock::now();
    fired_ = true;
    cv_.notify_all();
    return {};
  }
  Clock::time_point wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  Clock::time_point at_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quarvane-desktop-workspace-harness scan|watch|readonly DIR\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path dir = argv[2];
  if (mode == "scan") {
    const Clock::time_point start = Clock::now();
    const auto files = quarvane::workspace::scan_local_files(dir);
    std::printf("%zu files %.4f\n", files.size(), seconds_since(start));
    return 0;
  }
  if (mode == "readonly") {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file())
        paths.push_back(entry.path().lexically_relative(dir).generic_string());
    }
    const Clock::time_point start = Clock::now();
    quarvane::desktop::post_commit_set_readonly(dir, paths);
    std::printf("%zu readonly %.4f\n", paths.size(), seconds_since(start));
    return 0;
  }
  if (mode == "watch") {
    auto sink = std::make_shared<WaitingSink>();
    const Clock::time_point start = Clock::now();
    auto watcher = quarvane::desktop::FileWatcher::start(dir, sink);
    if (!watcher) {
      std::fprintf(stderr, "%s\n", watcher.error().c_str());
      return 1;
    }
    const std::size_t watches = (*watcher)->wait_until_watching();
    std::printf("%zu watches %.4f\n", watches, seconds_since(start));
    const Clock::time_point written = Clock::now();
    std::ofstream(dir / "harness-touch.txt") << "x";
    const Clock::time_point fired = sink->wait();
    std::printf("fs-changed %.4f\n", std::chrono::duration<double>(fired - written).count());
    std::filesystem::remove(dir / "harness-touch.txt");
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
