// GroupStore: the server's user groups and their members. Members are kept
// as account ids and shown with the account's current name, address and
// role; an account deleted since is left out. One mutex guards everything.
#ifndef QUARVANE_TESTS_SERVER_ADMIN_GROUP_STORE_H_
#define QUARVANE_TESTS_SERVER_ADMIN_GROUP_STORE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/user_directory.h"
#include "core/api_failure.h"

namespace quarvane::test_server {

class GroupStore {
 public:
  explicit GroupStore(const UserDirectory& users) : users_(users) {}

  nlohmann::json list();                                  // GroupInfo
  ApiResult<nlohmann::json> get(std::int64_t group);      // GroupWithMembers
  ApiResult<nlohmann::json> members(std::int64_t group);  // GroupMemberInfo
  // 409 when the name is taken.
  ApiResult<nlohmann::json> create(const nlohmann::json& body, std::int64_t now);
  // An absent key changes nothing; a null `description` clears it, a null
  // `name` is refused.
  ApiResult<nlohmann::json> update(std::int64_t group, const nlohmann::json& body,
                                   std::int64_t now);
  ApiResult<nlohmann::json> remove(std::int64_t group);
  ApiResult<nlohmann::json> add_member(std::int64_t group, const nlohmann::json& body,
                                       std::int64_t now);
  ApiResult<nlohmann::json> remove_member(std::int64_t group, std::int64_t user);

  // The groups `user` belongs to.
  std::vector<std::int64_t> groups_of(std::int64_t user);
  // The name of a group, if it exists.
  std::optional<std::string> name_of(std::int64_t group);

 private:
  struct Member {
    std::int64_t user_id = 0;
    std::int64_t added_at = 0;
  };
  struct Group {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::vector<Member> members;
  };
  Group* find_locked(std::int64_t group);
  nlohmann::json members_locked(const Group& group) const;
  nlohmann::json info_locked(const Group& group) const;

  const UserDirectory& users_;
  std::mutex mu_;
  std::vector<Group> groups_;
  std::int64_t next_id_ = 1;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_ADMIN_GROUP_STORE_H_
