// The log targets of this component's records, each named once: the texts
// are what a log filter names, so they stay as they are.
#pragma once

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kUploadStateLogTarget = "quarvane_desktop::upload_state";
inline constexpr std::string_view kAdaptiveLogTarget = "quarvane_desktop::adaptive";
inline constexpr std::string_view kUploaderLogTarget = "quarvane_desktop::uploader";

}  // namespace quarvane::desktop
