/*
 * Drives a HoldPoints from two threads: one blocks in pass() while the test thread watches for it
 * with wait_held() and then ends the hold. Waiting for the hold replaces any sleep, and the
 * two-minute limit only bounds a failing run.
 */
#include "control/hold_points.h"

#include <future>

#include <gtest/gtest.h>

namespace quarvane::test_server {
namespace {

using nlohmann::json;

TEST(HoldPoints, HoldsTheNthMatchAtItsStageUntilReleased) {
  HoldPoints holds;
  // In these brace lists, a list made up of name-and-value pairs becomes a JSON object and other
  // lists become arrays, hence the extra braces around a single point.
  ASSERT_TRUE(holds.configure(
      {{"points", {{{"route", "GET /api/files/*/content"}, {"nth", 2}, {"when", "after"}}}}}));
  std::atomic<bool> stopping{false};
  // Other methods, other routes, the other stage and the first match pass.
  EXPECT_FALSE(holds.pass(HoldStage::kAfter, "POST", "/api/files/1/content", "t", stopping));
  EXPECT_FALSE(holds.pass(HoldStage::kAfter, "GET", "/api/files/1/list", "t", stopping));
  EXPECT_FALSE(holds.pass(HoldStage::kBefore, "GET", "/api/files/1/content", "t", stopping));
  // The first of these calls to match in method, path and stage: it raises the count to 1, so the
  // next match is the second.
  EXPECT_FALSE(holds.pass(HoldStage::kAfter, "GET", "/api/files/1/content", "first", stopping));

  // The launch policy matters: a deferred call would not start before get(), and wait_held() would
  // run to its limit with nothing held.
  auto held = std::async(std::launch::async, [&] {
    return holds.pass(HoldStage::kAfter, "GET", "/api/files/1/content", "second", stopping);
  });
  json seen = holds.wait_held(1, std::chrono::minutes(2));
  ASSERT_EQ(seen["held"].size(), 1u);
  EXPECT_EQ(seen["held"][0]["target"], "second");
  EXPECT_EQ(seen["held"][0]["when"], "after");
  holds.release_all();
  EXPECT_TRUE(held.get());
  // Released points are forgotten.
  EXPECT_FALSE(holds.pass(HoldStage::kAfter, "GET", "/api/files/1/content", "third", stopping));
}

TEST(HoldPoints, AStoppingServerEndsAHold) {
  HoldPoints holds;
  ASSERT_TRUE(holds.configure({{"points", {{{"route", "**"}}}}}));
  std::atomic<bool> stopping{false};
  auto held = std::async(std::launch::async, [&] {
    return holds.pass(HoldStage::kBefore, "GET", "/x", "/x", stopping);
  });
  ASSERT_EQ(holds.wait_held(1, std::chrono::minutes(2))["held"].size(), 1u);
  // Nothing notifies the held thread; it sees the flag after its current wait of at most 100 ms.
  // The hold was confirmed first, so it is the flag that ends it.
  stopping = true;
  EXPECT_TRUE(held.get());
}

TEST(HoldPoints, RefusesMalformedPoints) {
  HoldPoints holds;
  for (const json& bad : {json::object(), json{{"points", {{{"nth", 1}}}}},
                          json{{"points", {{{"route", "**"}, {"nth", 0}}}}},
                          json{{"points", {{{"route", "**"}, {"when", "during"}}}}}}) {
    EXPECT_FALSE(holds.configure(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace quarvane::test_server
