/*
 * Pins the wording and codes of the errors that commands share, and the three possible answers
 * about a project's modules. Errors are compared as finished display text or JSON, so a changed
 * prefix, code or key order fails here.
 */
#include "desktop/core/command_helpers.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace quarvane::desktop {
namespace {

TEST(CommandHelpersTest, FixedMessages) {
  // A bare file name has an empty parent path, which is reported as an error rather than returned
  // as an empty directory.
  EXPECT_EQ(uproject_parent_dir("Game.uproject").error().display_text(),
            "File error: uproject has no parent directory");
  EXPECT_EQ(*uproject_parent_dir("/p/Game.uproject"), "/p");
}

TEST(CommandHelpersTest, MappersKeepTheUnderlyingText) {
  const std::pair<CommandError, const char*> cases[] = {
      {write_marker_error("x"),
       R"({"code":"FILE_ERROR","error":"File error: write binaries marker: x"})"},
      {create_diff_dir_error("x"),
       R"({"code":"FILE_ERROR","error":"File error: Failed to create Saved/Diff: x"})"},
      {launch_diff_error("x"),
       R"({"code":"INTERNAL_ERROR","error":"Internal error: Failed to launch Unreal diff: x"})"},
      {launch_editor_error("x"),
       R"({"code":"INTERNAL_ERROR","error":"Internal error: Failed to launch editor: x"})"},
  };
  for (const auto& [error, want] : cases)
    EXPECT_EQ(json::to_json(command_error_to_json(error)), want);
}

TEST(CommandHelpersTest, ModulesOfAProjectDocument) {
  // An optional equals false only when it holds false, so an empty array and a missing one cannot
  // pass for each other here.
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":[]})")), false);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":[{"Name":"G"}]})")), true);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":{}})")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({})")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"([])")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace quarvane::desktop
