/*
 * Fills the desktop's command table by passing the same table and services to four registration
 * functions, one each for publishing and downloading builds and for publishing and installing
 * editor binaries.
 */
#include "desktop/builds/builds_commands.h"

#include "desktop/builds/binaries_install.h"
#include "desktop/builds/binaries_publish.h"
#include "desktop/builds/build_download.h"
#include "desktop/builds/build_publish.h"

namespace quarvane::desktop {

void register_builds_commands(CommandTable& table, const BuildsServices& services) {
  register_build_publish_commands(table, services);
  register_binaries_publish_commands(table, services);
  register_build_download_commands(table, services);
  register_binaries_install_commands(table, services);
}

}  // namespace quarvane::desktop
