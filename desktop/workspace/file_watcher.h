// The file watcher: tells the web interface ("fs-changed", no payload) that
// files under a workspace folder changed on disk, once a burst of changes
// has been quiet for half a second. Changes under the workspace's own
// ".quarvane" folder (the programs' metadata) are not reported.
//
// On Linux it is inotify with one watch per folder: folders that appear are
// watched as they are met (and their files counted as changes, since they
// may have been written before the watch was in place); ".quarvane" and
// ".git" folders are never watched; a queue overflow counts as a change; a
// watch the system refuses (the per-user limit) is logged once. The watches
// are added on the watcher's own thread, so starting it returns at once.
//
// At most one folder is watched per process, held by FileWatcherState.
#ifndef QUARVANE_DESKTOP_WORKSPACE_FILE_WATCHER_H_
#define QUARVANE_DESKTOP_WORKSPACE_FILE_WATCHER_H_

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/core/events.h"

namespace quarvane::desktop {

inline constexpr std::chrono::milliseconds kWatchQuietPeriod{500};

struct FileWatcherOptions {
  std::chrono::steady_clock::duration quiet = kWatchQuietPeriod;
  // Called on the watcher's thread with the root-relative path of every
  // change that counts ("" for an overflow); tests observe the filter here.
  std::function<void(std::string_view)> on_change;
};

// Whether a change at a root-relative path is reported: everything but the
// ".quarvane" folder at the root and what lies in it.
bool is_reported_change(std::string_view relative);

class FileWatcher {
 public:
  // Starts watching `root` (an existing folder; a relative path is taken
  // against the current folder). The text says why it could not start.
  static std::expected<std::unique_ptr<FileWatcher>, std::string> start(
      const std::filesystem::path& root, std::shared_ptr<EventSink> events,
      FileWatcherOptions options = {});
  // Stops the thread and waits for it; a pending change is not reported.
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // The canonical folder watched.
  const std::filesystem::path& root() const { return root_; }
  // Blocks until the folders present at the start are watched; answers how
  // many watches are in place then.
  std::size_t wait_until_watching();

 private:
  FileWatcher(std::filesystem::path root, int inotify_fd, int stop_fd,
              std::shared_ptr<EventSink> events, FileWatcherOptions options);
  void run();
  // Watches `relative` and every folder below it; with `report`, counts the
  // files met as changes.
  void watch_tree(const std::string& relative, bool report);
  void handle_events(bool& relevant);
  void changed(std::string_view relative, bool& relevant);

  std::filesystem::path root_;
  int inotify_fd_;
  int stop_fd_;
  std::shared_ptr<EventSink> events_;
  FileWatcherOptions options_;
  std::map<int, std::string> folders_;  // watch descriptor -> root-relative folder
  bool refusal_logged_ = false;

  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::size_t ready_count_ = 0;

  std::thread thread_;
};

// The one watcher of the process: start replaces it, stop drops it.
class FileWatcherState {
 public:
  // Stops any running watcher, then starts one on `path`; a failure is
  // logged and leaves nothing running.
  void start(const std::filesystem::path& path, std::shared_ptr<EventSink> events,
             FileWatcherOptions options = {});
  void stop();
  // Stops the watcher when its folder lies inside `folder` or contains it
  // (whole components); answers whether it did.
  bool release_covering(const std::filesystem::path& folder);
  // The watched folder, when one is watched.
  std::optional<std::filesystem::path> watched() const;
  // wait_until_watching of the running watcher; 0 without one.
  std::size_t wait_until_watching();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<FileWatcher> watcher_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_FILE_WATCHER_H_
