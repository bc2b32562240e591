// Repositories, their files and the reports against the test server's own
// state: a repository renamed, deleted, listed as inactive and restored; its
// files with and without the deleted ones under a folder; the lead
// dashboard, storage metrics, activity report and server counters of real
// commits and locks.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "desktop/server_commands/admin_commands.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Drives the admin commands through the fixture's dispatcher and checks the answers against state
// that each test builds first. Setup goes around the commands: commit() and some checks talk to
// the server's HTTP API with a member's own token, so work by ana and by bob stays attributed to
// the right user. ok() and refused() then wrap every command call, the first returning the body,
// the second the error text. Expected counts are traced from the commits made earlier in the same
// test, so adding or reordering a commit shifts the numbers below it.
class AdminRepositoryScenarioTest : public ServerCommandsTest {
 public:
  // gtest constructs the fixture before it calls SetUp, so the role is already in place when SetUp
  // runs.
  AdminRepositoryScenarioTest() { ana_role_ = "admin"; }

 protected:
  // EXPECT does not stop the test, so a failed command is reported with its name and text, and the
  // caller still gets whatever body came back.
  IpcJson ok(const std::string& command, const IpcJson& args = IpcJson::object()) {
    FrameAnswer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.body;
  }
  // An object body yields its "error" field, or an empty string when it has none; any other body
  // falls back to the raw answer text. Callers compare the exact wording.
  std::string refused(const std::string& command, const IpcJson& args) {
    FrameAnswer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << ": " << answer.text;
    return answer.body.is_object() ? answer.body.value("error", "") : answer.text;
  }

  // One commit as the holder of `token`: each path with its content, or
  // deleted when the content is absent.
  void commit(const std::string& token,
              const std::vector<std::pair<std::string, std::optional<std::string>>>& files) {
    // A client of its own carries the given token, so client_ keeps the session the commands run
    // under while sharing its HTTP transport.
    ApiClient as(server_->url(), client_->http());
    as.set_token(token);
    json::JsonValue::Array entries;
    for (const auto& [path, content] : files) {
      // A deletion has no bytes to upload, so its entry goes into the commit without chunks.
      if (!content) {
        entries.push_back(json::JsonValue::object({{"path", path}, {"action", "delete"}}));
        continue;
      }
      // The whole content becomes one chunk named by its SHA-256. Equal contents therefore give
      // equal hashes, which is what the deduplication figures rest on.
      std::string hash = common::sha256_hex(*content);
      HttpRequest put{"PUT",
                      server_->url() + "/api/files/" + repo_id_ + "/chunks/" + hash,
                      {{"Authorization", "Bearer " + token, true},
                       {"Content-Type", "application/octet-stream", false},
                       {"X-Compressed", "false", false}},
                      *content,
                      {}};
      // Sending a chunk that is already stored must answer 200 too: two files with the same
      // content upload the same hash twice.
      auto stored = client_->http().send(put);
      EXPECT_TRUE(stored && stored->status == 200);
      json::JsonValue chunk = json::JsonValue::object(
          {{"hash", hash}, {"offset", 0}, {"size", static_cast<std::int64_t>(content->size())}});
      entries.push_back(json::JsonValue::object(
          {{"path", path}, {"action", "upload"}, {"chunks", json::JsonValue::array({chunk})}}));
    }
    // The chunks are uploaded before this request names them. All entries travel in a single
    // request, so a call with four files still counts as one commit in the reports.
    auto committed = as.request<json::JsonValue>(
        "POST", "/api/files/" + repo_id_ + "/commit",
        json::JsonValue::object({{"message", "change"}, {"files", json::JsonValue(entries)}}));
    // gtest evaluates the streamed message only when the expectation fails, so error() is not read
    // on a successful result.
    EXPECT_TRUE(committed) << committed.error().display_text();
  }

