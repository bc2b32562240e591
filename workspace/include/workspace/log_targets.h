// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::workspace {

inline constexpr std::string_view kDismissedLogTarget = "quarvane::dismissed";
inline constexpr std::string_view kCheckoutsLogTarget = "quarvane::checkouts";
inline constexpr std::string_view kSnapshotsLogTarget = "quarvane::snapshots";
inline constexpr std::string_view kWorkspaceLogTarget = "quarvane::workspace";

}  // namespace quarvane::workspace
