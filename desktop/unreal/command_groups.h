// The three groups of Unreal commands, each registered by its own file.
#ifndef QUARVANE_DESKTOP_UNREAL_COMMAND_GROUPS_H_
#define QUARVANE_DESKTOP_UNREAL_COMMAND_GROUPS_H_

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/unreal/unreal_commands.h"

namespace quarvane::desktop {

// detect_unreal_project, set_unreal_engine_path
void register_project_commands(CommandTable& table, const UnrealServices& services);
// open_project_folder, launch_unreal_editor, is_unreal_editor_running,
// diff_uasset_in_unreal, unreal_needs_compile
void register_editor_commands(CommandTable& table, const UnrealServices& services);
// generate_project_files, compile_project, package_game, cancel_build
void register_tool_commands(CommandTable& table, const UnrealServices& services);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_COMMAND_GROUPS_H_
