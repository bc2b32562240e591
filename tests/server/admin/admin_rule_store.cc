/*
 * Keeps validation rules and commit templates per repository in memory and hands them out as JSON.
 * A repository's rules come into being on the first list, update or reset that names it, copied
 * from a fixed table whose order every later step relies on. Update and seeding check their input
 * before they take the mutex, so a malformed body changes nothing. Templates live in a separate
 * map and have no defaults.
 */
#include "admin/admin_rule_store.h"

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// The config stays JSON text here and is parsed whenever a rule is made or reset, so each
// repository gets a value of its own; the text "null" becomes a JSON null.
struct DefaultRule {
  const char* key;
  bool enabled;
  const char* severity;
  const char* config;  // JSON text
  const char* description;
};

// The order is part of the contract: rules are created in it, and reset pairs rule i with row i.
constexpr DefaultRule kDefaults[] = {
    {"max_file_size", true, "warning", R"({"max_bytes":1073741824})",
     "Files larger than the limit are flagged"},
    {"forbidden_extensions", true, "error", R"({"extensions":[".tmp",".bak",".log"]})",
     "Files with these extensions cannot be checked in"},
    {"asset_naming", false, "info", R"({"pattern":"^[A-Z]{1,3}_[A-Za-z0-9_]+$"})",
     "Asset names follow the studio's prefix convention"},
    {"commit_message_required", true, "error", "null", "A check-in needs a message"},
};

// The match is exact, so "Error" is refused.
bool known_severity(const std::string& s) {
  return s == "error" || s == "warning" || s == "info";
}

}  // namespace

json AdminRuleStore::info(std::int64_t repo, const Rule& r) {
  return {{"id", r.id},
          {"repository_id", repo},
          {"rule_key", r.key},
          {"enabled", r.enabled},
          {"severity", r.severity},
          {"config", r.config},
          {"description", r.description},
          {"created_at", format_rfc3339(r.created_at)},
          {"updated_at", format_rfc3339(r.updated_at)}};
}

// The caller must hold the mutex. Ids come from one counter across repositories: with four
// defaults, the first repository touched gets 1 to 4 and the next 5 to 8. The creation time is
// that of the first touch, not the repository's own. The reference stays good when other
// repositories are added, since map nodes do not move.
std::vector<AdminRuleStore::Rule>& AdminRuleStore::rules_locked(std::int64_t repo,
                                                                std::int64_t now) {
  auto [it, fresh] = rules_.try_emplace(repo);
  if (fresh) {
    for (const DefaultRule& d : kDefaults) {
      it->second.push_back({next_id_++, d.key, d.enabled, d.severity, json::parse(d.config),
                            d.description, now, now});
    }
  }
  return it->second;
}

json AdminRuleStore::list(std::int64_t repo, std::int64_t now) {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const Rule& r : rules_locked(repo, now))
    out.push_back(info(repo, r));
  return out;
}

ApiResult<json> AdminRuleStore::update(std::int64_t repo, const std::string& key, const json& body,
                                       std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto enabled = required(bool_field(body, "enabled"), "enabled");
  auto severity = required(text_field(body, "severity"), "severity");
  if (!enabled || !severity)
    return std::unexpected(!enabled ? enabled.error() : severity.error());
  if (!known_severity(*severity))
    return std::unexpected(ApiFailure::bad_request("Unknown severity: " + *severity));
  // Presence is tested rather than the value, because null is a valid config.
  if (!body.contains("config"))
    return std::unexpected(ApiFailure::bad_request("config is required"));
  std::lock_guard lock(mu_);
  // An unknown key ends in a 404, yet the default set has been created by then if it was absent.
  for (Rule& r : rules_locked(repo, now)) {
    if (r.key != key)
      continue;
    r.enabled = *enabled;
    r.severity = *severity;
    r.config = body["config"];
    r.updated_at = now;
    return info(repo, r);
  }
  return std::unexpected(ApiFailure::not_found("Rule not found"));
}

json AdminRuleStore::reset(std::int64_t repo, std::int64_t now) {
  std::lock_guard lock(mu_);
  json out = json::array();
  std::vector<Rule>& rules = rules_locked(repo, now);
  // Pairing by index holds because rules are never added, removed or reordered once made. Key,
  // description, id and creation time are left alone.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const DefaultRule& d = kDefaults[i];
    rules[i].enabled = d.enabled;
    rules[i].severity = d.severity;
    rules[i].config = json::parse(d.config);
    rules[i].updated_at = now;
    out.push_back(info(repo, rules[i]));
  }
  return out;
}

json AdminRuleStore::templates(std::int64_t repo) const {
  std::lock_guard lock(mu_);
  // A plain find keeps this method const and adds no entry for a repository that was never seeded.
  auto it = templates_.find(repo);
  return it == templates_.end() ? json::array() : it->second;
}

ApiResult<json> AdminRuleStore::seed_templates(std::int64_t repo, const json& list) {
  if (!list.is_array())
    return std::unexpected(ApiFailure::bad_request("templates must be a list"));
  json kept = json::array();
  for (const json& t : list) {
    // A missing name or text reads as null and fails the string test. The contains test must
    // precede t["required"], as operator[] on a const object needs the key to exist.
    if (!t.is_object() || !t.value("name", json()).is_string() ||
        !t.value("template", json()).is_string() ||
        (t.contains("required") && !t["required"].is_boolean()))
      return std::unexpected(ApiFailure::bad_request("a template needs a name and a text"));
    // Copies just the known fields, so extra keys are dropped and an absent "required" is stored
    // as false.
    kept.push_back({{"name", t["name"]},
                    {"template", t["template"]},
                    {"required", t.value("required", false)}});
  }
  std::lock_guard lock(mu_);
  // Reached once the whole list has passed, so one bad entry leaves the earlier templates in
  // place.
  templates_[repo] = kept;
  return kept;
}

}  // namespace quarvane::test_server
