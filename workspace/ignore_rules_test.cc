/*
 * Checks which paths the ignore rules reject, from the default text, from an ignore file and from
 * a whitelist of plugin folders. The first tests build the rules directly from text; those on the
 * fixture write a small workspace to disk and load it, so they also cover finding projects and
 * plugins. Expected results are given as pairs of path and ignored flag.
 */
#include "workspace/ignore_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

TEST(DefaultIgnoreText, HasItsExactShape) {
  // The exact size and line count make even a one-character edit of the default text fail here.
  EXPECT_EQ(kDefaultIgnoreText.size(), 716u);
  EXPECT_EQ(std::count(kDefaultIgnoreText.begin(), kDefaultIgnoreText.end(), '\n'), 62);
  EXPECT_TRUE(kDefaultIgnoreText.ends_with("desktop.ini\n"));
  // 11 folder patterns and 36 file patterns, two globs each.
  EXPECT_EQ(compile_ignore_patterns(kDefaultIgnoreText).size(), 94u);
}

// The whitelist is empty, so the default patterns are tested without any plugin exceptions.
IgnoreRules default_rules() {
  return IgnoreRules(GlobSet(compile_ignore_patterns(kDefaultIgnoreText)), {});
}

TEST(IgnoreRules, DefaultPatterns) {
  const IgnoreRules rules = default_rules();
  // Case matters throughout. The two lib.dll rows differ only in the spelling of "ThirdParty", and
  // just the exact one is let through. "Binaries" alone is not ignored, as a folder pattern covers
  // what lies below the folder.
  const std::pair<const char*, bool> cases[] = {
      {"Saved/Logs/Game.log", true},
      {"Binaries/Win64/Game.exe", true},
      {"Game.sln", true},
      {"Intermediate/x", true},
      {"a/b/DerivedDataCache/c", true},
      {"Content/Maps/Main.umap", false},
      {"Config/DefaultGame.ini", false},
      {"Binaries", false},
      {"Game.PDB", false},
      {"binaries/x", false},
      {"Source/ThirdParty/Lib/lib.dll", false},
      {"Source/thirdparty/Lib/lib.dll", true},
      {"Mac/Game.xcodeproj/project.pbxproj", true},
      {"Makefile", true},
      {"Linux/Makefile", true},
      {"Content/Makefile.txt", false},
      {"a/.DS_Store", true},
      {".vs/settings.json", true},
      {"x.o", true},
      {"x.obj.keep", false},
  };
  for (const auto& [path, ignored] : cases)
    EXPECT_EQ(rules.is_ignored(path), ignored) << path;
}

TEST(IgnoreRules, ReservedPluginFolderComesFirst) {
  // Even a whitelist entry covering it, or an empty rule set, keeps the
  // desktop's own plugin out of the repository.
  const IgnoreRules rules(GlobSet{}, {"Plugins/Quarvane/Binaries/", "Plugins/Other/Binaries/"});
  // The reserved folder counts with a leading slash, below another folder and as the bare folder
  // path. A longer name and a lower-case one must not count, so the name is compared whole and
  // with its case. The last row shows the whitelist leaves other plugins alone.
  const std::pair<const char*, bool> cases[] = {
      {"Plugins/Quarvane", true},
      {"Plugins/Quarvane/Binaries/Win64/x.dll", true},
      {"/Plugins/Quarvane/Quarvane.uplugin", true},
      {"Game/Plugins/Quarvane/Source/a.cpp", true},
      {"Game/Plugins/Quarvane", true},
      {"Plugins/Quarvane/ThirdParty/lib.dll", true},
      {"Plugins/QuarvaneExtra/a.txt", false},
      {"Plugins/quarvane/a.txt", false},
      {"Plugins/Other/Quarvane.txt", false},
      {"Plugins/Other/Binaries/x.dll", false},
  };
  for (const auto& [path, ignored] : cases)
    EXPECT_EQ(rules.is_ignored(path), ignored) << path;
}

