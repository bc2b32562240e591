// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::cli {

inline constexpr std::string_view kSyncLogTarget = "quarvane::commands::sync";
inline constexpr std::string_view kCheckinLogTarget = "quarvane::commands::checkin";

}  // namespace quarvane::cli
