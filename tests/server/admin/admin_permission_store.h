// PermissionStore: the path permission rules of each repository, each giving
// a level ("write", "read" or "none") on a path pattern to one user or one
// group, with a priority. A test asks which rule decides for a user on a
// path: among the user's own rules and those of the user's groups whose
// pattern matches, the highest priority wins; at equal priority a user's own
// rule wins over a group's, then the older rule. No rule: "write", as every
// member may. One mutex guards the rules (users and groups, read under it,
// never call back).
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_PERMISSION_STORE_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_PERMISSION_STORE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/admin_access_subject.h"
#include "admin/group_store.h"
#include "auth/user_directory.h"
#include "core/api_failure.h"

namespace quarvane::test_server {

// Patterns and paths are compared without a leading "/": "*" stands for
// any text within one folder, "?" for one character of it, "**" for any
// text across folders, and "X/**" also matches X itself.
bool permission_pattern_matches(std::string_view pattern, std::string_view path);

class PermissionStore {
 public:
  PermissionStore(const UserDirectory& users, GroupStore& groups)
      : users_(users), groups_(groups) {}

  // PermissionInfo records, highest priority first, then oldest first.
  nlohmann::json list(std::int64_t repo);
  ApiResult<nlohmann::json> create(std::int64_t repo, const nlohmann::json& body, std::int64_t now);
  // An absent key changes nothing; every field is required, so a null is
  // refused.
  ApiResult<nlohmann::json> update(std::int64_t repo, std::int64_t rule,
                                   const nlohmann::json& body);
  // Answers the rule removed.
  ApiResult<nlohmann::json> remove(std::int64_t repo, std::int64_t rule);
  // {user_id, path}: TestPermissionResult.
  ApiResult<nlohmann::json> test(std::int64_t repo, const nlohmann::json& body);

 private:
  struct Rule {
    std::int64_t id = 0;
    std::int64_t repository_id = 0;
    AccessSubject subject;
    std::string path_pattern;
    std::string permission_level;
    std::int32_t priority = 0;
    std::int64_t created_at = 0;
  };
  nlohmann::json info(const Rule& rule) const;
  Rule* find_locked(std::int64_t repo, std::int64_t rule);

  const UserDirectory& users_;
  GroupStore& groups_;
  std::mutex mu_;
  std::vector<Rule> rules_;
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_PERMISSION_STORE_H_
