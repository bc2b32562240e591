#include "desktop/net/server_origin.h"

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

TEST(ServerOriginTest, SchemeHostAndPortWithTheSchemesDefault) {
  struct Case {
    const char* url;
    std::optional<ServerOrigin> origin;
  };
  const Case cases[] = {
      {"https://VC.Example.com:8443/api/x", ServerOrigin{"https", "vc.example.com", 8443}},
      {"HTTPS://vc.example.com/", ServerOrigin{"https", "vc.example.com", 443}},
      {"http://vc.example.com", ServerOrigin{"http", "vc.example.com", 80}},
      {"https://[0:0::1]:9000", ServerOrigin{"https", "[::1]", 9000}},
      {"vc.example.com:8443", std::nullopt},  // no scheme: never guessed
      {"ftp://vc.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(server_origin(c.url), c.origin);
  }
}

TEST(ServerOriginTest, BearerOnlyOverHttpsOrToThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"https://vc.example.com", true},    {"http://localhost:8080", true},
      {"http://127.0.0.1", true},          {"http://127.9.9.9:1", true},
      {"http://[::1]:80", true},           {"http://vc.example.com", false},
      {"http://10.0.0.1:8080", false},     {"http://[2001:db8::1]", false},
      {"http://127.0.0.1.example", false},
  };
  for (auto [url, allowed] : cases) {
    SCOPED_TRACE(url);
    std::optional<ServerOrigin> origin = server_origin(url);
    ASSERT_TRUE(origin);
    EXPECT_EQ(may_carry_bearer(*origin), allowed);
  }
}

TEST(ServerOriginTest, UserInformationBeforeTheHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://evil.example@127.0.0.1:8443", true},
      {"https://ada:secret@vc.example.com", true},
      {"https://:secret@vc.example.com", true},
      {"https://@vc.example.com", true},
      {"https://vc.example.com:8443", false},
      {"https://vc.example.com/path@not-the-host", false},
      {"https://vc.example.com/?to=a@b", false},
      {"not a url@host", true},
      {"", false},
  };
  for (auto [url, carries] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(carries_user_info(url), carries);
  }
}

}  // namespace
}  // namespace quarvane::desktop
