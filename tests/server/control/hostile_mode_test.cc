/*
 * Takes lies through the path a request would: configure() from JSON, take() for a matching
 * request, then tell_lie() on a reply or a look at the replacement itself. The tests cover the
 * three kinds of lie, the choice by target, the counting and the refusals.
 */
#include "control/hostile_mode.h"

#include <gtest/gtest.h>

namespace quarvane::test_server {
namespace {

using nlohmann::json;

TEST(HostileMode, EachLieChangesTheReplyItNames) {
  struct Case {
    const char* name;
    json lie;
    std::string body;  // the route's own reply
    json told;         // what the client is told instead
  };
  // The first case repeats twice and so expects x0 and x1 after the route's own entry; the second
  // relies on the default repeat of 1. In the third, "/data/0/size" overwrites 1 with 5, while
  // "/data/1" lies one past the end and makes the array grow.
  const Case cases[] = {
      {"append to data, numbered",
       {{"route", "GET /list"}, {"lie", "append"}, {"values", {{{"path", "x{n}"}}}}, {"repeat", 2}},
       R"({"success":true,"data":[{"path":"a"}]})",
       {{"success", true}, {"data", {{{"path", "a"}}, {{"path", "x0"}}, {{"path", "x1"}}}}}},
      {"append to a bare array",
       {{"route", "GET /list"}, {"lie", "append"}, {"values", {"b"}}},
       R"(["a"])",
       {"a", "b"}},
      {"patch members",
       {{"route", "GET /list"}, {"lie", "patch"}, {"set", {{"/data/0/size", 5}, {"/data/1", 7}}}},
       R"({"data":[{"size":1}]})",
       {{"data", {{{"size", 5}}, 7}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileMode mode;
    ASSERT_TRUE(mode.configure({{"lies", {c.lie}}}));
    auto lie = mode.take("GET", "/list", "/list");
    ASSERT_TRUE(lie);
    Reply reply;
    reply.body = c.body;
    tell_lie(*lie, reply);
    // Both sides are compared as JSON values, since tell_lie() does not keep the body's original
    // text.
    EXPECT_EQ(json::parse(reply.body), c.told);
    EXPECT_FALSE(mode.take("GET", "/list", "/list")) << "a lie is told once by default";
  }
}

TEST(HostileMode, AReplacementIsToldOnlyToTheTargetsItNames) {
  HostileMode mode;
  ASSERT_TRUE(mode.configure({{"lies",
                               {{{"route", "GET /api/files/*/content"},
                                 {"always", true},
                                 {"target_contains", {"escape"}},
                                 {"status", 200},
                                 {"body_base64", "RVZJTA=="},
                                 {"headers", {{"X-Content-Encoding", "zstd"}}}}}}}));
  // The path matches but the target lacks "escape", so the lie is withheld.
  EXPECT_FALSE(mode.take("GET", "/api/files/1/content", "/api/files/1/content?path=a"));
  // Two rounds show that "always" outlasts the single use a lie has by default. The text is looked
  // for in the target as sent, where "%2F" is still encoded.
  for (int i = 0; i < 2; ++i) {
    auto lie = mode.take("GET", "/api/files/1/content", "/api/files/1/content?path=..%2Fescape");
    ASSERT_TRUE(lie);
    EXPECT_EQ(lie->kind, LieKind::kReplace);
    EXPECT_EQ(lie->reply.body, "EVIL");
    ASSERT_EQ(lie->reply.headers.size(), 1u);
    EXPECT_EQ(lie->reply.headers[0].second, "zstd");
  }
  mode.clear();
  // This target would match, so getting nothing shows that clear() ended even a lie set to
  // "always".
  EXPECT_FALSE(mode.take("GET", "/api/files/1/content", "/api/files/1/content?path=escape"));
}

TEST(HostileMode, RefusesMalformedLies) {
  HostileMode mode;
  // In order: no list, no route, an append without values, a patch without set, an unknown kind,
  // and bad base64. The last names no kind, so it is read as "replace", the one kind that looks at
  // body_base64.
  for (const json& bad : {json::object(), json{{"lies", {{{"lie", "append"}}}}},
                          json{{"lies", {{{"route", "**"}, {"lie", "append"}}}}},
                          json{{"lies", {{{"route", "**"}, {"lie", "patch"}}}}},
                          json{{"lies", {{{"route", "**"}, {"lie", "boast"}}}}},
                          json{{"lies", {{{"route", "**"}, {"body_base64", "%%%"}}}}}}) {
    EXPECT_FALSE(mode.configure(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace quarvane::test_server
