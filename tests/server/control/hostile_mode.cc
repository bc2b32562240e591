/*
 * Turns a JSON list of lies into rules and applies them to replies. configure() parses the list
 * and swaps it in, take() picks the lie for a request and counts it down, and tell_lie() rewrites
 * a reply the route has already made. The mutex guards only the list: take() hands out a copy, so
 * a reply is rewritten without the lock.
 */
#include "control/hostile_mode.h"

#include <algorithm>

#include "common/base64.h"
#include "control/fault_plan.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

std::expected<Lie, std::string> parse_lie(const json& j) {
  if (!j.is_object() || !j.contains("route") || !j["route"].is_string())
    return std::unexpected("a lie needs a route");
  Lie lie;
  std::string route = j["route"].get<std::string>();
  // The first blank separates the method from the pattern: "GET /list" gives "GET" and "/list".
  // Without a blank the method stays empty, which take() reads as any method.
  if (std::size_t blank = route.find(' '); blank != std::string::npos) {
    lie.method = route.substr(0, blank);
    lie.pattern = route.substr(blank + 1);
  } else {
    lie.pattern = route;
  }
  if (j.contains("target_contains")) {
    if (!j["target_contains"].is_array())
      return std::unexpected("target_contains must be a list of texts");
    for (const json& text : j["target_contains"])
      lie.target_contains.push_back(text.get<std::string>());
  }
  std::string kind = j.value("lie", std::string("replace"));
  if (kind == "replace") {
    lie.kind = LieKind::kReplace;
    lie.reply.status = j.value("status", 200);
    lie.reply.content_type = j.value("content_type", std::string("application/json"));
    // body_base64 wins over body when both are given. It lets a reply carry bytes that a JSON text
    // cannot hold.
    if (j.contains("body_base64")) {
      auto bytes = common::base64_decode(j["body_base64"].get<std::string>());
      if (!bytes)
        return std::unexpected("body_base64 is not base64");
      lie.reply.body.assign(bytes->begin(), bytes->end());
    } else {
      lie.reply.body = j.value("body", std::string());
    }
    if (j.contains("headers") && j["headers"].is_object()) {
      for (const auto& [name, value] : j["headers"].items())
        lie.reply.headers.emplace_back(name, value.get<std::string>());
    }
  } else if (kind == "append") {
    lie.kind = LieKind::kAppend;
    if (!j.contains("values") || !j["values"].is_array())
      return std::unexpected("an append lie needs values");
    lie.values = j["values"];
    lie.repeat = j.value("repeat", 1);
  } else if (kind == "patch") {
    lie.kind = LieKind::kPatch;
    if (!j.contains("set") || !j["set"].is_object())
      return std::unexpected("a patch lie needs set");
    lie.set = j["set"];
  } else {
    return std::unexpected("unknown lie: " + kind);
  }
  // "always" overrides "times". The value -1 is neither 0, which take() skips, nor above 0, which
  // it counts down, so such a lie stays live.
  if (j.value("always", false))
    lie.remaining = -1;
  else
    lie.remaining = j.value("times", 1);
  return lie;
}

// `value` with "{n}" in every text replaced by `n`.
json numbered(const json& value, int n) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    // The search resumes where the number was put in. Digits cannot form a new "{n}", so each
    // round removes one marker and the loop ends.
    for (std::size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at))
      text.replace(at, 3, std::to_string(n));
    return text;
  }
  if (value.is_object() || value.is_array()) {
    // The copy keeps the shape and the object keys; only the values are visited, so a "{n}" in a
    // key stays as it is.
    json out = value;
    for (auto& member : out)
      member = numbered(member, n);
    return out;
  }
  return value;
}

}  // namespace

std::expected<void, std::string> HostileMode::configure(const json& settings) {
  if (!settings.is_object() || !settings.contains("lies") || !settings["lies"].is_array())
    return std::unexpected("lies must be an array");
  std::vector<Lie> lies;
  for (const json& j : settings["lies"]) {
    auto lie = parse_lie(j);
    if (!lie)
      return std::unexpected(lie.error());
    lies.push_back(std::move(*lie));
  }
  // Parsing is over by now, so one bad lie refuses the whole list and leaves the earlier lies,
  // with their counts, as they were.
  std::lock_guard lock(mu_);
  lies_ = std::move(lies);
  return {};
}

void HostileMode::clear() {
  std::lock_guard lock(mu_);
  lies_.clear();
}

std::optional<Lie> HostileMode::take(std::string_view method, std::string_view path,
                                     std::string_view target) {
  std::lock_guard lock(mu_);
  // The order of the list decides, and spent lies are passed over: with two lies of one use each
  // on the same route, the first request gets the first and the next request the second.
  for (Lie& lie : lies_) {
    if (lie.remaining == 0 || (!lie.method.empty() && lie.method != method) ||
        !route_pattern_matches(lie.pattern, path))
      continue;
    // This comes before the countdown, so a request with another target does not use up the lie.
    // One matching text is enough.
    if (!lie.target_contains.empty() &&
        std::none_of(lie.target_contains.begin(), lie.target_contains.end(),
                     [&](const std::string& text) { return target.find(text) != target.npos; }))
      continue;
    if (lie.remaining > 0)
      --lie.remaining;
    return lie;
  }
  return std::nullopt;
}

void tell_lie(const Lie& lie, Reply& reply) {
  // With exceptions turned off, a body that does not parse comes back as a discarded value instead
  // of throwing.
  json body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded())
    return;
  if (lie.kind == LieKind::kAppend) {
    json* list = body.is_array() ? &body : nullptr;
    // A "data" array is the list to extend when the reply is an object. A reply with neither shape
    // leaves list null and goes out unchanged.
    if (body.is_object() && body.contains("data") && body["data"].is_array())
      list = &body["data"];
    if (list == nullptr)
      return;
    for (int n = 0; n < lie.repeat; ++n) {
      // The count starts at 0, so a repeat of 2 turns "x{n}" into "x0" and "x1". With a repeat of
      // 1 the value is added as written, "{n}" included.
      for (const json& value : lie.values)
        list->push_back(lie.repeat == 1 ? value : numbered(value, n));
    }
  } else if (lie.kind == LieKind::kPatch) {
    for (const auto& [pointer, value] : lie.set.items()) {
      try {
        // Writing through a pointer also creates what is missing: a new object member, or an
        // element past the end of an array, with nulls filling any gap. A step into a plain number
        // or text throws instead.
        body[json::json_pointer(pointer)] = value;
      } catch (const json::exception&) {
        // A pointer into nothing the reply has: that member is left out.
      }
    }
  }
  // The body is written out afresh, so its spacing and key order may differ from what the route
  // produced.
  reply.body = body.dump();
}

}  // namespace quarvane::test_server
