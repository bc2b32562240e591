/*
 * Reads a user or a group out of a request body and writes one back into a reply. Reading folds a
 * username into a user id first, so the later checks, exactly one kind and then existence, deal
 * with ids alone. Writing looks the names up again from the stored ids.
 */
#include "admin/admin_access_subject.h"

#include "core/body_fields.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using nlohmann::json;

ApiResult<AccessSubject> read_access_subject(const json& body, const UserDirectory& users,
                                             GroupStore& groups) {
  auto user_id = int_field(body, "user_id");
  auto username = text_field(body, "username");
  auto group_id = int_field(body, "group_id");
  // With several malformed fields, the first in the order user_id, username, group_id is the one
  // reported.
  if (!user_id || !username || !group_id)
    return std::unexpected(!user_id    ? user_id.error()
                           : !username ? username.error()
                                       : group_id.error());
  AccessSubject subject{*user_id, *group_id};
  if (*username) {
    auto named = users.find_name(**username);
    if (!named)
      return std::unexpected(ApiFailure::not_found("User not found"));
    // Giving both is fine when they agree: id 7 with the name of account 7 passes.
    if (subject.user_id && *subject.user_id != named->id)
      return std::unexpected(ApiFailure::bad_request("user_id and username name two users"));
    subject.user_id = named->id;
  }
  // Equal flags mean both or neither. The name is an id by now, so a username beside a group_id is
  // refused too.
  if (subject.user_id.has_value() == subject.group_id.has_value())
    return std::unexpected(ApiFailure::bad_request("Give either a user or a group"));
  if (subject.user_id && !users.find(*subject.user_id))
    return std::unexpected(ApiFailure::not_found("User not found"));
  if (subject.group_id && !groups.name_of(*subject.group_id))
    return std::unexpected(ApiFailure::not_found("Group not found"));
  return subject;
}

void write_access_subject(json& out, const AccessSubject& subject, const UserDirectory& users,
                          GroupStore& groups) {
  // Ids come from the subject and names from these lookups, so a deleted account leaves its id
  // with a null name.
  auto account = subject.user_id ? users.find(*subject.user_id) : std::nullopt;
  auto group = subject.group_id ? groups.name_of(*subject.group_id) : std::nullopt;
  out["user_id"] = subject.user_id ? json(*subject.user_id) : json();
  out["username"] = account ? json(account->username) : json();
  out["group_id"] = subject.group_id ? json(*subject.group_id) : json();
  out["group_name"] = group ? json(*group) : json();
}

ApiResult<std::int64_t> access_repository(const RepositoryStore& repos, const std::string& text) {
  auto known = known_repository(repos, text);
  if (!known)
    return std::unexpected(known.error());
  return path_id(text, "Repository");
}

}  // namespace quarvane::test_server