  // The paths a file listing answers.
  std::vector<std::string> paths(const IpcJson& args) {
    // The server's order is kept, so comparisons with a literal list check sorting as well as
    // content.
    std::vector<std::string> out;
    for (const auto& f : ok("admin_list_repository_files", args))
      out.push_back(f["path"]);
    return out;
  }
  // The names of the repositories listed for `args`, with "(inactive)"
  // after the inactive ones.
  std::vector<std::string> listed(const IpcJson& args) {
    std::vector<std::string> out;
    for (const auto& r : ok("admin_list_repositories", args))
      out.push_back(r["name"].get<std::string>() + (r["is_active"] ? "" : " (inactive)"));
    return out;
  }
  // The fixture holds the id as text for URLs, while the commands take a number. stoll throws if
  // the text does not start with one.
  std::int64_t repo() const { return std::stoll(repo_id_); }
};

using Names = std::vector<std::string>;

TEST_F(AdminRepositoryScenarioTest, ARepositoryRenamedDeletedListedInactiveAndRestored) {
  IpcJson art = ok("admin_create_repository", {{"name", "Art"}, {"description", "2D & 3D"}});
  const std::int64_t id = art["id"];
  EXPECT_EQ(art["is_active"], true);
  // The name is already taken, so the second create must fail and leave no audit entry.
  EXPECT_EQ(refused("admin_create_repository", {{"name", "Art"}}),
            "Server error: Repository already exists");

  // One field at a time: the other stays.
  IpcJson changed = ok("admin_update_repository", {{"repoId", id}, {"name", "Art assets"}});
  EXPECT_EQ(changed["description"], "2D & 3D");
  changed = ok("admin_update_repository", {{"repoId", id}, {"description", "Textures"}});
  EXPECT_EQ(changed["name"], "Art assets");
  EXPECT_EQ(changed["description"], "Textures");
  // An update that names no field still succeeds and changes nothing, yet it is logged: it is the
  // third "update" in the audit log below.
  EXPECT_EQ(ok("admin_update_repository", {{"repoId", id}})["description"], "Textures");
  // Renaming meets the same uniqueness rule as creating; "game" is the repository the fixture
  // already has.
  EXPECT_EQ(refused("admin_update_repository", {{"repoId", id}, {"name", "game"}}),
            "Server error: Repository already exists");

  // Deletion answers null and keeps the row, marked inactive, which is what makes the later
  // restore possible.
  EXPECT_EQ(ok("admin_delete_repository", {{"repoId", id}}), nullptr);
  EXPECT_EQ(listed(IpcJson::object()), (Names{"game", "Art assets (inactive)"}));
  EXPECT_EQ(listed({{"includeInactive", false}}), Names{"game"});
  // Members never see a deleted repository, whatever they ask.
  ApiClient as_bob(server_->url(), client_->http());
  as_bob.set_token(sign_in("bob"));
  // The request goes straight to the API under bob's token, because the dispatcher's session is an
  // admin's and would not show what a member gets.
  auto seen = as_bob.request<json::JsonValue>("GET", "/api/repositories?include_inactive=true",
                                              std::nullopt);
  ASSERT_TRUE(seen);
  // The one left is "game"; the inactive repository is withheld despite the query flag.
  EXPECT_EQ(seen->pointer("/data")->as_array()->size(), 1u);

  // The restored row carries the last name and description it had before deletion, not those it
  // was created with.
  IpcJson restored = ok("admin_restore_repository", {{"repoId", id}});
  EXPECT_EQ(restored["is_active"], true);
  EXPECT_EQ(restored["name"], "Art assets");
  EXPECT_EQ(restored["description"], "Textures");
  EXPECT_EQ(listed({{"includeInactive", false}}), (Names{"game", "Art assets"}));
  EXPECT_EQ(refused("admin_restore_repository", {{"repoId", 999}}),
            "Server error: Repository not found");

  // Each change that took effect is in the audit log, newest first; the
  // refused ones are not.
  IpcJson log = ok("admin_list_audit_log", {{"entityType", "repository"}, {"perPage", 100}});
  // Six changes took effect: one create, three updates, one delete, one restore. The duplicate
  // create, the rename to "game" and the restore of 999 were refused and must be absent.
  std::vector<std::string> actions;
  for (const IpcJson& entry : log["items"]) {
    EXPECT_EQ(entry["entity_id"], id);
    actions.push_back(entry["action"]);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"restore", "delete", "update", "update", "update",
                                               "create"}));
}

