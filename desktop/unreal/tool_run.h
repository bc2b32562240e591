// One run of an engine tool (project files, compile, package): the tool is
// started in a process group of its own, every line it prints goes out as a
// "ue-build-output" event, and the run ends with one final event ("exit" or
// "cancelled" with the exit code) and the exit code as its result.
//
// Runs may overlap; each counts itself in `build_running` while it lasts and
// listens to `build_cancel` from its start, so one cancel stops every run in
// progress and a cancel given while none runs is forgotten.
#ifndef QUARVANE_DESKTOP_UNREAL_TOOL_RUN_H_
#define QUARVANE_DESKTOP_UNREAL_TOOL_RUN_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/app_state.h"
#include "desktop/core/asio.h"
#include "desktop/core/async_sync.h"
#include "desktop/core/events.h"
#include "desktop/net/command_error.h"
#include "desktop/unreal/log_targets.h"

namespace quarvane::desktop {

// The count of runs in progress and the cancel generation they listen to.
struct BuildRunHandles {
  SharedCell running;
  std::shared_ptr<CancelGeneration> cancel;
};

struct ToolRunOptions {
  // How long the tool's pipes may stay empty but open once it has ended
  // before a descendant that left the process group and kept them is given
  // up on; output still arriving is read whatever the time.
  std::chrono::milliseconds drain_limit{5000};
};

// The exit code (128 + the signal for a killed tool; not an error when
// non-zero or cancelled), or FILE_ERROR "Script not found: {}", INTERNAL_ERROR
// "Failed to start process: {}" or "Process error: {}".
asio::awaitable<CommandResult<std::int32_t>> run_ue_process(std::shared_ptr<EventSink> events,
                                                            std::filesystem::path batch_file,
                                                            std::vector<std::string> args,
                                                            std::filesystem::path working_folder,
                                                            std::optional<BuildRunHandles> handles,
                                                            ToolRunOptions options = {});

// One "stderr" line of the run's own.
void emit_ue_stderr_line(EventSink& events, std::string_view text);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_TOOL_RUN_H_
