// OpenTabsState: the workspaces open as tabs, the one that has the focus and
// the active account, as the tab commands answer the web interface.
#ifndef QUARVANE_DESKTOP_CORE_OPEN_TABS_STATE_H_
#define QUARVANE_DESKTOP_CORE_OPEN_TABS_STATE_H_

#include <optional>
#include <string>
#include <vector>

#include "desktop/core/app_config.h"
#include "json/record.h"

namespace quarvane::desktop {

struct OpenTabsState {
  std::vector<Repository> tabs;
  std::optional<std::string> active_tab_id;   // a workspace id
  std::optional<std::string> active_account;  // an account key

  bool operator==(const OpenTabsState&) const = default;
};

// The three keys in this order, each tab in the Repository form, an absent
// value as null: {"tabs":[],"active_tab_id":null,"active_account":null}.
QUARVANE_JSON_RECORD(OpenTabsState, QUARVANE_JSON_FIELD(tabs), QUARVANE_JSON_FIELD(active_tab_id),
                     QUARVANE_JSON_FIELD(active_account));

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_OPEN_TABS_STATE_H_