TEST_F(AdminRepositoryScenarioTest, ItsFilesWithAndWithoutTheDeletedOnesUnderAFolder) {
  // "MapsOld" starts with the same letters as "Maps", so a plain prefix match on the folder would
  // wrongly include it.
  commit(token_, {{"Content/Maps/Level 1.umap", "level"},
                  {"Content/Maps/Sub/Gone.umap", "gone"},
                  {"Content/MapsOld/Old.umap", "old"},
                  {"Source/Game.cpp", "code"}});
  // The second commit gives two files a second revision, one by deletion and one by new content.
  commit(token_, {{"Content/Maps/Sub/Gone.umap", std::nullopt}, {"Source/Game.cpp", "code 2"}});
  const std::int64_t r = repo();

  EXPECT_EQ(paths({{"repoId", r}}),
            (Names{"Content/Maps/Level 1.umap", "Content/MapsOld/Old.umap", "Source/Game.cpp"}));
  EXPECT_EQ(paths({{"repoId", r}, {"includeDeleted", true}}),
            (Names{"Content/Maps/Level 1.umap", "Content/Maps/Sub/Gone.umap",
                   "Content/MapsOld/Old.umap", "Source/Game.cpp"}));
  // A folder holds what lies inside it, not its namesakes.
  EXPECT_EQ(paths({{"repoId", r}, {"path", "Content/Maps"}}), Names{"Content/Maps/Level 1.umap"});
  // A trailing slash names the same folder, and the listing reaches into subfolders.
  EXPECT_EQ(paths({{"repoId", r}, {"path", "Content/Maps/"}, {"includeDeleted", true}}),
            (Names{"Content/Maps/Level 1.umap", "Content/Maps/Sub/Gone.umap"}));
  // A path that is itself a file lists that file.
  EXPECT_EQ(paths({{"repoId", r}, {"path", "Content/Maps/Level 1.umap"}}),
            Names{"Content/Maps/Level 1.umap"});
  // Part of a folder's name matches nothing.
  EXPECT_EQ(paths({{"repoId", r}, {"path", "Content/Map"}}), Names{});
  EXPECT_EQ(paths({{"repoId", r}, {"path", ""}}).size(), 3u);

  IpcJson files = ok("admin_list_repository_files", {{"repoId", r}, {"includeDeleted", true}});
  // The listing is sorted by path, so index 1 is Sub/Gone.umap and index 3 is Source/Game.cpp.
  // Deleting counts as a revision, hence 2 for the deleted file; "code 2" is 6 bytes.
  EXPECT_EQ(files[1]["is_deleted"], true);
  EXPECT_EQ(files[1]["current_revision"], 2);
  EXPECT_EQ(files[3]["current_revision"], 2);
  EXPECT_EQ(files[3]["file_size"], 6);
  EXPECT_EQ(files[0]["current_revision"], 1);
  EXPECT_EQ(refused("admin_list_repository_files", {{"repoId", 999}}),
            "Server error: Repository not found");
}