TEST(IgnoreRules, FileFormat) {
  // One line per rule of the format: outer blanks and the carriage return go, "#" starts a comment
  // only at the start of a line, "!" does not negate, and the unclosed "[abc" is skipped.
  // "Content/Temp/" applies at any depth, while "/Saved/" keeps its slash and so misses "Saved/x".
  const std::string text =
      "\xEF\xBB\xBF"
      "bom.txt\n"
      "   *.tmp   \r\n"
      "# comment\n"
      "!keep.txt\n"
      "not#comment\n"
      "[abc\n"
      "Content/Temp/\n"
      "/Saved/\n";
  const IgnoreRules rules(GlobSet(compile_ignore_patterns(text)), {});
  const std::pair<const char*, bool> cases[] = {
      {"bom.txt", false},  // the byte order mark stays part of the first line
      {"x/y.tmp", true},
      {"keep.txt", false},
      {"!keep.txt", true},
      {"not#comment", true},
      {"Content/Temp/a.uasset", true},
      {"Other/Content/Temp/a.uasset", true},
      {"Saved/x", false},
      {"abc", false},
  };
  for (const auto& [path, ignored] : cases)
    EXPECT_EQ(rules.is_ignored(path), ignored) << path;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// workspace.
class PluginWhitelistTest : public ::testing::Test {
 protected:
  void write(const std::string& path, std::string_view text) {
    fs::create_directories((root() / path).parent_path());
    std::ofstream(root() / path, std::ios::binary) << text;
  }
  IgnoreRules load() {
    // Cleared first, so that a second load in the same test does not show notes left by the first.
    notes_ = {};
    return load_ignore_rules(root(), &notes_);
  }
  const fs::path& root() const { return dir_.path(); }

  testing::TempDir dir_;
  IgnoreLoadNotes notes_;
};

TEST_F(PluginWhitelistTest, MissingIgnoreFileIsNotedAndUsesDefaults) {
  IgnoreRules rules = load();
  EXPECT_TRUE(notes_.used_default_text);
  EXPECT_TRUE(rules.is_ignored("Saved/Logs/Game.log"));
  // An ignore file replaces the default text and does not add to it, so the log that was ignored
  // above no longer is.
  write(".quarvaneignore", "*.umap\n");
  rules = load();
  EXPECT_FALSE(notes_.used_default_text);
  EXPECT_TRUE(rules.is_ignored("Content/Main.umap"));
  EXPECT_FALSE(rules.is_ignored("Saved/Logs/Game.log"));
}

TEST_F(PluginWhitelistTest, InvalidPatternsAreNotedWithTheirLine) {
  // Nested far beyond the glob's limit, so compiling it must be refused without recursing all the
  // way down.
  const std::string deep = std::string(100'000, '{') + "x" + std::string(100'000, '}');
  write(".quarvaneignore", "*.umap\n# comment\n" + deep + "\n[abc\n*.tmp\n");
  IgnoreRules rules = load();
  EXPECT_EQ(notes_.invalid, (std::vector<InvalidIgnorePattern>{{3, deep}, {4, "[abc"}}));
  EXPECT_TRUE(rules.is_ignored("Content/Main.umap"));
  EXPECT_TRUE(rules.is_ignored("a.tmp"));
  EXPECT_FALSE(rules.is_ignored("x"));
}

// A plugin's Binaries folder is whitelisted when "Installed" is the JSON value true and there is
// no Source folder beside the descriptor. The string "true", a missing key and broken JSON do not
// qualify, and the broken file does not stop the others from being found.
TEST_F(PluginWhitelistTest, InstalledPluginsWithoutSource) {
  write("Game.uproject", "{}");
  // A byte order mark is accepted here, unlike in the ignore file.
  write("Plugins/Foo/Foo.uplugin", "\xEF\xBB\xBF{\"Installed\": true}");
  write("Plugins/Marketplace/Deep/Deep.uplugin", "{\"Installed\": true}");
  write("Plugins/WithSource/WithSource.uplugin", "{\"Installed\": true}");
  fs::create_directories(root() / "Plugins/WithSource/Source");
  write("Plugins/No/No.uplugin", "{\"Installed\": false}");
  write("Plugins/Str/Str.uplugin", "{\"Installed\": \"true\"}");
  write("Plugins/Missing/Missing.uplugin", "{}");
  write("Plugins/Broken/Broken.uplugin", "{not json");
  const IgnoreRules rules = load();
  std::vector<std::string> whitelist = rules.whitelist();
  // Sorted so that the test does not depend on the order in which folders are walked.
  std::sort(whitelist.begin(), whitelist.end());
  EXPECT_EQ(whitelist, (std::vector<std::string>{"Plugins/Foo/Binaries/",
                                                 "Plugins/Marketplace/Deep/Binaries/"}));
  // With no ignore file the defaults apply, so these binaries would be ignored without the
  // whitelist.
  EXPECT_FALSE(rules.is_ignored("Plugins/Foo/Binaries/Win64/Foo.dll"));
  EXPECT_TRUE(rules.is_ignored("Plugins/WithSource/Binaries/Win64/W.dll"));
  EXPECT_TRUE(rules.is_ignored("Plugins/No/Binaries/Win64/No.dll"));
  EXPECT_TRUE(rules.is_ignored("Plugins/Str/Binaries/Win64/Str.dll"));
}

// The project file itself counts as a level: "a/b/Deep.uproject" is on the third and is found,
// "a/b/c/TooDeep.uproject" is on the fourth and its plugin is left out.
TEST_F(PluginWhitelistTest, ProjectsUpToThreeLevelsDown) {
  write("Game/Game.uproject", "{}");
  write("Game/Plugins/Foo/Foo.uplugin", "{\"Installed\": true}");
  write("a/b/Deep.uproject", "{}");
  write("a/b/Plugins/Bar/Bar.uplugin", "{\"Installed\": true}");
  write("a/b/c/TooDeep.uproject", "{}");
  write("a/b/c/Plugins/Baz/Baz.uplugin", "{\"Installed\": true}");
  const IgnoreRules rules = load();
  std::vector<std::string> whitelist = rules.whitelist();
  std::sort(whitelist.begin(), whitelist.end());
  EXPECT_EQ(whitelist,
            (std::vector<std::string>{"Game/Plugins/Foo/Binaries/", "a/b/Plugins/Bar/Binaries/"}));
}

TEST_F(PluginWhitelistTest, RootPluginsScannedWithoutAProject) {
  write("Plugins/Foo/Foo.uplugin", "{\"Installed\": true}");
  EXPECT_EQ(load().whitelist(), (std::vector<std::string>{"Plugins/Foo/Binaries/"}));
  // The root's plugin folder now qualifies twice, through the root and through the project, but
  // must be listed once.
  write("Game.uproject", "{}");
  EXPECT_EQ(load().whitelist(), (std::vector<std::string>{"Plugins/Foo/Binaries/"}));
}

}  // namespace
}  // namespace quarvane::workspace
