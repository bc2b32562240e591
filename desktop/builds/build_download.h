// Downloading a published build into a folder the user chose, file by file
// against its manifest, skipping files already present with the right size
// and hash, so a download that failed or was cancelled continues where it
// stopped; and the configurations packaged in the workspace.
#ifndef QUARVANE_DESKTOP_BUILDS_BUILD_DOWNLOAD_H_
#define QUARVANE_DESKTOP_BUILDS_BUILD_DOWNLOAD_H_

#include "desktop/builds/builds_services.h"
#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

// download_build, list_packaged_configs
void register_build_download_commands(CommandTable& table, const BuildsServices& services);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BUILD_DOWNLOAD_H_
