/*
 * Supplies the default services from the process environment and passes one set of them to the
 * three command groups, so they share one registry.
 */
#include "desktop/unreal/unreal_commands.h"

#include <cstdlib>

#include "desktop/unreal/command_groups.h"

namespace quarvane::desktop {

UnrealServices UnrealServices::system() {
  auto getenv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // The drain limit is not set here and keeps its five seconds.
  return {.registry = system_engine_registry(getenv), .getenv = getenv};
}

void register_unreal_commands(CommandTable& table, UnrealServices services) {
  register_project_commands(table, services);
  register_editor_commands(table, services);
  register_tool_commands(table, services);
}

}  // namespace quarvane::desktop
