/*
 * Runs a thread per watcher that waits in poll on an inotify descriptor and a stop eventfd. Events
 * become root-relative paths through folders_, pass the metadata filter and feed a debouncer whose
 * expiry emits the report. Only that thread touches folders_, so the map has no lock; the ready
 * fields have a mutex because callers wait on them. FileWatcherState guards the process's watcher
 * with another mutex.
 */
#include "desktop/workspace/file_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "desktop/workspace/change_debouncer.h"
#include "desktop/workspace/log_targets.h"
#include "workspace/server_path.h"

namespace quarvane::desktop {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR and IN_DONT_FOLLOW make the add fail if the folder was swapped for a file or a link
// after it was listed.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Matches the name at any depth, unlike is_reported_change, which drops only the root's metadata
// folder: a change to Sub/.quarvane itself counts, but the walk does not enter it.
bool is_unwatched_folder(std::string_view name) {
  return name == ".git" || name == ".quarvane";
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

}  // namespace

bool is_reported_change(std::string_view relative) {
  constexpr std::string_view kMetadata = ".quarvane";
  // The slash test spares names that only begin alike: in ".quarvaneignore" the character at index
  // 9 is 'i', so the change is reported. The empty path of an overflow passes too.
  return !(relative == kMetadata ||
           (relative.starts_with(kMetadata) && relative.size() > kMetadata.size() &&
            relative[kMetadata.size()] == '/'));
}

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::start(
    const fs::path& root, std::shared_ptr<EventSink> events, FileWatcherOptions options) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  char* resolved = ec ? nullptr : ::realpath(absolute.c_str(), nullptr);
  if (resolved == nullptr)
    return std::unexpected(std::string(std::strerror(errno)));
  fs::path canonical(resolved);
  std::free(resolved);
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected("not a folder: " + canonical.string());
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0)
    return std::unexpected(std::string(std::strerror(errno)));
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const std::string reason = std::strerror(errno);
    ::close(inotify_fd);
    return std::unexpected(reason);
  }
  std::unique_ptr<FileWatcher> watcher(new FileWatcher(std::move(canonical), inotify_fd, stop_fd,
                                                       std::move(events), std::move(options)));
  // Started only once the object is built, since run uses its fields at once; the destructor's
  // join keeps the raw pointer valid.
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

FileWatcher::FileWatcher(fs::path root, int inotify_fd, int stop_fd,
                         std::shared_ptr<EventSink> events, FileWatcherOptions options)
    : root_(std::move(root)),
      inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      events_(std::move(events)),
      options_(std::move(options)) {}

FileWatcher::~FileWatcher() {
  // The order matters: the write wakes poll, join waits for the loop to leave, and only then are
  // the descriptors closed, so the thread never polls a closed or reused one.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable())
    thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

std::size_t FileWatcher::wait_until_watching() {
  std::unique_lock lock(ready_mu_);
  ready_cv_.wait(lock, [this] { return ready_; });
  return ready_count_;
}

void FileWatcher::changed(std::string_view relative, bool& relevant) {
  if (!is_reported_change(relative))
    return;
  relevant = true;
  if (options_.on_change)
    options_.on_change(relative);
}

void FileWatcher::watch_tree(const std::string& relative, bool report) {
  // The caller reports the new folder itself afterwards, which marks the burst relevant, so this
  // flag can be dropped.
  bool relevant_ignored = false;
  std::vector<std::string> pending = {relative};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const fs::path path = folder.empty() ? root_ : root_ / folder;
    // Watch first, list second: a file created in between shows up in the listing, as an event or
    // as both, but is not missed. For a folder already watched, such as a renamed one, inotify
    // returns the same descriptor, and the assignment below replaces its old path.
    const int wd = ::inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC && !refusal_logged_) {
        refusal_logged_ = true;
        log::warn(kWatcherLogTarget,
                  "File watcher: the system's limit of watches is reached; changes "
                  "below " +
                      path.string() + " and other new folders are not seen");
      }
      continue;
    }
    folders_[wd] = folder;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
      continue;
    while (const struct dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      unsigned char type = entry->d_type;
      // Some file systems leave the type unset. The stat does not follow links, so a link to a
      // folder counts as a file and is not walked.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      const std::string child = joined(folder, name);
      if (type == DT_DIR) {
        if (!is_unwatched_folder(name))
          pending.push_back(child);
      } else if (report) {
        changed(child, relevant_ignored);
      }
    }
    ::closedir(dir);
  }
}

