// Who may do what, by role, as the server decides it:
// - "admin" administers the whole server: accounts, groups, repositories,
//   the audit log, distribution links and the server's own update;
// - "project_admin" administers only the repositories an administrator made
//   them an administrator of (their permissions, build access, rules,
//   webhooks, files, storage and locks), and beyond them lists accounts and
//   creates accounts that are not server administrators;
// - "admin" and "lead" manage task boards: columns, anyone's card and
//   anyone's assignment. Every other member adds, changes and moves cards,
//   deletes only the cards they created and assigns or unassigns only
//   themselves.
// Roles are compared exactly, as they are stored.
#ifndef QUARVANE_TESTS_SERVER_CORE_ROLES_H_
#define QUARVANE_TESTS_SERVER_CORE_ROLES_H_

#include <cstdint>

#include "admin/admin_access_store.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

inline bool is_server_admin(const Actor& actor) {
  return actor.role == "admin";
}

// An "admin" or a "project_admin", whatever they administer.
inline bool has_admin_role(const Actor& actor) {
  return actor.role == "admin" || actor.role == "project_admin";
}

inline bool manages_boards(const Actor& actor) {
  return actor.role == "admin" || actor.role == "lead";
}

// Whether `actor` administers repository `repo`.
inline bool administers(AccessStore& access, const Actor& actor, std::int64_t repo) {
  return is_server_admin(actor) ||
         (actor.role == "project_admin" && access.administers(repo, actor.id));
}

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_ROLES_H_
