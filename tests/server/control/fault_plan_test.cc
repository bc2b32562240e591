/*
 * Checks how fault rules are matched, counted and refused. Each plan test fills its own plan from
 * JSON text and then calls take() in a fixed order, because a successful call here uses up part of
 * a rule's count and so decides what later calls get.
 */
#include "control/fault_plan.h"

#include <gtest/gtest.h>

namespace quarvane::test_server {
namespace {

using nlohmann::json;

TEST(FaultPlanTest, RoutePatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"/api/repositories", "/api/repositories", true},
      {"/api/repositories", "/api/repositories/1", false},
      {"/api/files/*/chunks/*", "/api/files/1/chunks/abc", true},
      {"/api/files/*/chunks/*", "/api/files/1/2/chunks/abc", false},
      {"/api/files/*/list", "/api/files//list", true},
      {"/api/**", "/api/files/1/commit", true},
      {"**", "/anything/at/all", true},
      {"/api/*", "/api/files/1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

TEST(FaultPlanTest, RuleCountsDownAndSwitchesOff) {
  FaultPlan plan;
  ASSERT_TRUE(plan.configure(json::parse(R"({"rules": [
      {"route": "PUT /api/files/*/chunks/*", "fault": "status", "status": 429, "times": 2}]})")));
  EXPECT_FALSE(plan.take("GET", "/api/files/1/chunks/x"));  // other method
  auto first = plan.take("PUT", "/api/files/1/chunks/x");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 429);
  // The count belongs to the rule, not to one path: x and y take it from 2 to 0, so z gets
  // nothing.
  EXPECT_TRUE(plan.take("PUT", "/api/files/1/chunks/y"));
  EXPECT_FALSE(plan.take("PUT", "/api/files/1/chunks/z"));
  EXPECT_TRUE(plan.describe()["rules"].empty());
}

TEST(FaultPlanTest, AHeadRuleIsTakenOnlyOnceTheHeadHasArrived) {
  FaultPlan plan;
  ASSERT_TRUE(plan.configure(json::parse(R"({"rules": [
      {"route": "PUT /api/**", "fault": "close_before_body"},
      {"route": "PUT /api/**", "fault": "status", "status": 503}]})")));
  // The head rule stands first in the list, yet a call without at_head passes over it and leaves
  // its count for the later call.
  auto routed = plan.take("PUT", "/api/files/1/chunks/x");
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->kind, FaultKind::kStatus);
  auto at_head = plan.take("PUT", "/api/files/1/chunks/x", true);
  ASSERT_TRUE(at_head);
  EXPECT_EQ(at_head->kind, FaultKind::kCloseBeforeBody);
  EXPECT_FALSE(plan.take("PUT", "/api/files/1/chunks/x", true));
}

TEST(FaultPlanTest, RefusesBadSettingsAndKeepsThePlan) {
  FaultPlan plan;
  ASSERT_TRUE(plan.configure(json::parse(R"({"latency_ms": 5})")));
  const char* bad[] = {
      R"([])",
      R"({"rules": [{"fault": "explode"}]})",
      R"({"rules": [{"times": 0}]})",
      R"({"rules": [{"status": 99}]})",
      R"({"rules": [{"body": "xml"}]})",
      R"({"latency_ms": -1})",
      R"({"rules": [{"fault": "reply", "reply": 5}]})",
  };
  for (const char* text : bad)
    EXPECT_FALSE(plan.configure(json::parse(text))) << text;
  // One plan goes through all the refusals, so a latency still at 5 shows that none of them
  // overwrote it.
  EXPECT_EQ(plan.latency_ms(), 5);
}

}  // namespace
}  // namespace quarvane::test_server
