/*
 * Pins the access list from two sides: the table's size, order and split over plugins, and the
 * answers of check_access for chosen names and origins. A grant added or removed on purpose must
 * therefore be matched in the total and in the per-plugin counts.
 */
#include "desktop/shell/access_list.h"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

// The one origin the tests expect to be granted anything; the refusal cases change one of its two
// fields at a time.
const CallOrigin kMain{"main", true};

TEST(AccessListTest, HoldsTheHundredCommandsOfThirteenPlugins) {
  auto names = allowed_framework_commands();
  EXPECT_EQ(names.size(), 100u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::map<std::string, int> per_plugin;
  for (std::string_view n : names) {
    ASSERT_TRUE(n.starts_with("plugin:")) << n;
    // Cuts out the text between the 7 characters of "plugin:" and the bar: in "plugin:app|version"
    // the bar is at 10, so 3 characters, "app", are counted.
    per_plugin[std::string(n.substr(7, n.find('|') - 7))]++;
  }
  // The thirteen counts add up to the 100 checked above.
  const std::map<std::string, int> expected = {
      {"app", 7},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26}, {"dialog", 5},
      {"process", 2},   {"shell", 1}, {"updater", 4}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(AccessListTest, AllowsListedCommandsFromMainOnly) {
  for (const char* name :
       {"plugin:window|title", "plugin:app|version", "plugin:dialog|open", "plugin:dialog|ask",
        "plugin:event|listen", "plugin:updater|check", "plugin:process|restart",
        "plugin:shell|open", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(check_access(name, kMain)) << name;
    // Label and content are tested separately, so passing one condition cannot stand in for the
    // other.
    EXPECT_FALSE(check_access(name, CallOrigin{"other", true})) << name;
    EXPECT_FALSE(check_access(name, CallOrigin{"main", false})) << name;
  }
}

TEST(AccessListTest, RefusesTheRestWithTheRefusalText) {
  EXPECT_EQ(check_access("plugin:window|set_title", kMain).error(),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(check_access("plugin:fs|read_text_file", kMain).error(),
            "Command plugin:fs|read_text_file not allowed by ACL");
  // The last two names differ from a granted one only by a capital letter and a trailing space,
  // which holds the match to exact text.
  for (const char* name :
       {"plugin:shell|execute", "plugin:shell|spawn", "plugin:app|app_hide", "plugin:window|close",
        "plugin:webview|set_webview_size", "plugin:Window|title", "plugin:window|title "}) {
    EXPECT_FALSE(check_access(name, kMain)) << name;
  }
}

TEST(AccessListTest, OnlyPluginNamesAreFrameworkCommands) {
  EXPECT_TRUE(is_framework_command("plugin:app|version"));
  EXPECT_FALSE(is_framework_command("get_board"));
  EXPECT_FALSE(is_framework_command("Plugin:app|version"));
}

}  // namespace
}  // namespace quarvane::desktop
