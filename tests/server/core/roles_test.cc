/*
 * Runs requests against a started test server under different roles and compares the status codes.
 * The fixture adds a lead and a project administrator, and each test signs in the users it needs
 * and then sends requests whose order matters, since later checks build on cards, links and grants
 * made by earlier ones. Refusals are mixed with requests that succeed on the same routes, which
 * shows that the role decides and not a wrong path or body.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

class TestServerRolesTest : public TestServerTest {
 protected:
  // Users are appended to those already in the options, while the repositories are replaced. The
  // tests address the two as 1 and 2.
  void SetUp() override {
    start([](ServerOptions& o) {
      o.users.push_back({"lena", "lena-pw", "lead"});
      o.users.push_back({"pat", "pat-pw", "project_admin"});
      o.repositories = {"game", "patch"};
    });
  }

  // A request that got no response gives -1, which matches no expected status, so the check fails
  // without touching an empty result.
  int status_of(const httplib::Result& res) { return res ? res->status : -1; }

  httplib::Result put(const std::string& token, const std::string& path, const json& body) {
    return client()->Put(path, bearer(token), body.dump(), "application/json");
  }

  httplib::Result remove(const std::string& token, const std::string& path) {
    return client()->Delete(path, bearer(token));
  }

  // The list is an administration route, so root must be a token that may read it. A missing name
  // records a failure and returns 0, and the test goes on.
  std::int64_t user_id(const std::string& root, const std::string& name) {
    auto listed = get(root, "/api/admin/users");
    const json users = json::parse(listed->body)["data"];
    for (const json& user : users) {
      if (user["username"] == name)
        return user["id"].get<std::int64_t>();
    }
    ADD_FAILURE() << "no user " << name << " in " << listed->body;
    return 0;
  }
};

TEST_F(TestServerRolesTest, MembersDeleteOnlyTheirOwnCardsAndAssignOnlyThemselves) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  std::string lena = login("lena", "lena-pw");
  std::string root = login("root", "root-pw");
  // Creates a card with the given token, so that user is its creator, which decides who may delete
  // it later.
  auto card = [&](const std::string& token, const std::string& title) {
    auto res = post(token, "/api/tasks/1/tasks", {{"title", title}});
    EXPECT_EQ(status_of(res), 200) << (res ? res->body : "");
    return json::parse(res->body)["data"]["id"].get<std::int64_t>();
  };
  auto task = [](std::int64_t id) {
    return "/api/tasks/1/tasks/" + std::to_string(id);
  };
  const std::int64_t alice_id = user_id(root, "alice");
  const std::int64_t bob_id = user_id(root, "bob");

  std::int64_t alices = card(alice, "alice's");
  // The card must survive this attempt, since the steps below go on using it until Alice deletes
  // it.
  EXPECT_EQ(status_of(remove(bob, task(alices))), 403);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", {alice_id}}})), 403);
  // The request carries the whole list of assignees, and what counts is the difference from the
  // current one. Bob may add himself and then send an empty list, which takes off only himself.
  // Once Lena has assigned Alice, the same empty list would remove someone else and is refused.
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", {bob_id}}})), 200);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", json::array()}})), 200);
  EXPECT_EQ(status_of(put(lena, task(alices) + "/assignees", {{"user_ids", {alice_id}}})), 200);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", json::array()}})),
            403);  // taking Alice off is a manager's
  // Editing is open to members even on a card they did not create, unlike deleting it.
  EXPECT_EQ(status_of(put(bob, task(alices), {{"title", "renamed"}})), 200);
  EXPECT_EQ(status_of(remove(alice, task(alices))), 200);
  // Bob creates both of these cards, so the lead and the administrator are each deleting a card
  // that is not theirs.
  EXPECT_EQ(status_of(remove(lena, task(card(bob, "bob's")))), 200);
  EXPECT_EQ(status_of(remove(root, task(card(bob, "bob's again")))), 200);

  EXPECT_EQ(status_of(post(bob, "/api/tasks/1/columns", {{"name", "Blocked"}})), 403);
  auto column = post(lena, "/api/tasks/1/columns", {{"name", "Blocked"}});
  ASSERT_EQ(status_of(column), 200) << column->body;
  // dump turns the numeric id into its digits for the path, so an id of 4 ends it in /4.
  std::string at = "/api/tasks/1/columns/" + json::parse(column->body)["data"]["id"].dump();
  EXPECT_EQ(status_of(put(bob, at, {{"name", "Stuck"}})), 403);
  EXPECT_EQ(status_of(remove(bob, at)), 403);
  // The column still exists because both of Bob's attempts were refused, so this also shows that
  // they changed nothing.
  EXPECT_EQ(status_of(remove(root, at)), 200);
}

TEST_F(TestServerRolesTest, OnlyAServerAdministratorPublishesOrUpdatesTheServer) {
  std::string alice = login("alice", "alice-pw");
  std::string pat = login("pat", "pat-pw");
  std::string root = login("root", "root-pw");
  json link = {{"source_repo_id", 1}, {"target_repo_id", 2}, {"path_patterns", {"**"}}};
  EXPECT_EQ(status_of(post(alice, "/api/distribution/links", link)), 403);
  // Pat has been granted no repository in this test, and the role alone does not open the route.
  EXPECT_EQ(status_of(post(pat, "/api/distribution/links", link)), 403);
  auto made = post(root, "/api/distribution/links", link);
  ASSERT_EQ(status_of(made), 200) << made->body;
  std::string at = "/api/distribution/links/" + json::parse(made->body)["data"]["id"].dump();
  // Alice's attempts to publish, switch off and delete the link come before root publishes it, so
  // that last request also shows the link is still there.
  EXPECT_EQ(status_of(post(alice, at + "/publish", json::object())), 403);
  EXPECT_EQ(status_of(put(alice, at, {{"is_active", false}})), 403);
  EXPECT_EQ(status_of(remove(alice, at)), 403);
  EXPECT_EQ(status_of(get(alice, "/api/distribution/links?repo_id=1")), 200);  // reading is open
  EXPECT_EQ(status_of(post(root, at + "/publish", json::object())), 200);

  EXPECT_EQ(status_of(post(pat, "/api/admin/server/update", json::object())), 403);
  EXPECT_EQ(status_of(post(alice, "/api/admin/server/update", json::object())), 403);
  EXPECT_EQ(status_of(post(root, "/api/admin/server/update", json::object())), 200);
}

TEST_F(TestServerRolesTest, AProjectAdministratorAdministersOnlyTheRepositoriesGranted) {
  std::string alice = login("alice", "alice-pw");
  std::string pat = login("pat", "pat-pw");
  std::string root = login("root", "root-pw");
  // The same request is sent again after the grant and then succeeds. Pat's token was issued
  // before the grant, so no new sign-in is needed for it to take effect.
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/1")), 403);
  auto granted =
      post(root, "/api/admin/repositories/1/admins", {{"user_id", user_id(root, "pat")}});
  ASSERT_EQ(status_of(granted), 200) << granted->body;
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/1")), 200);
  // The grant was for repository 1, so repository 2 stays refused.
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/2")), 403);
  EXPECT_EQ(status_of(get(pat, "/api/admin/repositories/1/build-access")), 200);
  // Even for a granted repository, the list of its administrators is closed to Pat.
  EXPECT_EQ(status_of(get(pat, "/api/admin/repositories/1/admins")), 403);
  EXPECT_EQ(status_of(get(alice, "/api/admin/permissions/1")), 403);

  // What is the whole server's stays a server administrator's.
  EXPECT_EQ(status_of(get(pat, "/api/admin/groups")), 403);
  EXPECT_EQ(status_of(get(pat, "/api/admin/audit")), 403);
  EXPECT_EQ(status_of(post(pat, "/api/repositories", {{"name", "more"}})), 403);
  EXPECT_EQ(status_of(put(pat, "/api/admin/users/1", {{"role", "admin"}})), 403);
  // Pat may create accounts through this route, so it is the admin role in the body that is
  // refused. The next request has the same fields with the role user and succeeds.
  EXPECT_EQ(status_of(post(pat, "/api/admin/users",
                           {{"username", "boss"},
                            {"email", "boss@quarvane.test"},
                            {"password", "boss-pw-long"},
                            {"role", "admin"}})),
            403);
  auto member = post(pat, "/api/admin/users",
                     {{"username", "newbie"},
                      {"email", "newbie@quarvane.test"},
                      {"password", "newbie-pw-long"},
                      {"role", "user"}});
  EXPECT_EQ(status_of(member), 200) << member->body;
  EXPECT_EQ(status_of(get(pat, "/api/admin/users")), 200);
  EXPECT_EQ(status_of(get(root, "/api/admin/groups")), 200);
}

// A request line with a method the server does not know gets a 400, and
// what follows it on the connection is never taken for a request of its
// own: its header is read whole and the connection goes on, or it is closed.

}  // namespace
}  // namespace quarvane::test_server
