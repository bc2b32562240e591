// The Unreal Engine commands of the desktop client: finding the project and
// its engine, the editor and the project folder, the asset diff and the
// compile check, and the engine tool runs with their cancel.
#ifndef QUARVANE_DESKTOP_UNREAL_UNREAL_COMMANDS_H_
#define QUARVANE_DESKTOP_UNREAL_UNREAL_COMMANDS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/unreal/engine_registry.h"

namespace quarvane::desktop {

// What the commands take from the system, so tests can stand in for it.
struct UnrealServices {
  std::shared_ptr<const EngineRegistry> registry;
  // The environment: PROGRAMDATA (the launcher's list), PATH (the folder opener).
  std::function<std::optional<std::string>(const char*)> getenv;
  // See ToolRunOptions.
  std::chrono::milliseconds drain_limit{5000};

  static UnrealServices system();
};

void register_unreal_commands(CommandTable& table,
                              UnrealServices services = UnrealServices::system());

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_UNREAL_COMMANDS_H_
