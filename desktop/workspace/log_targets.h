// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kReposLogTarget = "quarvane_desktop::commands::repos";
inline constexpr std::string_view kChangelistsLogTarget = "quarvane_desktop::commands::changelists";
inline constexpr std::string_view kWatcherLogTarget = "quarvane_desktop::watcher";

}  // namespace quarvane::desktop
