#include "desktop/core/command_helpers.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

TEST(CommandHelpersTest, FixedMessages) {
  EXPECT_EQ(uproject_path_text(std::nullopt).error().display_text(),
            "File error: Invalid .uproject path");
  EXPECT_EQ(uproject_parent_dir("Game.uproject").error().display_text(),
            "File error: uproject has no parent directory");
  EXPECT_EQ(*uproject_parent_dir("/p/Game.uproject"), "/p");

  toml::table no_repo = toml::parse("[workspace]\nid = \"w\"");
  EXPECT_EQ(repository_table(no_repo).error().display_text(),
            "Configuration error: Invalid repository config: missing [repository]");
  toml::table doc = toml::parse("[repository]\nid = 5\nname = 42");
  const toml::table* repo = *repository_table(doc);
  EXPECT_EQ(repository_server_url(*repo).error().display_text(),
            "Configuration error: Missing server_url");
  EXPECT_EQ(*repository_name(*repo), "42");
  toml::table nameless = toml::parse("[repository]\nserver_url = \"s\"");
  EXPECT_EQ(repository_name(*nameless["repository"].as_table()).error().display_text(),
            "Configuration error: Missing repository name");
}

TEST(CommandHelpersTest, MappersKeepTheUnderlyingText) {
  const std::pair<CommandError, const char*> cases[] = {
      {clear_read_only_error("denied"),
       R"({"code":"SERVER_ERROR","error":"Server error: Failed to clear read-only flag: denied"})"},
      {set_read_only_error("denied"),
       R"({"code":"SERVER_ERROR","error":"Server error: Failed to set read-only flag: denied"})"},
      {canonicalize_error("a/b", "gone"),
       R"({"code":"INVALID_PATH","error":"Invalid path: canonicalize a/b: gone"})"},
      {serialize_marker_error("x"),
       R"({"code":"INTERNAL_ERROR","error":"Internal error: serialize binaries marker: x"})"},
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

TEST(CommandHelpersTest, Conversions) {
  EXPECT_EQ(default_asset_name(std::nullopt), "asset.uasset");
  EXPECT_EQ(default_asset_name("A.uasset"), "A.uasset");

  EXPECT_EQ(option_str_eq(std::optional<std::string>(), "5.3"), std::nullopt);
  EXPECT_EQ(option_str_eq(std::optional<std::string>("5.3"), "5.3"), true);
  EXPECT_EQ(option_str_eq(std::optional<std::string>("5.3"), "5.4"), false);
  EXPECT_EQ(option_str_eq(std::optional<std::filesystem::path>("{A}"), "{A}"), true);

  EXPECT_EQ(option_str_to_owned(std::optional<std::vector<std::uint8_t>>({0xff, 'a'})),
            std::nullopt);
  EXPECT_EQ(option_str_to_owned(std::optional<std::vector<std::uint8_t>>({'o', 'k'})), "ok");
  EXPECT_EQ(option_str_to_owned(std::optional<std::filesystem::path>("a\xff"
                                                                     "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(option_str_to_owned(std::optional<std::string>()), std::nullopt);

  toml::table t = toml::parse("i = 42\ns = \"42\"\nb = true\nn = -7");
  EXPECT_EQ(toml_value_text(t.get("i")), "42");
  EXPECT_EQ(toml_value_text(t.get("s")), "42");
  EXPECT_EQ(toml_value_text(t.get("b")), "true");
  EXPECT_EQ(toml_value_text(t.get("n")), "-7");
  EXPECT_EQ(toml_value_text(t.get("missing")), std::nullopt);

  EXPECT_EQ(single_path_segment("a/b"), std::nullopt);
  EXPECT_EQ(single_path_segment(""), std::nullopt);
  EXPECT_EQ(single_path_segment("files"), "files");

  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":[]})")), false);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":[{"Name":"G"}]})")), true);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({"Modules":{}})")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"({})")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(*json::parse_json(R"([])")), std::nullopt);
  EXPECT_EQ(uproject_has_modules(std::nullopt), std::nullopt);

  EXPECT_EQ(plugin_dir_helper("/p"),
            std::filesystem::path("/p/Plugins/Quarvane/.quarvane-plugin.json"));
  EXPECT_EQ(*per_account_config_path(std::filesystem::path("/x.toml"), AppConfig{}), "/x.toml");
}

TEST(CommandHelpersTest, CanonicalOrGiven) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  EXPECT_EQ(canonical_or_given(tmp.path() / "a" / ".." / "a"),
            std::filesystem::canonical(tmp / "a"));
  EXPECT_EQ(canonical_or_given(tmp / "missing"), tmp / "missing");
}

}  // namespace
}  // namespace quarvane::desktop
