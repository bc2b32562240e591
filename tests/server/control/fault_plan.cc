/*
 * Turns fault settings given as JSON into rules and hands them out to requests as they arrive.
 * configure has parse_rule check each rule and then swaps in the whole plan; take finds the first
 * rule that fits a request and uses up one of its turns; describe writes the plan back as JSON.
 * Latency, bandwidth and rules are guarded by one mutex.
 */
#include "control/fault_plan.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

struct KindName {
  FaultKind kind;
  const char* name;
};
// Read both ways: parse_rule goes from name to kind, kind_name from kind to name. A kind missing
// here would be refused by name and described as "status".
constexpr KindName kKinds[] = {
    {FaultKind::kStatus, "status"},
    {FaultKind::kMalformedJson, "malformed_json"},
    {FaultKind::kDuplicateKey, "duplicate_key"},
    {FaultKind::kNoData, "no_data"},
    {FaultKind::kStall, "stall"},
    {FaultKind::kDrop, "drop"},
    {FaultKind::kTruncate, "truncate"},
    {FaultKind::kCloseBeforeBody, "close_before_body"},
    {FaultKind::kReply, "reply"},
};

const char* kind_name(FaultKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind)
      return k.name;
  }
  return "status";
}

const char* body_name(FaultBody body) {
  switch (body) {
    case FaultBody::kJson:
      return "json";
    case FaultBody::kText:
      return "text";
    case FaultBody::kEmpty:
      return "empty";
  }
  // Reached only by a value the switch does not list.
  return "json";
}

std::expected<FaultRule, std::string> parse_rule(const json& j) {
  if (!j.is_object())
    return std::unexpected("a rule must be an object");
  FaultRule rule;
  std::string route = j.value("route", std::string("**"));
  // "GET /api/repositories" splits into the method GET and the pattern /api/repositories. Without
  // a blank the method stays empty, which take reads as any method.
  std::size_t blank = route.find(' ');
  if (blank != std::string::npos) {
    rule.method = route.substr(0, blank);
    rule.path_pattern = route.substr(blank + 1);
  } else {
    rule.path_pattern = route;
  }
  std::string kind = j.value("fault", std::string("status"));
  bool known = false;
  for (const auto& k : kKinds) {
    if (kind == k.name) {
      rule.kind = k.kind;
      known = true;
    }
  }
  if (!known)
    return std::unexpected("unknown fault \"" + kind + "\"");
  // always wins over times, which is then not even checked. The -1 marks a rule that take does not
  // count down.
  if (j.value("always", false)) {
    rule.remaining = -1;
  } else {
    auto times = j.find("times");
    if (times != j.end()) {
      if (!times->is_number_integer() || times->get<int>() < 1) {
        return std::unexpected("times must be a positive integer");
      }
      rule.remaining = times->get<int>();
    }
  }
  auto status = j.find("status");
  if (status != j.end()) {
    if (!status->is_number_integer() || *status < 100 || *status > 599) {
      return std::unexpected("status must be an HTTP status code");
    }
    rule.status = status->get<int>();
  }
  std::string body = j.value("body", std::string("json"));
  if (body == "json")
    rule.body = FaultBody::kJson;
  else if (body == "text")
    rule.body = FaultBody::kText;
  else if (body == "empty")
    rule.body = FaultBody::kEmpty;
  else
    return std::unexpected("body must be json, text or empty");
  auto message = j.find("message");
  if (message != j.end()) {
    if (!message->is_string())
      return std::unexpected("message must be text");
    rule.message = message->get<std::string>();
  }
  auto verbatim = j.find("reply");
  if (verbatim != j.end()) {
    if (!verbatim->is_string())
      return std::unexpected("reply must be text");
    rule.reply = verbatim->get<std::string>();
  }
  auto stall = j.find("stall_ms");
  if (stall != j.end()) {
    if (!stall->is_number_integer() || *stall < 0)
      return std::unexpected("stall_ms must be >= 0");
    rule.stall_ms = stall->get<std::int64_t>();
  }
  return rule;
}

}  // namespace

