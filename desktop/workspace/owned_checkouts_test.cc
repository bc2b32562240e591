/*
 * Runs filter_owned_checkouts against a test server with two users, ana and bob, who take real
 * locks first. The tests cover its three outcomes: no refusal, a status that is matched against
 * the user name, and a status request that fails.
 */
#include "desktop/workspace/owned_checkouts.h"

#include "desktop/workspace/workspace_test_support.h"

namespace quarvane::desktop {
namespace {

using Paths = std::vector<std::string>;

class OwnedCheckoutsTest : public WorkspaceServerTest {};

TEST_F(OwnedCheckoutsTest, NoRefusalTakesEveryPathWithoutARequest) {
  const Paths requested = {"a", "b", "a"};
  EXPECT_EQ(filter_owned_checkouts(*ana_, repo_id_, requested, 0, "ana"), requested);
  EXPECT_TRUE(requests().empty());
}

// A failed count of 1 is enough to force the status request. Mine.uasset is requested twice and
// comes back twice, while Free.uasset, locked by nobody, is dropped for every user.
TEST_F(OwnedCheckoutsTest, KeepsOnlyThePathsTheUserHolds) {
  ASSERT_TRUE(ana_->checkout(repo_id_, {"Content/Mine.uasset"}));
  ASSERT_TRUE(bob_->checkout(repo_id_, {"Content/Bobs.uasset"}));
  const Paths requested = {"Content/Bobs.uasset", "Content/Mine.uasset", "Content/Free.uasset",
                           "Content/Mine.uasset"};
  struct Case {
    std::optional<std::string> user;
    Paths expected;
  } cases[] = {
      {"ana", {"Content/Mine.uasset", "Content/Mine.uasset"}},
      {"ANA", {"Content/Mine.uasset", "Content/Mine.uasset"}},  // names differ only in case
      {"bob", {"Content/Bobs.uasset"}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_owned_checkouts(*ana_, repo_id_, requested, 1, c.user), c.expected)
        << c.user.value_or("(none)");
  }
}

// The 500 leaves no holders to match, so both paths come back.
TEST_F(OwnedCheckoutsTest, AFailedStatusTracksEveryRequestedPath) {
  faults(R"({"rules":[{"route":"POST /api/files/*/status","fault":"status","status":500}]})");
  const Paths requested = {"x", "y"};
  EXPECT_EQ(filter_owned_checkouts(*ana_, repo_id_, requested, 2, "ana"), requested);
}

}  // namespace
}  // namespace quarvane::desktop
