/*
 * Takes the download base from a build-time macro and leaves the other settings at their in-class
 * defaults.
 */
#include "desktop/plugin_updater/plugin_settings.h"

#ifndef QUARVANE_PLUGIN_DOWNLOAD_BASE
#error "QUARVANE_PLUGIN_DOWNLOAD_BASE must be set by the build"
#endif

namespace quarvane::desktop {

PluginUpdaterSettings PluginUpdaterSettings::built_in() {
  PluginUpdaterSettings settings;
  settings.download_base = QUARVANE_PLUGIN_DOWNLOAD_BASE;
  return settings;
}

}  // namespace quarvane::desktop
