#include "user_config/host_key.h"

#include <gtest/gtest.h>

namespace quarvane::user_config {
namespace {

TEST(HostOfUrlTest, KeysAreTheCanonicalHost) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"https://VC.Example.COM:8443/api/x", "vc.example.com"},
      {"https://Example.COM:8443/base/", "example.com"},
      {"https://vc.example.com", "vc.example.com"},
      {"https://127.0.0.1:8443/", "127.0.0.1"},
      {"https://[2001:DB8:0:0::1]:8443/api", "[2001:db8::1]"},
      {"https://[::1]:9000/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:80", "[::1]"},
      {"vc.example.com:8443", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(host_of_url(c.url), c.key);
  }
}

TEST(HostOfUrlTest, StoreKeyAndCheckedNameAgreeForIpv6) {
  // The key stored from a URL and the name the check derives from a bare
  // address must be one text, or an IPv6 server could never be pinned.
  EXPECT_EQ(host_of_url("https://[fe80:0::AB]:9000/"), canonical_host("fe80::ab"));
  EXPECT_EQ(canonical_host("[FE80::AB]"), canonical_host("fe80:0:0::ab"));
  EXPECT_EQ(canonical_host("Build-Server"), "build-server");
  EXPECT_EQ(canonical_host("[not-an-address]"), std::nullopt);
  EXPECT_EQ(canonical_host("[fe80::1%25eth0]"), std::nullopt);
}

TEST(CanonicalHostTest, WhatNoHostNameHoldsIsRefusedAndEveryKeyIsItsOwnKey) {
  // Each of these once came back as a key that canonicalised to another.
  for (std::string_view host :
       {"user@12", "a%41b", "a/b", "a?b", "a#b", "a\\b", "a b", "a\tb", "\xa2%%%inE%in=@12"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(canonical_host(host), std::nullopt);
  }
  EXPECT_EQ(canonical_host(std::string_view("a\0b", 3)), std::nullopt);
  for (std::string_view host : {"Build-Server", "127.0.0.1", "12", "[::1]",
                                "b\xc3\xbc"
                                "cher.example"}) {
    SCOPED_TRACE(host);
    std::optional<std::string> key = canonical_host(host);
    ASSERT_TRUE(key);
    EXPECT_EQ(canonical_host(*key), key);
  }
}

}  // namespace
}  // namespace quarvane::user_config
