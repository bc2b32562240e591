/*
 * Sets or clears the read-only attribute on a list of workspace files. The three public passes
 * differ only in the direction and in the name put into log messages; they share one runner, which
 * hands out paths to worker threads and returns when all are done.
 */
#include "desktop/workspace/readonly_passes.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/file_attributes.h"
#include "common/log.h"
#include "desktop/core/log_targets.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {
namespace {

// Below this many files a pass runs on the calling thread: starting threads
// would cost more than it saves.
constexpr std::size_t kFilesPerWorker = 256;

void set_one(const std::filesystem::path& root, const std::string& path, bool readonly,
             std::string_view pass) {
  auto target = workspace::safe_join(root, path);
  if (!target) {
    log::warn(kFilesLogTarget, std::string(pass) + " chmod: rejecting unsafe path '" + path +
                                   "': " + target.error().text());
    return;
  }
  // Tests whether the attribute could be read, not its value: a file already in the wanted state
  // still goes on to set_readonly.
  if (!common::is_readonly(*target))
    return;  // gone, or its attributes cannot be read
  if (auto done = common::set_readonly(*target, readonly); !done) {
    log::warn(kFilesLogTarget, std::string(pass) + " chmod: failed for " + target->string() + ": " +
                                   done.error().detail());
  }
}

void run_pass(const std::filesystem::path& root, std::span<const std::string> paths, bool readonly,
              std::string_view pass) {
  // One more worker per 256 files, up to the hardware's thread count: 255 files give 1, 600 give
  // at most 3. hardware_concurrency may return 0, hence the floor of 1.
  const std::size_t workers = std::min<std::size_t>(
      std::max(1u, std::thread::hardware_concurrency()), paths.size() / kFilesPerWorker + 1);
  // Each increment hands an index to exactly one worker, so no file is handled twice.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++)
      set_one(root, paths[i], readonly, pass);
  };
  // Declared after next and work, which the threads use by reference, so it is destroyed first and
  // joins them while both still exist.
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < workers; ++i)
    threads.emplace_back(work);
  work();
}

}  // namespace

void revert_set_readonly(const std::filesystem::path& root, std::span<const std::string> paths) {
  run_pass(root, paths, true, "revert");
}

void post_commit_set_readonly(const std::filesystem::path& root,
                              std::span<const std::string> paths) {
  run_pass(root, paths, true, "post-commit");
}

void checkout_clear_readonly(const std::filesystem::path& root,
                             std::span<const std::string> paths) {
  run_pass(root, paths, false, "checkout");
}

}  // namespace quarvane::desktop