TEST_F(AdminRepositoryScenarioTest, ReportsOfRealCommitsAndLocks) {
  const std::string bob = sign_in("bob");
  // Two files of the same content share their one chunk.
  commit(token_, {{"Content/A.uasset", "same bytes"}, {"Content/B.uasset", "same bytes"}});
  commit(bob, {{"Source/Game.cpp", "int main() {}"}});
  commit(bob, {{"Content/A.uasset", "new bytes, longer"}});
  ApiClient as_bob(server_->url(), client_->http());
  as_bob.set_token(bob);
  // The path has no committed file yet, so this lock reserves a name. It feeds both the lock count
  // and the work in progress below.
  ASSERT_TRUE(as_bob.checkout(repo_id_, {"Content/Level.umap"}));
  const std::int64_t r = repo();

  IpcJson dashboard = ok("admin_get_lead_dashboard", {{"repoId", r}});
  EXPECT_EQ(dashboard["commits_this_week"], 3);
  EXPECT_EQ(dashboard["active_users"], 2);
  EXPECT_EQ(dashboard["member_count"], 2);
  EXPECT_EQ(dashboard["active_locks"], 1);
  EXPECT_EQ(dashboard["wip_count"], 1);  // the locked file is not checked in yet
  // ana comes first although bob has more commits. Her single commit touched A and B; his two
  // touched Game.cpp and A.
  EXPECT_EQ(
      dashboard["per_user"],
      (IpcJson{{{"username", "ana"}, {"commits", 1}, {"files_modified", 2}, {"active_locks", 0}},
               {{"username", "bob"}, {"commits", 2}, {"files_modified", 2}, {"active_locks", 1}}}));
  // Checking the file in ends the work in progress but does not release the lock, which the later
  // reports still count as active.
  commit(bob, {{"Content/Level.umap", "level"}});
  EXPECT_EQ(ok("admin_get_lead_dashboard", {{"repoId", r}})["wip_count"], 0);

  IpcJson storage = ok("admin_get_storage_metrics", {{"repoId", r}});
  // Four paths exist, and A was committed twice, giving five revisions. A and B first shared one
  // chunk, so five revisions need four chunks.
  EXPECT_EQ(storage["total_files"], 4);
  EXPECT_EQ(storage["total_revisions"], 5);
  EXPECT_EQ(storage["total_chunks"], 4);
  // One term per revision: A and B at first, Game.cpp, the new A, Level.umap. This is 55 bytes,
  // counting the shared content twice.
  const std::int64_t sizes = 10 + 10 + 13 + 17 + 5;
  EXPECT_EQ(storage["total_size_bytes"], sizes);
  // Total size over unique chunk bytes: 55 against 10 + 13 + 17 + 5 = 45.
  EXPECT_DOUBLE_EQ(storage["dedup_ratio"].get<double>(), 55.0 / 45.0);
  EXPECT_GT(storage["compressed_size_bytes"], 0);
  // This must be fatal, since the lines below index into the list. It is ordered by current size:
  // 17, 13, 10, 5.
  ASSERT_EQ(storage["largest_files"].size(), 4u);
  EXPECT_EQ(storage["largest_files"][0],
            (IpcJson{{"path", "Content/A.uasset"}, {"size_bytes", 17}, {"revision_count", 2}}));
  EXPECT_EQ(storage["largest_files"][3]["path"], "Content/Level.umap");
  // Summing over the days keeps the check valid when the commits straddle midnight and land in two
  // buckets.
  std::int64_t revisions = 0;
  for (const auto& day : storage["growth_trend"])
    revisions += day["revision_count"].get<std::int64_t>();
  EXPECT_EQ(revisions, 5);
  EXPECT_EQ(storage["growth_trend"].back()["cumulative_size"], sizes);

  IpcJson all = ok("admin_get_activity_report",
                   {{"repoId", r}, {"from", "2000-01-01"}, {"to", "2200-12-31"}});
  EXPECT_EQ(all["period_from"], "2000-01-01");
  EXPECT_EQ(all["period_to"], "2200-12-31");
  EXPECT_EQ(all["total_commits"], 4);
  // Distinct files are counted, so A, changed in two commits, adds one: 4 rather than 5.
  EXPECT_EQ(all["total_files_changed"], 4);
  EXPECT_EQ(all["total_active_users"], 2);
  EXPECT_EQ(all["per_user"][1],
            (IpcJson{{"username", "bob"}, {"commits", 3}, {"files_modified", 3}}));
  EXPECT_EQ(all["lock_stats"], (IpcJson{{"total_locks_acquired", 1}, {"current_active_locks", 1}}));
  // The upper bound may also carry a time. A period without activity gives zeros and an empty
  // list, not an error.
  IpcJson none = ok("admin_get_activity_report",
                    {{"repoId", r}, {"from", "2000-01-01"}, {"to", "2000-01-31T23:59:59Z"}});
  EXPECT_EQ(none["total_commits"], 0);
  EXPECT_EQ(none["per_user"], IpcJson::array());
  EXPECT_EQ(none["lock_stats"]["total_locks_acquired"], 0);
  // With no bounds, the default period includes the commits just made.
  EXPECT_EQ(ok("admin_get_activity_report", {{"repoId", r}})["total_commits"], 4);
  // A bound that holds a query's separators reaches the server whole.
  EXPECT_EQ(refused("admin_get_activity_report", {{"repoId", r}, {"from", "2025-01-01&to=x"}}),
            "Server error: Invalid date: 2025-01-01&to=x");
  EXPECT_EQ(refused("admin_get_activity_report",
                    {{"repoId", r}, {"from", "2025-02-01"}, {"to", "2025-01-01"}}),
            "Server error: The period ends before it starts");

  IpcJson stats = ok("admin_get_stats");
  EXPECT_EQ(stats["users"]["total"], 2);
  EXPECT_EQ(stats["users"]["active"], 2);
  EXPECT_EQ(stats["users"]["admins"], 1);
  EXPECT_EQ(stats["repositories"]["total"], 1);
  EXPECT_EQ(stats["repositories"]["active"], 1);
  EXPECT_EQ(stats["files"]["total"], 4);
  // All four files have a revision, yet the count is 1: Content/A.uasset is the one with a second
  // revision.
  EXPECT_EQ(stats["files"]["with_revisions"], 1);
  EXPECT_EQ(stats["locks"]["active"], 1);
  EXPECT_EQ(stats["storage"]["total_chunks"], 4);
  EXPECT_EQ(stats["storage"]["total_size_bytes"], 45);
  // The second copy of "same bytes" is the saving: 55 - 45 = 10.
  EXPECT_EQ(stats["storage"]["deduplicated_bytes"], 10);
}

