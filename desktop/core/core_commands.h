// The commands whose whole work lies in the shared state: the cancel
// requests of the long-running commands. Each stores true into its flag
// through the state and answers null at once; the running command notices
// at its next poll. They never fail.
#ifndef QUARVANE_DESKTOP_CORE_CORE_COMMANDS_H_
#define QUARVANE_DESKTOP_CORE_CORE_COMMANDS_H_

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

// cancel_upload, cancel_download, cancel_publish_build, cancel_download_build.
void register_core_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_CORE_COMMANDS_H_