void FileWatcher::handle_events(bool& relevant) {
  alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
    if (n <= 0)
      return;  // drained (EAGAIN), or nothing more to read
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      // Tested before the lookup because an overflow event carries descriptor -1, which folders_
      // does not hold.
      if (event->mask & IN_Q_OVERFLOW) {
        // Changes were lost: whatever they were, the listing is stale.
        changed("", relevant);
        continue;
      }
      auto folder = folders_.find(event->wd);
      if (folder == folders_.end())
        continue;
      if (event->mask & IN_IGNORED) {
        folders_.erase(folder);
        continue;
      }
      // An event on the watched folder itself carries no name, so the folder's own path is used;
      // for the root that is "", the same text as for an overflow.
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
      const std::string path = name.empty() ? folder->second : joined(folder->second, name);
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
          !is_unwatched_folder(name)) {
        watch_tree(path, true);
      }
      changed(path, relevant);
    }
  }
}

void FileWatcher::run() {
  watch_tree("", false);
  {
    // The count is taken here because folders_ belongs to this thread and may change as soon as
    // events are handled.
    std::scoped_lock lock(ready_mu_);
    ready_ = true;
    ready_count_ = folders_.size();
  }
  ready_cv_.notify_all();

  ChangeDebouncer debouncer(options_.quiet);
  for (;;) {
    int timeout = -1;
    if (auto deadline = debouncer.deadline()) {
      // Rounding up keeps poll from waking just short of the deadline and spinning on a zero
      // timeout: 0.4 ms left gives 1. The clamp keeps a passed deadline from turning negative,
      // which poll would take as no limit.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - ChangeDebouncer::Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    std::array<struct pollfd, 2> fds = {{{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR)
      break;
    if (fds[1].revents != 0)
      break;
    if (fds[0].revents != 0) {
      bool relevant = false;
      handle_events(relevant);
      debouncer.notified(ChangeDebouncer::Clock::now(), relevant);
    }
    if (debouncer.expire(ChangeDebouncer::Clock::now()) && events_)
      (void)emit_fs_changed(*events_);
  }
  log::info(kWatcherLogTarget, "File watcher thread exiting");
}

void FileWatcherState::start(const fs::path& path, std::shared_ptr<EventSink> events,
                             FileWatcherOptions options) {
  std::scoped_lock lock(mu_);
  // mu_ stays held while the old thread is joined, so on_change and the event sink must not call
  // back into this object from the watcher's thread.
  watcher_.reset();
  auto started = FileWatcher::start(path, std::move(events), std::move(options));
  if (!started) {
    log::warn(kWatcherLogTarget,
              "Failed to watch directory " + path.string() + ": " + started.error());
    return;
  }
  log::info(kWatcherLogTarget, "File watcher started on " + path.string());
  watcher_ = std::move(*started);
}

void FileWatcherState::stop() {
  std::scoped_lock lock(mu_);
  if (watcher_)
    log::info(kWatcherLogTarget, "File watcher stopped");
  watcher_.reset();
}

bool FileWatcherState::release_covering(const fs::path& folder) {
  std::scoped_lock lock(mu_);
  if (!watcher_)
    return false;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec)
    canonical = folder;
  const fs::path& root = watcher_->root();
  // Both directions count: with /p/w watched, deleting /p or /p/w/Content releases the watcher,
  // while deleting /p/w2 does not.
  if (!workspace::is_within_folder(root, canonical) &&
      !workspace::is_within_folder(canonical, root))
    return false;
  watcher_.reset();
  log::info(kWatcherLogTarget, "File watcher released for delete of " + folder.string());
  return true;
}

std::optional<fs::path> FileWatcherState::watched() const {
  std::scoped_lock lock(mu_);
  if (!watcher_)
    return std::nullopt;
  return watcher_->root();
}

std::size_t FileWatcherState::wait_until_watching() {
  std::shared_ptr<FileWatcher> watcher;
  {
    // The copy keeps the watcher alive while the wait runs without mu_, so a long first walk does
    // not block stop.
    std::scoped_lock lock(mu_);
    watcher = watcher_;
  }
  return watcher ? watcher->wait_until_watching() : 0;
}

}  // namespace quarvane::desktop
