/*
 * Parks request threads inside pass() until a test lets them go. configure() installs the points,
 * pass() counts matches and blocks the thread whose match is due, wait_held() waits until enough
 * are parked, and release_all() frees them. They share one mutex and one condition variable, which
 * signals both new holds and releases, so a waiter has to check its own condition again after
 * waking.
 */
#include "control/hold_points.h"

#include "control/fault_plan.h"

namespace quarvane::test_server {

using nlohmann::json;

std::expected<void, std::string> HoldPoints::configure(const json& settings) {
  if (!settings.is_object() || !settings.contains("points") || !settings["points"].is_array())
    return std::unexpected("points must be an array");
  std::vector<Point> points;
  for (const json& j : settings["points"]) {
    if (!j.is_object() || !j.contains("route") || !j["route"].is_string())
      return std::unexpected("a point needs a route");
    Point point;
    std::string route = j["route"].get<std::string>();
    if (std::size_t blank = route.find(' '); blank != std::string::npos) {
      point.method = route.substr(0, blank);
      point.pattern = route.substr(blank + 1);
    } else {
      point.pattern = route;
    }
    if (j.contains("nth") && (!j["nth"].is_number_integer() || j["nth"].get<int>() < 1))
      return std::unexpected("nth must be a positive integer");
    point.nth = j.value("nth", 1);
    std::string when = j.value("when", std::string("before"));
    if (when != "before" && when != "after")
      return std::unexpected("when must be \"before\" or \"after\"");
    point.stage = when == "before" ? HoldStage::kBefore : HoldStage::kAfter;
    points.push_back(std::move(point));
  }
  // The list is complete before the lock is taken, so a refused one leaves the old points in
  // place. Requests already held stay held, as neither held_ nor generation_ changes here.
  std::lock_guard lock(mu_);
  points_ = std::move(points);
  return {};
}

void HoldPoints::release_all() {
  std::lock_guard lock(mu_);
  points_.clear();
  held_ = json::array();
  ++generation_;
  changed_.notify_all();
}

bool HoldPoints::pass(HoldStage stage, std::string_view method, std::string_view path,
                      std::string_view target, const std::atomic<bool>& stopping) {
  std::unique_lock lock(mu_);
  bool hit = false;
  for (Point& point : points_) {
    if (point.stage != stage || (!point.method.empty() && point.method != method) ||
        !route_pattern_matches(point.pattern, path))
      continue;
    // The loop goes on after a hit, so one request can advance several points. Equality makes a
    // point hold a single request: with nth 2, the first and third matches pass.
    if (++point.seen == point.nth)
      hit = true;
  }
  if (!hit)
    return false;
  held_.push_back({{"method", method},
                   {"target", target},
                   {"when", stage == HoldStage::kBefore ? "before" : "after"}});
  changed_.notify_all();
  // A release moves the number on, say from 0 to 1, which frees this request even if others are
  // held before it wakes. The wait gives up the mutex, so other requests and the release itself
  // can get in.
  const std::uint64_t generation = generation_;
  // The server's stop is a flag, not a notification: it is looked at in
  // steps so a held worker never keeps a stopping server waiting.
  while (generation_ == generation && !stopping.load())
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  return true;
}

json HoldPoints::wait_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The condition is tested before the first wait, so requests already held count at once.
  changed_.wait_for(lock, limit, [&] { return held_.size() >= count; });
  return {{"held", held_}};
}

}  // namespace quarvane::test_server
