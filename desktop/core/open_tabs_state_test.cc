/*
 * Pins the exact JSON text that encoding an OpenTabsState gives, comparing whole strings so that a
 * renamed, reordered or dropped key fails the test. One state is empty and the other holds two
 * tabs, which shows both forms of each nullable field.
 */
#include "desktop/core/open_tabs_state.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarvane::desktop {
namespace {

TEST(OpenTabsStateTest, EveryKeyInOrderAbsentAsNull) {
  EXPECT_EQ(json::encode_json(OpenTabsState{}),
            R"({"tabs":[],"active_tab_id":null,"active_account":null})");

  Repository tab{.workspace_id = "ws-1",
                 .account_key = "vault_9443|ana",
                 .workspace_name = "Game",
                 .id = "7",
                 .name = "game",
                 .server_url = "https://vault:9443",
                 .local_path = "/work/game",
                 .last_synced = common::parse_rfc3339("2025-03-01T10:00:00Z").value(),
                 .last_synced_revision = -1};
  // Copied from the first tab so that only the two fields changed below differ in the output. The
  // cleared last_synced must come out as null with its key still present, while
  // last_synced_revision stays a plain -1.
  Repository never_synced = tab;
  never_synced.workspace_id = "ws-2";
  never_synced.last_synced.reset();
  OpenTabsState state{{tab, never_synced}, "ws-2", "vault_9443|ana"};
  EXPECT_EQ(json::encode_json(state),
            R"({"tabs":[{"workspace_id":"ws-1","account_key":"vault_9443|ana",)"
            R"("workspace_name":"Game","id":"7","name":"game","server_url":"https://vault:9443",)"
            R"("local_path":"/work/game","last_synced":"2025-03-01T10:00:00Z",)"
            R"("last_synced_revision":-1},{"workspace_id":"ws-2","account_key":"vault_9443|ana",)"
            R"("workspace_name":"Game","id":"7","name":"game","server_url":"https://vault:9443",)"
            R"("local_path":"/work/game","last_synced":null,"last_synced_revision":-1}],)"
            R"("active_tab_id":"ws-2","active_account":"vault_9443|ana"})");
}

}  // namespace
}  // namespace quarvane::desktop
