/*
 * Pins the glob dialect with a table of patterns and paths, then compares GlobSet with the plain
 * matcher over generated paths, since a shortcut that disagrees would go unnoticed in a
 * hand-written table. The remaining tests cover patterns that must be refused and the limit on
 * nested braces.
 */
#include "workspace/glob.h"

#include <gtest/gtest.h>

namespace quarvane::workspace {
namespace {

// One row: a pattern, a path and whether they must match.
struct Case {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(Glob, Dialect) {
  const Case cases[] = {
      {"*.log", "Saved/Logs/Game.log", true},  // "*" crosses folders
      {"*.log", "Game.log", true},
      {"*.log", "Game.LOG", false},
      {"a?c", "a/c", true},
      {"a?c", "ac", false},
      {"?", "\xC3\xA9", true},  // one character, not one byte
      {"**/Makefile", "Makefile", true},
      {"**/Makefile", "x/y/Makefile", true},
      {"**/Makefile", "xMakefile", false},
      {"Binaries/**", "Binaries/x", true},
      {"Binaries/**", "Binaries", false},
      {"**/Binaries/**", "a/b/Binaries/c", true},
      {"**/Binaries/**", "a/Binaries", false},
      {"**/Binaries/**", "a/xBinaries/c", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a/**/b", "a/xb", false},
      {"**", "anything/at/all", true},
      {"a**b", "a/x/b", true},
      {"[abc].txt", "b.txt", true},
      {"[a-c].txt", "d.txt", false},
      {"[!a-c].txt", "d.txt", true},
      {"[!a-c].txt", "a.txt", false},
      {"[]].txt", "].txt", true},
      {"x[/]y", "x/y", true},
      {"{foo,bar}.txt", "bar.txt", true},
      {"{foo,bar}.txt", "baz.txt", false},
      {"{a,{b,c}d}", "cd", true},
      {"a\\b", "a\\b", true},  // no escape character
      {"!keep.txt", "!keep.txt", true},
      {"!keep.txt", "keep.txt", false},
      {"/Saved/**", "Saved/x", false},
      {"**/*.xcworkspace/**", "Mac/Game.xcworkspace/contents", true},
      {"**/*.xcworkspace/**", "Game.xcworkspace", false},
      // "**" right after a "**/" or "/**/" (the ignore line "**" gives "**/**").
      {"**/**", "a/b", true},
      {"**/**/x", "x", true},
      {"**/**/x", "a/b/x", true},
      {"**/**/x", "ax", false},
      {"a/**/**", "a/b/c", true},
      {"a/**/**", "a", false},
      {"a/**/**/b", "a/b", true},
      {"a/**/**/b", "a/x/y/b", true},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    auto glob = Glob::compile(c.glob);
    // Stops the test here on a refused pattern, as the lines below dereference the result.
    ASSERT_TRUE(glob.has_value()) << c.glob;
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.glob << " vs " << c.path;
    // The set's shortcuts must agree with the plain matcher.
    EXPECT_EQ(GlobSet({*glob}).matches_any(c.path), c.matches) << c.glob << " vs " << c.path;
  }
}

// The set's shortcuts against the plain matcher, over paths built from
// fragments the patterns care about.
TEST(GlobSet, AgreesWithMatchingEachGlob) {
  const char* const patterns[] = {
      "**/Binaries/**",
      "Binaries/**",
      "**/*.sln",
      "*.sln",
      "**/Makefile",
      "Makefile",
      "**/*.xcworkspace/**",
      "*.xcworkspace/**",
      "**/Content/Temp/**",
      "Content/Temp/**",
      "**/a?c",
      "a?c",
      "**/*x.y",
      "*x.y",
      "**/[ab]*.log",
      "[ab]*.log",
      "**/{q,r}/z",
      "{q,r}/z",
      "**/.o",
      ".o",
      "**/*.o",
      "*.o",
  };
  std::vector<Glob> globs;
  for (const char* p : patterns)
    globs.push_back(*Glob::compile(p));
  const GlobSet set(globs);
  const char* const parts[] = {"Binaries", "Makefile",      "G.sln", "x.o",   ".o",
                               "Content",  "Temp",          "abc",   "a.log", "q",
                               "z",        "G.xcworkspace", "zx.y",  "d"};
  // Each round adds every part to all paths so far, so shorter paths are built again. With 14
  // parts the list grows from 1 to 15, 225 and 3375 paths, up to three parts deep.
  std::vector<std::string> paths = {""};
  for (int depth = 0; depth < 3; ++depth) {
    // Collected apart, because growing `paths` inside the loop over it would invalidate the
    // iteration.
    std::vector<std::string> next;
    for (const std::string& base : paths) {
      for (const char* part : parts)
        next.push_back(base.empty() ? part : base + "/" + part);
    }
    paths.insert(paths.end(), next.begin(), next.end());
  }
  for (const std::string& path : paths) {
    bool any = false;
    for (const Glob& g : globs)
      any = any || g.matches(path);
    EXPECT_EQ(set.matches_any(path), any) << path;
  }
}

TEST(Glob, InvalidPatterns) {
  // Two unclosed classes, an unclosed group and a reversed range. Below, a "}" or "," outside
  // braces is plain text.
  for (const char* bad : {"[abc", "{a,b", "x[", "[z-a]"}) {
    EXPECT_FALSE(Glob::compile(bad).has_value()) << bad;
  }
  EXPECT_TRUE(Glob::compile("a}b").has_value());
  EXPECT_TRUE(Glob::compile("a,b").has_value());
}

TEST(Glob, NestingIsBoundedInsteadOfExhaustingTheStack) {
  auto nested = [](std::size_t depth) {
    return std::string(depth, '{') + "a" + std::string(depth, '}');
  };
  // The limit itself still compiles; one level more does not.
  auto deepest = Glob::compile(nested(Glob::kMaxNesting));
  ASSERT_TRUE(deepest.has_value());
  EXPECT_TRUE(deepest->matches("a"));
  EXPECT_FALSE(Glob::compile(nested(Glob::kMaxNesting + 1)).has_value());
  // Far deeper than any stack could follow, closed or not.
  EXPECT_FALSE(Glob::compile(std::string(1'000'000, '{')).has_value());
  EXPECT_FALSE(Glob::compile(nested(1'000'000)).has_value());
  // Many choices side by side are not nesting.
  std::string wide;
  // The depth falls again at each "}", so it never passes one here. Every group has a single
  // choice, so the product also stays at one sequence and the limit on alternatives is not
  // reached.
  for (std::size_t i = 0; i < 4 * Glob::kMaxNesting; ++i)
    wide += "{a}";
  EXPECT_TRUE(Glob::compile(wide).has_value());
}

}  // namespace
}  // namespace quarvane::workspace
