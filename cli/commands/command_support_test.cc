/*
 * Runs two helpers over tables of inputs, one row per case, and streams the row's input into each
 * table assertion so that a failing row names itself.
 */
#include "cli/commands/command_support.h"

#include <gtest/gtest.h>

#include "cli/commands/status_command.h"

namespace quarvane::cli {
namespace {

// The near misses matter most: a host that merely begins with a loopback address or with localhost
// is refused, so the host has to be compared whole. A user part before the @ does not count as the
// host, and any address whose first number is 127 passes while 128 does not.
TEST(RefusePlainHttpTest, OnlyLoopbackMayUsePlainHttp) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://vcs.example.com", true},
      {"https://vcs.example.com:8443/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.8.9.10", true},
      {"HTTP://LOCALHOST:3000/", true},
      {"http://[::1]:9000", true},
      {"http://user@localhost/", true},
      {"http://vcs.example.com", false},
      {"http://192.168.1.20:8080", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://evil.example@", false},
      {"http://[::2]", false},
      {"http://128.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto result = refuse_plain_http(c.url);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
  }
  // The expected text names the host without its port or path.
  auto refused = refuse_plain_http("http://vcs.example.com:8080/api");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing plain http:// for vcs.example.com: it would send the password and session "
            "token unencrypted. Use https:// (plain http:// is accepted only for loopback "
            "addresses)");
}

// A filter ends at a folder boundary, so Content/Maps covers the folder itself and what lies below
// it but not Content/MapsOld. Filters that name no folder match nothing rather than everything.
// The last row needs case folding beyond ASCII.
TEST(PathMatchesFilterTest, FolderPrefixesIgnoringCase) {
  struct Case {
    const char* path;
    const char* filter;
    bool matches;
  };
  const Case cases[] = {
      {"Content/Maps/a.umap", "Content/Maps", true},
      {"content/maps/a.umap", "Content/Maps//", true},
      {"Content/Maps", "content/maps", true},
      {"Content/MapsOld/a.umap", "Content/Maps", false},
      {"Content/Maps/a.umap", "", false},
      {"Content/Maps/a.umap", "/", false},
      {"Content/Maps/a.umap", ".", false},
      {"ÉCRAN/x", "écran", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_matches_filter(c.path, c.filter), c.matches) << c.path << " / " << c.filter;
  }
}

}  // namespace
}  // namespace quarvane::cli
