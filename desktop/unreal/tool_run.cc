#include "desktop/unreal/tool_run.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.h"
#include "desktop/unreal/child_process.h"
#include "desktop/unreal/output_lines.h"
#include "desktop/unreal/unreal_project.h"

namespace quarvane::desktop {

namespace {

// Which of several things happened first; the later ones are ignored.
class FirstOf {
 public:
  struct Outcome {
    int which = 0;
    boost::system::error_code error;
  };

  void fire(int which, boost::system::error_code error = {}) {
    detail::Wakeup wake;
    {
      std::lock_guard lock(mu_);
      if (outcome_)
        return;
      outcome_ = Outcome{which, error};
      wake = std::move(wake_);
    }
    if (wake)
      wake();
  }

  asio::awaitable<Outcome> wait() {
    co_await detail::suspend_until_woken([this](detail::Wakeup wake) {
      {
        std::lock_guard lock(mu_);
        if (!outcome_) {
          wake_ = std::move(wake);
          return;
        }
      }
      wake();
    });
    std::lock_guard lock(mu_);
    co_return *outcome_;
  }

 private:
  std::mutex mu_;
  std::optional<Outcome> outcome_;
  detail::Wakeup wake_;
};

// The run's two pipe readers: who is still reading, and who waits for them.
class Readers {
 public:
  explicit Readers(int count) : remaining_(count) {}

  void one_done() {
    std::vector<detail::Wakeup> woken;
    {
      std::lock_guard lock(mu_);
      if (--remaining_ > 0)
        return;
      woken.swap(all_done_);
    }
    detail::wake_all(woken);
  }

  // Calls `wake` once both have ended (at once when they have).
  void on_all_done(detail::Wakeup wake) {
    {
      std::lock_guard lock(mu_);
      if (remaining_ > 0) {
        all_done_.push_back(std::move(wake));
        return;
      }
    }
    wake();
  }

