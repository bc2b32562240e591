// The subject of a permission rule or a build-access grant: one user, named
// by id or by exact name, or one group, read from the body keys `user_id`,
// `username` and `group_id` (absent or null: not given); and the repository
// it is about, from the route's id text.
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_SUBJECT_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_SUBJECT_H_

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "admin/group_store.h"
#include "auth/user_directory.h"
#include "core/api_failure.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

struct AccessSubject {
  std::optional<std::int64_t> user_id;   // set for a user
  std::optional<std::int64_t> group_id;  // set for a group

  bool operator==(const AccessSubject&) const = default;
};

// 400 when none or both of a user and a group are named, or an id and a
// name name two users; 404 when the user or group does not exist.
ApiResult<AccessSubject> read_access_subject(const nlohmann::json& body, const UserDirectory& users,
                                             GroupStore& groups);

// The subject's names as replies carry them: `user_id`, `username`,
// `group_id`, `group_name`, each null when not the subject's kind (a name
// is null too once its account or group is gone).
void write_access_subject(nlohmann::json& out, const AccessSubject& subject,
                          const UserDirectory& users, GroupStore& groups);

// The id of an existing repository, or 404 "Repository not found".
ApiResult<std::int64_t> access_repository(const RepositoryStore& repos, const std::string& text);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_SUBJECT_H_
