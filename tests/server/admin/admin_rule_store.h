// AdminRuleStore: each repository's validation rules, which start as the
// server's default set and go back to it on reset, and its commit message
// templates, which tests seed through a control endpoint. One mutex guards
// everything.
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_RULE_STORE_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_RULE_STORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

class AdminRuleStore {
 public:
  // ValidationRule records in the default set's order.
  nlohmann::json list(std::int64_t repo, std::int64_t now);
  // `enabled` (boolean), `severity` ("error", "warning" or "info") and
  // `config` (any value, null too) all required; 404 for a key the set does
  // not hold.
  ApiResult<nlohmann::json> update(std::int64_t repo, const std::string& key,
                                   const nlohmann::json& body, std::int64_t now);
  // Every rule back to its default; ids and creation times kept.
  nlohmann::json reset(std::int64_t repo, std::int64_t now);

  // CommitTemplate records as seeded.
  nlohmann::json templates(std::int64_t repo) const;
  // Replaces the repository's templates: a list of {name, template,
  // required (optional)}.
  ApiResult<nlohmann::json> seed_templates(std::int64_t repo, const nlohmann::json& list);

 private:
  struct Rule {
    std::int64_t id = 0;
    std::string key;
    bool enabled = false;
    std::string severity;
    nlohmann::json config;
    std::string description;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
  };
  std::vector<Rule>& rules_locked(std::int64_t repo, std::int64_t now);
  static nlohmann::json info(std::int64_t repo, const Rule& rule);

  mutable std::mutex mu_;
  std::map<std::int64_t, std::vector<Rule>> rules_;
  std::map<std::int64_t, nlohmann::json> templates_;
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_RULE_STORE_H_
