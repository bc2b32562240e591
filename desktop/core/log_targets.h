// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kIpcLogTarget = "quarvane_desktop::ipc";
inline constexpr std::string_view kFilesLogTarget = "quarvane_desktop::commands::files";
inline constexpr std::string_view kAuthLogTarget = "quarvane_desktop::commands::auth";
inline constexpr std::string_view kAccountsLogTarget = "quarvane_desktop::commands::accounts";
inline constexpr std::string_view kHelpersLogTarget = "quarvane_desktop::commands::helpers";

}  // namespace quarvane::desktop
