/*
 * Keeps user groups in memory behind one mutex and answers with JSON. A group stores its members
 * as user ids with the time they were added; names, emails and roles are read from the user
 * directory for each answer, so they follow later account changes. Methods that take a body check
 * its fields before locking, then look up and change the group under a single lock. Helpers ending
 * in _locked take no lock themselves and need the caller to hold it.
 */
#include "admin/group_store.h"

#include <algorithm>

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

ApiFailure group_not_found() {
  return ApiFailure::not_found("Group not found");
}

}  // namespace

// The pointer leads into groups_ itself, so use it only while the mutex is held: adding or
// removing a group may move the elements. Null means no such group.
GroupStore::Group* GroupStore::find_locked(std::int64_t group) {
  auto it = std::ranges::find(groups_, group, &Group::id);
  return it == groups_.end() ? nullptr : &*it;
}

json GroupStore::members_locked(const Group& group) const {
  json out = json::array();
  for (const Member& m : group.members) {
    // A member whose account the directory no longer finds is left out of the answer but stays
    // stored in the group. The directory is called with this store's mutex held, so it must not
    // call back into this store.
    auto account = users_.find(m.user_id);
    if (!account)
      continue;
    out.push_back({{"user_id", account->id},
                   {"username", account->username},
                   {"email", account->email},
                   {"role", account->role},
                   {"added_at", format_rfc3339(m.added_at)}});
  }
  return out;
}

json GroupStore::info_locked(const Group& group) const {
  return {{"id", group.id},
          {"name", group.name},
          {"description", group.description ? json(*group.description) : json(nullptr)},
          {"member_count", members_locked(group).size()},
          {"created_at", format_rfc3339(group.created_at)},
          {"updated_at", format_rfc3339(group.updated_at)}};
}

json GroupStore::list() {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const Group& g : groups_)
    out.push_back(info_locked(g));
  return out;
}

ApiResult<json> GroupStore::get(std::int64_t group) {
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  if (g == nullptr)
    return std::unexpected(group_not_found());
  // Same fields as the summary, with the full member list in place of the count.
  return json{{"id", g->id},
              {"name", g->name},
              {"description", g->description ? json(*g->description) : json(nullptr)},
              {"created_at", format_rfc3339(g->created_at)},
              {"updated_at", format_rfc3339(g->updated_at)},
              {"members", members_locked(*g)}};
}

ApiResult<json> GroupStore::members(std::int64_t group) {
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  if (g == nullptr)
    return std::unexpected(group_not_found());
  return members_locked(*g);
}

ApiResult<json> GroupStore::create(const json& body, std::int64_t now) {
  auto object = body_object(body);
  if (!object)
    return std::unexpected(object.error());
  auto name = required(text_field(body, "name"), "name");
  // Optional here: an absent description is stored as none and answered as null.
  auto description = text_field(body, "description");
  if (!name || !description)
    return std::unexpected(!name ? name.error() : description.error());
  std::lock_guard lock(mu_);
  // The search and the insertion share one lock, so two requests at once cannot both take a name.
  // Names are compared exactly; "Art" and "art" may coexist.
  if (std::ranges::find(groups_, *name, &Group::name) != groups_.end())
    return std::unexpected(ApiFailure::conflict("Group name already exists"));
  // The counter only moves forward, so removing a group does not free its id for a later one.
  groups_.push_back({next_id_++, *name, *description, now, now, {}});
  return info_locked(groups_.back());
}

ApiResult<json> GroupStore::update(std::int64_t group, const json& body, std::int64_t now) {
  auto object = body_object(body);
  if (!object)
    return std::unexpected(object.error());
  // An absent name keeps the old one, whereas a null is refused, since a group must have a name.
  if (body.contains("name") && body["name"].is_null())
    return std::unexpected(ApiFailure::bad_request("name cannot be null"));
  auto name = text_field(body, "name");
  auto description = text_field(body, "description");
  if (!name || !description)
    return std::unexpected(!name ? name.error() : description.error());
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  if (g == nullptr)
    return std::unexpected(group_not_found());
  if (*name) {
    for (const Group& other : groups_) {
      // The group itself is skipped, so sending its current name again is no conflict. The return
      // comes before any field is written, and a refused rename leaves the description unchanged
      // too.
      if (other.id != group && other.name == **name)
        return std::unexpected(ApiFailure::conflict("Group name already exists"));
    }
    g->name = **name;
  }
  // An absent key and a null both read as an empty value, so the body is asked whether the key was
  // sent.
  if (body.contains("description"))
    g->description = *description;  // a null clears it
  // Moves even when the body is an empty object and nothing else changed.
  g->updated_at = now;
  return info_locked(*g);
}

ApiResult<json> GroupStore::remove(std::int64_t group) {
  std::lock_guard lock(mu_);
  // The number erased tells a removal from an unknown id. Memberships are stored inside the group
  // and vanish with it.
  if (std::erase_if(groups_, [group](const Group& g) { return g.id == group; }) == 0)
    return std::unexpected(group_not_found());
  return json(nullptr);
}

ApiResult<json> GroupStore::add_member(std::int64_t group, const json& body, std::int64_t now) {
  auto object = body_object(body);
  if (!object)
    return std::unexpected(object.error());
  auto user = required(int_field(body, "user_id"), "user_id");
  if (!user)
    return std::unexpected(user.error());
  // Done before locking, so when both the user and the group are unknown the reply is about the
  // user.
  if (!users_.find(*user))
    return std::unexpected(ApiFailure::not_found("User not found"));
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  if (g == nullptr)
    return std::unexpected(group_not_found());
  // Keeps a user at most once in a group, which the counts and lists rely on.
  if (std::ranges::find(g->members, *user, &Member::user_id) != g->members.end())
    return std::unexpected(ApiFailure::conflict("User is already a member"));
  g->members.push_back({*user, now});
  return json(nullptr);
}

ApiResult<json> GroupStore::remove_member(std::int64_t group, std::int64_t user) {
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  if (g == nullptr)
    return std::unexpected(group_not_found());
  // An unknown group and a user who is not in it are both 404s, told apart by their messages.
  if (std::erase_if(g->members, [user](const Member& m) { return m.user_id == user; }) == 0)
    return std::unexpected(ApiFailure::not_found("Member not found"));
  return json(nullptr);
}

// Ids come in the order the groups were created; a user in none, or an unknown one, gets an empty
// list.
std::vector<std::int64_t> GroupStore::groups_of(std::int64_t user) {
  std::lock_guard lock(mu_);
  std::vector<std::int64_t> out;
  for (const Group& g : groups_) {
    if (std::ranges::find(g.members, user, &Member::user_id) != g.members.end())
      out.push_back(g.id);
  }
  return out;
}

std::optional<std::string> GroupStore::name_of(std::int64_t group) {
  std::lock_guard lock(mu_);
  Group* g = find_locked(group);
  // The name is copied while the lock is held, so the result stays usable after the group is
  // renamed or removed.
  return g ? std::optional(g->name) : std::nullopt;
}

}  // namespace quarvane::test_server
