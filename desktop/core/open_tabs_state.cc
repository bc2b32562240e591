/*
 * Builds the JSON tree of an OpenTabsState, with the tabs in list order and absent ids as null.
 */
#include "desktop/core/open_tabs_state.h"

namespace quarvane::desktop {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const OpenTabsState& state) {
  nlohmann::ordered_json tabs = nlohmann::ordered_json::array();
  for (const Repository& tab : state.tabs)
    tabs.push_back(to_json(tab));
  // An ordered object keeps insertion order, so these assignments fix the key order of the answer.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["tabs"] = std::move(tabs);
  out["active_tab_id"] = optional_text(state.active_tab_id);
  out["active_account"] = optional_text(state.active_account);
  return out;
}

}  // namespace quarvane::desktop
