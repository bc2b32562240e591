// The desktop's build and editor-binaries commands: publishing and
// downloading packaged builds, the packaged configurations, publishing and
// installing precompiled editor binaries.
#ifndef QUARVANE_DESKTOP_BUILDS_BUILDS_COMMANDS_H_
#define QUARVANE_DESKTOP_BUILDS_BUILDS_COMMANDS_H_

#include "desktop/builds/builds_services.h"
#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

void register_builds_commands(CommandTable& table,
                              const BuildsServices& services = BuildsServices::system());

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BUILDS_COMMANDS_H_
