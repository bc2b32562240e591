// AccessStore: who administers each repository (a grant named by repository
// and user) and who may see and download its builds beyond its members (a
// grant to a user or a group, named by its own id). Names in replies are the
// accounts' and groups' current ones. One mutex guards the grants (users
// and groups, read under it, never call back).
#ifndef QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_STORE_H_
#define QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_STORE_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/admin_access_subject.h"
#include "admin/group_store.h"
#include "auth/user_directory.h"
#include "core/api_failure.h"

namespace quarvane::test_server {

// The repository a grant belongs to, as replies name it.
struct GrantRepository {
  std::int64_t id = 0;
  std::string name;
};

class AccessStore {
 public:
  AccessStore(const UserDirectory& users, GroupStore& groups) : users_(users), groups_(groups) {}

  // ProjectAdminInfo records, oldest grant first; an account deleted since
  // is left out.
  nlohmann::json admins(const GrantRepository& repo);
  // {user_id}; 404 for an unknown user, 409 when already an administrator.
  ApiResult<nlohmann::json> grant_admin(const GrantRepository& repo, const nlohmann::json& body,
                                        std::int64_t granted_by, std::int64_t now);
  ApiResult<nlohmann::json> revoke_admin(std::int64_t repo, std::int64_t user);
  // Whether an administrator has made `user` an administrator of `repo`.
  bool administers(std::int64_t repo, std::int64_t user);

  // BuildAccessInfo records, oldest first.
  nlohmann::json build_access(std::int64_t repo);
  // {user_id, group_id, username} naming one subject; 409 when it already
  // has access.
  ApiResult<nlohmann::json> grant_build_access(std::int64_t repo, const nlohmann::json& body,
                                               std::int64_t granted_by, std::int64_t now);
  // Answers the grant removed.
  ApiResult<nlohmann::json> revoke_build_access(std::int64_t repo, std::int64_t grant);

 private:
  struct AdminGrant {
    std::int64_t repository_id = 0;
    std::int64_t user_id = 0;
    std::int64_t granted_by = 0;
    std::int64_t created_at = 0;
  };
  struct BuildGrant {
    std::int64_t id = 0;
    std::int64_t repository_id = 0;
    AccessSubject subject;
    std::int64_t granted_by = 0;
    std::int64_t created_at = 0;
  };
  nlohmann::json admin_info(const AdminGrant& grant, const GrantRepository& repo) const;
  nlohmann::json build_info(const BuildGrant& grant) const;
  nlohmann::json granted_by(std::int64_t user) const;

  const UserDirectory& users_;
  GroupStore& groups_;
  std::mutex mu_;
  std::vector<AdminGrant> admins_;
  std::vector<BuildGrant> builds_;
  std::int64_t next_build_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_ADMIN_ACCESS_STORE_H_