bool route_pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty())
    return path.empty();
  // Has to be tested before the single *, which this pattern starts with too. i runs up to
  // path.size() so that the wildcard may take nothing or all that is left.
  if (pattern.starts_with("**")) {
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (route_pattern_matches(pattern.substr(2), path.substr(i)))
        return true;
    }
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (route_pattern_matches(pattern.substr(1), path.substr(i)))
        return true;
      // The rest of the pattern has already been tried at the slash itself; stopping now keeps *
      // within one segment.
      if (i < path.size() && path[i] == '/')
        break;
    }
    return false;
  }
  return !path.empty() && pattern.front() == path.front() &&
         route_pattern_matches(pattern.substr(1), path.substr(1));
}

std::expected<void, std::string> FaultPlan::configure(const json& settings) {
  if (!settings.is_object())
    return std::unexpected("the fault settings must be an object");
  // Keys left out fall back to these values and do not keep the old ones. Everything is gathered
  // in locals first, so one bad rule refuses the whole plan and leaves the current one in place.
  std::int64_t latency = 0;
  std::uint64_t bandwidth = 0;
  std::vector<FaultRule> rules;
  auto l = settings.find("latency_ms");
  if (l != settings.end()) {
    if (!l->is_number_integer() || *l < 0)
      return std::unexpected("latency_ms must be >= 0");
    latency = l->get<std::int64_t>();
  }
  auto b = settings.find("bandwidth_bytes_per_sec");
  if (b != settings.end()) {
    // Parsed JSON text holds a non-negative whole number as unsigned, so this refuses negatives
    // and fractions. A json value built in C++ from a plain int is signed and would be refused
    // too.
    if (!b->is_number_unsigned())
      return std::unexpected("bandwidth_bytes_per_sec must be >= 0");
    bandwidth = b->get<std::uint64_t>();
  }
  auto r = settings.find("rules");
  if (r != settings.end()) {
    if (!r->is_array())
      return std::unexpected("rules must be a list");
    for (const json& j : *r) {
      auto rule = parse_rule(j);
      if (!rule)
        return std::unexpected(rule.error());
      rules.push_back(std::move(*rule));
    }
  }
  std::lock_guard lock(mu_);
  latency_ms_ = latency;
  bandwidth_ = bandwidth;
  rules_ = std::move(rules);
  return {};
}

void FaultPlan::clear() {
  std::lock_guard lock(mu_);
  latency_ms_ = 0;
  bandwidth_ = 0;
  rules_.clear();
}

json FaultPlan::describe() const {
  std::lock_guard lock(mu_);
  json rules = json::array();
  for (const auto& r : rules_) {
    json j = {{"route", r.method.empty() ? r.path_pattern : r.method + " " + r.path_pattern},
              {"fault", kind_name(r.kind)},
              {"status", r.status},
              {"body", body_name(r.body)},
              {"message", r.message},
              {"stall_ms", r.stall_ms}};
    // Shows the turns left, not the number first given: a rule set to 5 and used twice reads 3.
    if (r.remaining < 0)
      j["always"] = true;
    else
      j["times"] = r.remaining;
    rules.push_back(std::move(j));
  }
  return {{"latency_ms", latency_ms_},
          {"bandwidth_bytes_per_sec", bandwidth_},
          {"rules", std::move(rules)}};
}

std::optional<FaultRule> FaultPlan::take(std::string_view method, std::string_view path,
                                         bool at_head) {
  std::lock_guard lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // With at_head only close_before_body rules count, without it only the others. A rule passed
    // over here keeps its turns.
    if ((it->kind == FaultKind::kCloseBeforeBody) != at_head)
      continue;
    if (!it->method.empty() && it->method != method)
      continue;
    if (!route_pattern_matches(it->path_pattern, path))
      continue;
    // Copied first because erase destroys the stored rule. With remaining at 2, the first take
    // leaves 1 and the second removes the rule; -1 fails the > 0 test and stays until configure or
    // clear.
    FaultRule taken = *it;
    if (it->remaining > 0 && --it->remaining == 0)
      rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::int64_t FaultPlan::latency_ms() const {
  std::lock_guard lock(mu_);
  return latency_ms_;
}

std::uint64_t FaultPlan::bandwidth() const {
  std::lock_guard lock(mu_);
  return bandwidth_;
}

// Changes the latency alone, whereas configure would also replace the rules and their remaining
// turns.
void FaultPlan::set_latency_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  latency_ms_ = ms;
}

void FaultPlan::set_bandwidth(std::uint64_t bytes_per_second) {
  std::lock_guard lock(mu_);
  bandwidth_ = bytes_per_second;
}

}  // namespace quarvane::test_server
