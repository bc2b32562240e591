// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kTrustLogTarget = "quarvane_desktop::commands::trust";
inline constexpr std::string_view kStateLogTarget = "quarvane_desktop::state";

}  // namespace quarvane::desktop
