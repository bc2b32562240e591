// FramePipeline: the frames of one file's chunks made on the worker pool in
// chunk order, at most `ahead` chunks beyond the last one the sender has
// finished with, while the sender takes them one by one. The sender never
// waits for a whole file or window: it waits for the one frame it sends
// next, and makes that frame itself when no pool thread has started it.
#ifndef QUARVANE_CLI_COMMANDS_FRAME_PIPELINE_H_
#define QUARVANE_CLI_COMMANDS_FRAME_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "cli/cli_error.h"
#include "common/worker_pool.h"

namespace quarvane::cli {

// A made frame, or why it could not be made.
using MadeFrame = CliResult<std::span<const std::uint8_t>>;

class FramePipeline {
 public:
  // make(i) makes chunk i's frame; it may run on up to `helpers` pool
  // threads and the sender's, for several chunks at once, and must not
  // throw. The frame it gives must stay valid until finished(i).
  FramePipeline(common::WorkerPool& pool, std::size_t count, std::size_t ahead, std::size_t helpers,
                std::function<MadeFrame(std::size_t)> make);
  // Waits for the frames being made; starts no more.
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // Chunk i's frame. REQUIRES: i < count, taken in order, each once.
  MadeFrame take(std::size_t i);
  // The sender is done with chunk i's frame: chunk i + ahead may be made.
  void finished(std::size_t i);

 private:
  void start_helpers(std::unique_lock<std::mutex>& lock);
  void help();
  // Claims the next chunk when one may be made. REQUIRES: mu_ held.
  std::optional<std::size_t> claim();
  void make_one(std::size_t i, std::unique_lock<std::mutex>& lock);

  common::WorkerPool& pool_;
  const std::size_t count_;
  const std::size_t ahead_;
  const std::size_t max_helpers_;
  const std::function<MadeFrame(std::size_t)> make_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the first chunk not yet claimed; guarded by mu_
  std::size_t limit_ = 0;    // chunks below this may be claimed; guarded by mu_
  std::size_t helpers_ = 0;  // pool tasks posted and not yet gone; guarded by mu_
  std::size_t in_hand_ = 0;  // claims being made right now; guarded by mu_
  std::vector<std::optional<MadeFrame>> made_;  // by i % ahead; guarded by mu_
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_FRAME_PIPELINE_H_
