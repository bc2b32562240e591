// Records of the administration pages: users, groups and their members,
// repositories as administrators see them, path permissions, picker users,
// validation rules, build-access grants and repository administrators. The
// core passes every value through unchanged; role, level and severity texts
// are the server's.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_ADMIN_RECORDS_H_
#define QUARVANE_RECORDS_ADMIN_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

// One user account.
struct AdminUserInfo {
  std::int64_t id = 0;
  std::string username;
  std::string email;
  std::string role;
  bool is_active = false;
  std::string created_at;
  std::optional<std::string> last_login_at;

  bool operator==(const AdminUserInfo&) const = default;
};

// One user group, without its members.
struct GroupInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::int64_t member_count = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const GroupInfo&) const = default;
};

// One member of a group; every field is required.
struct GroupMemberInfo {
  std::int64_t user_id = 0;
  std::string username;
  std::string email;
  std::string role;
  std::string added_at;

  bool operator==(const GroupMemberInfo&) const = default;
};

// One group with its members (GET /api/admin/groups/{id}).
struct GroupWithMembers {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  std::vector<GroupMemberInfo> members;

  bool operator==(const GroupWithMembers&) const = default;
};

// One repository as administrators see it; inactive means deleted and
// restorable.
struct AdminRepoInfo {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string storage_path;
  bool is_active = false;
  std::string created_at;
  std::string updated_at;

  bool operator==(const AdminRepoInfo&) const = default;
};

// One path permission rule of a repository, for a user or a group.
struct PermissionInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> username;
  std::optional<std::int64_t> group_id;
  std::optional<std::string> group_name;
  std::string path_pattern;
  std::string permission_level;
  std::int32_t priority = 0;
  std::string created_at;

  bool operator==(const PermissionInfo&) const = default;
};

// A user for a picker list.
struct SimpleUserInfo {
  std::int64_t id = 0;
  std::string username;

  bool operator==(const SimpleUserInfo&) const = default;
};

// One validation rule of a repository. `config` is required as a key but may
// hold null.
struct ValidationRule {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::string rule_key;
  bool enabled = false;
  std::string severity;
  json::JsonValue config;
  std::string description;
  std::string created_at;
  std::string updated_at;

  bool operator==(const ValidationRule&) const = default;
};

// One grant that opens a repository's builds to a user or a group.
struct BuildAccessInfo {
  std::int64_t id = 0;
  std::int64_t repository_id = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> username;
  std::optional<std::int64_t> group_id;
  std::optional<std::string> group_name;
  std::optional<std::string> granted_by_username;
  std::string created_at;

  bool operator==(const BuildAccessInfo&) const = default;
};

// One administrator of one repository; a grant is named by repository and
// user and has no id of its own.
struct ProjectAdminInfo {
  std::int64_t user_id = 0;
  std::string username;
  std::int64_t repository_id = 0;
  std::string repository_name;
  std::optional<std::string> granted_by_username;
  std::string created_at;

  bool operator==(const ProjectAdminInfo&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(AdminUserInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role),
                     QUARVANE_JSON_FIELD(is_active), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(last_login_at));

QUARVANE_JSON_RECORD(GroupInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(member_count),
                     QUARVANE_JSON_FIELD(created_at), QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(GroupMemberInfo, QUARVANE_JSON_FIELD(user_id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(email), QUARVANE_JSON_FIELD(role),
                     QUARVANE_JSON_FIELD(added_at));

QUARVANE_JSON_RECORD(GroupWithMembers, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at), QUARVANE_JSON_FIELD(members));

QUARVANE_JSON_RECORD(AdminRepoInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(storage_path),
                     QUARVANE_JSON_FIELD(is_active), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(PermissionInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(user_id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(group_id), QUARVANE_JSON_FIELD(group_name),
                     QUARVANE_JSON_FIELD(path_pattern), QUARVANE_JSON_FIELD(permission_level),
                     QUARVANE_JSON_FIELD(priority), QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(SimpleUserInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username));

QUARVANE_JSON_RECORD(ValidationRule, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(rule_key), QUARVANE_JSON_FIELD(enabled),
                     QUARVANE_JSON_FIELD(severity), QUARVANE_JSON_FIELD(config),
                     QUARVANE_JSON_FIELD(description), QUARVANE_JSON_FIELD(created_at),
                     QUARVANE_JSON_FIELD(updated_at));

QUARVANE_JSON_RECORD(BuildAccessInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(repository_id),
                     QUARVANE_JSON_FIELD(user_id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(group_id), QUARVANE_JSON_FIELD(group_name),
                     QUARVANE_JSON_FIELD(granted_by_username), QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(ProjectAdminInfo, QUARVANE_JSON_FIELD(user_id), QUARVANE_JSON_FIELD(username),
                     QUARVANE_JSON_FIELD(repository_id), QUARVANE_JSON_FIELD(repository_name),
                     QUARVANE_JSON_FIELD(granted_by_username), QUARVANE_JSON_FIELD(created_at));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_ADMIN_RECORDS_H_