// The server's clock moved on: what was this week's is no longer, locks
// have lapsed, and the default period of the activity report still holds
// them.
TEST_F(AdminRepositoryScenarioTest, AWeekLaterTheDashboardHoldsOnlyTheNewWork) {
  commit(token_, {{"Content/A.uasset", "a"}});
  ApiClient as_bob(server_->url(), client_->http());
  as_bob.set_token(sign_in("bob"));
  ASSERT_TRUE(as_bob.checkout(repo_id_, {"Content/A.uasset"}));
  // Eight days puts the commit and the lock beyond the dashboard's week.
  control("POST", "/__test/clock", {{"advance_seconds", 8 * 86400}});
  token_ = sign_in("ana");  // the old session has expired
  // The new token goes into client_ before the dispatcher is rebuilt, and token_ is renewed as
  // well because commit() below sends it.
  client_->set_token(token_);
  dispatcher_ = dispatcher_as("admin");
  const std::int64_t r = repo();

  IpcJson dashboard = ok("admin_get_lead_dashboard", {{"repoId", r}});
  EXPECT_EQ(dashboard["commits_this_week"], 0);
  EXPECT_EQ(dashboard["active_users"], 0);
  EXPECT_EQ(dashboard["active_locks"], 0);
  EXPECT_EQ(dashboard["wip_count"], 0);
  // Users without recent work are left out rather than listed with zeros.
  EXPECT_EQ(dashboard["per_user"], IpcJson::array());
  IpcJson report = ok("admin_get_activity_report", {{"repoId", r}});
  EXPECT_EQ(report["total_commits"], 1);
  // The lapsed lock still counts as acquired in the period, but no longer as active.
  EXPECT_EQ(report["lock_stats"],
            (IpcJson{{"total_locks_acquired", 1}, {"current_active_locks", 0}}));
  EXPECT_EQ(ok("admin_get_stats")["locks"]["active"], 0);

  commit(token_, {{"Content/B.uasset", "b"}});
  dashboard = ok("admin_get_lead_dashboard", {{"repoId", r}});
  EXPECT_EQ(dashboard["commits_this_week"], 1);
  // bob stays absent: his lock has lapsed and he has no commit this week.
  EXPECT_EQ(
      dashboard["per_user"],
      (IpcJson{{{"username", "ana"}, {"commits", 1}, {"files_modified", 1}, {"active_locks", 0}}}));
}

}  // namespace
}  // namespace quarvane::desktop
