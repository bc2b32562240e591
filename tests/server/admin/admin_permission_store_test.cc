/*
 * Checks the pattern matcher alone, through a table of patterns and paths with the expected
 * answer; no store, users or groups are needed.
 */
#include "admin/admin_permission_store.h"

#include <gtest/gtest.h>

namespace quarvane::test_server {
namespace {

TEST(AdminPermissionPatternTest, WhatAPatternMatches) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // The rows come in contrasting groups: a folder and its contents against ContentX, which only
  // shares its first letters, one star against a deeper folder, and ? against two characters or a
  // slash. The last two show that an empty pattern matches only an empty path.
  const Case cases[] = {
      {"/**", "anything/at/all.umap", true},
      {"/**", "", true},
      {"**", "a/b", true},
      {"Content/**", "Content/Maps/A.umap", true},
      {"Content/**", "/Content/Maps/A.umap", true},
      {"/Content/**", "Content/A.umap", true},
      {"Content/**", "Content", true},
      {"Content/**", "ContentX/A.umap", false},
      {"Content/**", "Other/Content/A.umap", false},
      {"Content/*", "Content/A.umap", true},
      {"Content/*", "Content/Maps/A.umap", false},
      {"Content/*.umap", "Content/A.umap", true},
      {"Content/*.umap", "Content/A.uasset", false},
      {"**/*.cpp", "Source/Game/A.cpp", true},
      {"**/*.cpp", "Source/Game/A.h", false},
      {"Source/?.cpp", "Source/A.cpp", true},
      {"Source/?.cpp", "Source/AB.cpp", false},
      {"Source/?", "Source//", false},
      {"README.md", "README.md", true},
      {"README.md", "README.mdx", false},
      {"", "", true},
      {"", "a", false},
  };
  // EXPECT_EQ lets the loop go on after a failure, so one run reports every failing row with its
  // pattern and path.
  for (const Case& c : cases) {
    EXPECT_EQ(permission_pattern_matches(c.pattern, c.path), c.matches)
        << c.pattern << " on " << c.path;
  }
}

}  // namespace
}  // namespace quarvane::test_server