 private:
  std::mutex mu_;
  int remaining_;
  std::vector<detail::Wakeup> all_done_;
};

enum Event { kExited = 1, kCancelled, kDrained, kDrainTimeUp };

// Bytes written to a pipe and not yet read (none when it cannot be told).
bool holds_unread_bytes(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

// Waits for both readers to end once the tool has: true when they did. What
// the tool wrote before it ended is read however long a busy machine takes;
// only pipes found empty when the limit runs out mean a descendant that
// escaped the process group holds them open, and then the run gives up.
asio::awaitable<bool> readers_drained(std::shared_ptr<Readers> readers, std::array<int, 2> pipes,
                                      std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto first = std::make_shared<FirstOf>();
    readers->on_all_done([first] { first->fire(kDrained); });
    asio::steady_timer time_up(executor, limit);
    time_up.async_wait([first](boost::system::error_code ec) {
      if (!ec)
        first->fire(kDrainTimeUp);
    });
    bool drained = (co_await first->wait()).which == kDrained;
    time_up.cancel();
    if (drained)
      co_return true;
    if (std::ranges::none_of(pipes, holds_unread_bytes))
      co_return false;
    log::debug(kUnrealLogTarget,
               "build output still arriving after the process exited; reading on");
  }
}

// Takes the run out of the count on every path after its start.
struct CountedRun {
  SharedCell running;
  ~CountedRun() {
    if (running)
      running->fetch_sub(1);
  }
};

}  // namespace

void emit_ue_stderr_line(EventSink& events, std::string_view text) {
  (void)emit_ue_build_output(events, {"stderr", std::string(text)});
}

asio::awaitable<CommandResult<std::int32_t>> run_ue_process(std::shared_ptr<EventSink> events,
                                                            std::filesystem::path batch_file,
                                                            std::vector<std::string> args,
                                                            std::filesystem::path working_folder,
                                                            std::optional<BuildRunHandles> handles,
                                                            ToolRunOptions options) {
  struct stat st;
  if (::stat(batch_file.c_str(), &st) != 0) {
    co_return std::unexpected(
        CommandError::file_error("Script not found: " + path_text(batch_file)));
  }

  std::uint64_t seen_generation = 0;
  CountedRun counted;
  if (handles) {
    seen_generation = handles->cancel->current();
    handles->running->fetch_add(1);
    counted.running = handles->running;
  }

  auto child = spawn_child({.program = batch_file,
                            .args = std::move(args),
                            .working_folder = working_folder,
                            .capture_output = true});
  if (!child)
    co_return std::unexpected(
        CommandError::internal_error("Failed to start process: " + child.error()));

  auto executor = co_await asio::this_coro::executor;
  // Each pipe is read on a strand of its own: the two go on in parallel, and
  // closing one later runs where its reader runs.
  auto out_strand = asio::make_strand(executor);
  auto err_strand = asio::make_strand(executor);
  auto readers = std::make_shared<Readers>(2);
  auto out = std::make_shared<PipeDescriptor>(out_strand, child->stdout_pipe.release());
  auto err = std::make_shared<PipeDescriptor>(err_strand, child->stderr_pipe.release());
  const std::array<int, 2> pipe_fds{out->native_handle(), err->native_handle()};
  asio::co_spawn(out_strand, forward_output_lines(events, out, "stdout"),
                 [readers](std::exception_ptr) { readers->one_done(); });
  asio::co_spawn(err_strand, forward_output_lines(events, err, "stderr"),
                 [readers](std::exception_ptr) { readers->one_done(); });

  PipeDescriptor process(executor, child->pidfd.release());
  auto first = std::make_shared<FirstOf>();
  process.async_wait(PipeDescriptor::wait_read,
                     [first](boost::system::error_code ec) { first->fire(kExited, ec); });
  CancelGeneration::ListenerId listener = 0;
  if (handles) {
    listener = handles->cancel->on_change(seen_generation, [first] { first->fire(kCancelled); });
  }
  FirstOf::Outcome outcome = co_await first->wait();
  if (handles)
    handles->cancel->forget(listener);

  bool cancelled = outcome.which == kCancelled;
  boost::system::error_code wait_error = outcome.error;
  if (cancelled) {
    emit_ue_stderr_line(*events, "--- Cancelling build... ---");
    auto killed = kill_process_tree(child->pid);
    if (!killed) {
      log::warn(kUnrealLogTarget, "taskkill of build tree " + std::to_string(child->pid) +
                                      " failed: " + killed.error());
      emit_ue_stderr_line(*events, "--- Could not stop build process: " + killed.error() + " ---");
    }
    process.cancel();
    co_await process.async_wait(PipeDescriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, wait_error));
  }
  std::expected<std::optional<int>, std::string> reaped =
      wait_error ? std::unexpected(wait_error.message()) : try_reap(process.native_handle());
  if (reaped && !reaped->has_value())
    reaped =
        std::unexpected(std::string("the process descriptor was ready before the process ended"));
  if (!reaped)
    co_return std::unexpected(CommandError::internal_error("Process error: " + reaped.error()));
  std::int32_t code = **reaped;

  if (!co_await readers_drained(readers, pipe_fds, options.drain_limit)) {
    log::warn(kUnrealLogTarget,
              "build output readers still open after the process exited; a descendant escaped "
              "the process group and kept the pipe");
    for (auto [pipe, strand] : {std::pair{out, out_strand}, std::pair{err, err_strand}}) {
      asio::post(strand, [pipe] {
        boost::system::error_code ignored;
        pipe->close(ignored);
      });
    }
    // Closing ends both readers at once; waiting for that keeps their last
    // lines before the final event.
    auto closed = std::make_shared<FirstOf>();
    readers->on_all_done([closed] { closed->fire(kDrained); });
    co_await closed->wait();
  }

  counted.running.reset();
  if (handles)
    handles->running->fetch_sub(1);
  (void)emit_ue_build_output(*events, {cancelled ? "cancelled" : "exit", std::to_string(code)});
  co_return code;
}

}  // namespace quarvane::desktop
