/*
 * Keeps launched children answerable by their process descriptors. A tracked child is reaped when
 * somebody asks about it through entry_running; an untracked one is reaped by reap_when_done as
 * soon as it ends.
 */
#include "desktop/unreal/editor_processes.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>

namespace quarvane::desktop {

namespace {

// Remembers the end, because a reaped child cannot be waited for a second time.
class TrackedChild final : public TrackedProcess {
 public:
  explicit TrackedChild(ChildProcess child) : child_(std::move(child)) {}

  std::expected<bool, std::string> has_exited() override {
    if (ended_)
      return true;
    auto reaped = try_reap(child_.pidfd.get());
    if (!reaped)
      return std::unexpected(reaped.error());
    ended_ = reaped->has_value();
    return ended_;
  }
  std::int64_t process_id() const override { return child_.pid; }

 private:
  ChildProcess child_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<TrackedProcess> track_child(ChildProcess child) {
  return std::make_unique<TrackedChild>(std::move(child));
}

bool entry_running(EditorProcesses& editors, const std::string& key) {
  auto it = editors.by_workspace.find(key);
  if (it == editors.by_workspace.end())
    return false;
  std::expected<bool, std::string> ended = it->second->has_exited();
  if (ended && !*ended)
    return true;
  // Reached when the child has ended or the query failed; either way the workspace may launch
  // again.
  editors.by_workspace.erase(it);
  return false;
}

bool editor_running_for(EditorProcesses& editors, const std::string& key) {
  std::lock_guard lock(editors.mu);
  if (editors.poisoned)
    return false;
  PoisonOnUnwind guard(editors);
  return entry_running(editors, key);
}

void reap_when_done(asio::any_io_executor executor, ChildProcess child) {
  // The descriptor passes to the waiter, and the handler's copy of the pointer keeps it open until
  // the wait completes.
  auto waiter = std::make_shared<asio::posix::stream_descriptor>(executor, child.pidfd.release());
  waiter->async_wait(
      asio::posix::stream_descriptor::wait_read,
      [waiter](boost::system::error_code) { (void)try_reap(waiter->native_handle()); });
}

}  // namespace quarvane::desktop
