// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kStateLogTarget = "quarvane_desktop::state";
inline constexpr std::string_view kIpcLogTarget = "quarvane_desktop::ipc";
inline constexpr std::string_view kFilesLogTarget = "quarvane_desktop::commands::files";

}  // namespace quarvane::desktop
