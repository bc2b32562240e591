// The desktop program's own version: what the updater compares against, what
// the window layer reports, and what the loopback endpoint's manifest tells
// the editor plugin.
#ifndef QUARVANE_DESKTOP_CORE_APP_VERSION_H_
#define QUARVANE_DESKTOP_CORE_APP_VERSION_H_

#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kAppVersion = "1.6.86";

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_APP_VERSION_H_
