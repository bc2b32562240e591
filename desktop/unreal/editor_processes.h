// The editors this program launched, one per workspace, and the question
// the editor-binaries install asks before it replaces files: does the
// workspace's editor still run? Editors started elsewhere are not seen.
#ifndef QUARVANE_DESKTOP_UNREAL_EDITOR_PROCESSES_H_
#define QUARVANE_DESKTOP_UNREAL_EDITOR_PROCESSES_H_

#include <memory>
#include <string>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/unreal/child_process.h"

namespace quarvane::desktop {

// A launched child held by its process descriptor.
std::unique_ptr<TrackedProcess> track_child(ChildProcess child);

// Whether the entry of `key` still runs; an ended entry (or one that cannot
// be asked) is removed. Must be called with `editors.mu` held.
bool entry_running(EditorProcesses& editors, const std::string& key);

// The same, taking the lock; false when the map is poisoned.
bool editor_running_for(EditorProcesses& editors, const std::string& key);

// Reaps a child nobody tracks once it ends, so none is left a zombie.
void reap_when_done(asio::any_io_executor executor, ChildProcess child);

// Marks the map poisoned when its holder leaves by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(EditorProcesses& editors)
      : editors_(editors), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_)
      editors_.poisoned = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  EditorProcesses& editors_;
  int exceptions_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_EDITOR_PROCESSES_H_
