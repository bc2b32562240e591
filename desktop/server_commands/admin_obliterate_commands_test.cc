// Obliteration through the command table against the test server: the
// batches as they are sent, the events and log lines around them, what a
// failed batch still reports, and what the server no longer holds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop/server_commands/admin_obliterate_test_support.h"

namespace quarvane::desktop {
namespace {

// The tests send lists of paths through admin_obliterate_files and compare three traces of the
// same run: the requests received, the progress events and the log lines. Some let the server
// answer by itself, others queue canned replies to fix the counts or make a chosen batch fail. The
// helpers build the long path lists and the exact event text, so a change to the event's fields or
// their order has to be made in progress() too.
class AdminObliterateTest : public UpkeepCommandsTest {
 protected:
  // The number is padded to four digits and follows the list order, so a path that lands in the
  // wrong batch or place shows up in the comparison. A count of 0 gives an empty array, not null.
  static IpcJson paths_of(std::size_t n) {
    IpcJson paths = IpcJson::array();
    for (std::size_t i = 0; i < n; ++i)
      paths.push_back(fmt::format("Content/p{:04}.uasset", i));
    return paths;
  }
  std::string route() const { return "POST /api/admin/repositories/" + repo_id_ + "/obliterate"; }
  // Events are compared as text, so the keys stand in the order in which they are sent. The
  // doubled braces are fmt's escape for a literal one.
  static std::string progress(std::uint64_t batch, std::uint64_t batches, std::uint64_t processed,
                              std::uint64_t total, std::uint64_t f, std::uint64_t r,
                              std::uint64_t c) {
    return fmt::format(R"({{"batch":{},"total_batches":{},"files_processed":{},"total_files":{},)"
                       R"("files_deleted":{},"revisions_deleted":{},"chunks_deleted":{}}})",
                       batch, batches, processed, total, f, r, c);
  }
  // The payloads of the events sent, all of which must be "obliterate-progress".
  std::vector<std::string> progress_events() {
    std::vector<std::string> out;
    // take() also empties the sink, so each pass of a loop sees its own events only.
    for (auto& [name, payload] : events_->take()) {
      EXPECT_EQ(name, "obliterate-progress");
      out.push_back(std::move(payload));
    }
    return out;
  }
};

TEST_F(AdminObliterateTest, BatchesOfFiveHundredInTheGivenOrder) {
  struct Case {
    std::size_t paths;
    std::vector<std::size_t> batches;
  };
  // The batch count is rounded up: 501 paths give (501 + 499) / 500 = 2 batches, 500 give 1, and 0
  // give none.
  const Case cases[] = {
      {0, {}}, {1, {1}}, {500, {500}}, {501, {500, 1}}, {1001, {500, 500, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    const IpcJson paths = paths_of(c.paths);
    FrameAnswer answer = call("admin_obliterate_files", {{"repoId", repo()}, {"paths", paths}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The paths name no committed files, so the server accepts each batch and counts nothing.
    EXPECT_EQ(answer.text, R"({"files_deleted":0,"revisions_deleted":0,"chunks_deleted":0})");

    auto sent = requests();
    // An empty list sends no request at all and still succeeds with zero totals.
    ASSERT_EQ(sent.size(), c.batches.size());
    std::size_t first = 0;
    const std::uint64_t b = c.batches.size();
    std::vector<std::string> expected_events;
    std::vector<std::string> expected_log;
    for (std::size_t k = 0; k < sent.size(); ++k) {
      EXPECT_EQ(sent[k]["method"], "POST");
      EXPECT_EQ(sent[k]["target"], "/api/admin/repositories/" + repo_id_ + "/obliterate");
      IpcJson body = IpcJson::parse(sent[k]["body"].get<std::string>());
      // The slice is cut from the original list at the running offset. For 1001 paths the offsets
      // are 0, 500 and 1000, and the last slice holds one path.
      IpcJson slice(paths.begin() + first, paths.begin() + first + c.batches[k]);
      EXPECT_EQ(body, IpcJson({{"paths", slice}}));
      // The event goes out before its batch, so it reports the paths handled so far, not those
      // about to be sent.
      expected_events.push_back(progress(k + 1, b, first, c.paths, 0, 0, 0));
      expected_log.push_back(fmt::format("INFO {}: Obliterate batch {}/{}: 0 files deleted",
                                         kUpkeepLogTarget, k + 1, b));
      first += c.batches[k];
    }
    // The closing event repeats the last batch number with all paths processed. For an empty list
    // it is the only event, as batch 0 of 0.
    expected_events.push_back(progress(b, b, c.paths, c.paths, 0, 0, 0));
    EXPECT_EQ(progress_events(), expected_events);
    EXPECT_EQ(take_log(kUpkeepLogTarget), expected_log);
  }
}

TEST_F(AdminObliterateTest, TotalsGrowBatchByBatch) {
  // The queued replies are used in order, one for each batch of the 501 paths.
  replies(
      route(),
      {{200,
        R"({"success":true,"data":{"files_deleted":10,"revisions_deleted":30,"chunks_deleted":7}})"},
       {200,
        R"({"success":true,"data":{"files_deleted":4,"revisions_deleted":5,"chunks_deleted":1}})"}});
  FrameAnswer answer =
      call("admin_obliterate_files", {{"repoId", repo()}, {"paths", paths_of(501)}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"files_deleted":14,"revisions_deleted":35,"chunks_deleted":8})");
  // Each event carries the totals of the finished batches: nothing before the first, 10, 30 and 7
  // before the second, and the sums 14, 35 and 8 at the close.
  EXPECT_EQ(progress_events(), (std::vector<std::string>{
                                   progress(1, 2, 0, 501, 0, 0, 0),
                                   progress(2, 2, 500, 501, 10, 30, 7),
                                   progress(2, 2, 501, 501, 14, 35, 8),
                               }));
  // The log gives each batch's own count, so the second line says 4 and not the total of 14.
  EXPECT_EQ(take_log(kUpkeepLogTarget),
            (std::vector<std::string>{
                fmt::format("INFO {}: Obliterate batch 1/2: 10 files deleted", kUpkeepLogTarget),
                fmt::format("INFO {}: Obliterate batch 2/2: 4 files deleted", kUpkeepLogTarget),
            }));
}

// The batch that fails ends the run: later batches are never sent, no
// closing event goes out, and what the earlier batches removed is said.
TEST_F(AdminObliterateTest, AFailedBatchSaysWhatIsAlreadyGone) {
  const std::string first_ok =
      R"({"success":true,"data":{"files_deleted":3,"revisions_deleted":5,"chunks_deleted":2}})";
  // 1001 paths make three batches and the second one fails, hence "1 to 1 of 3" with the counts of
  // first_ok.
  const std::string gone =
      "; batches 1 to 1 of 3 were already obliterated: 3 files, 5 revisions, 2 chunks deleted";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string code;
    std::string error;    // the error object's text
    std::string warning;  // the warning record, or empty
  };
  // A 401 becomes an error with fixed text that can't take the suffix, so that case alone expects
  // a warning record. In the last case the failed reply carries counts of its own, and these must
  // not be added to the 3, 5 and 2 already removed.
  const Case cases[] = {
      {"refused", 403, R"({"error":"Not allowed","code":"FORBIDDEN"})", "PERMISSION_DENIED",
       "Permission denied: Not allowed" + gone, ""},
      {"signed out", 401, R"({"error":"expired"})", "NOT_AUTHENTICATED", "Not authenticated",
       fmt::format("WARN {}: Obliterate stopped{}", kUpkeepLogTarget, gone)},
      {"no data", 200, R"({"success":true})", "SERVER_ERROR",
       "Server error: No data in response" + gone, ""},
      {"success false", 200,
       R"({"success":false,"error":"disk full","data":{"files_deleted":1,"revisions_deleted":1,"chunks_deleted":1}})",
       "SERVER_ERROR", "Server error: disk full" + gone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replies(route(), {{200, first_ok}, {c.status, c.body}});
    FrameAnswer answer =
        call("admin_obliterate_files", {{"repoId", repo()}, {"paths", paths_of(1001)}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.body["code"], c.code);
    EXPECT_EQ(answer.body["error"], c.error);
    // The first batch and the failed one; the third is not sent.
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(progress_events(), (std::vector<std::string>{
                                     progress(1, 3, 0, 1001, 0, 0, 0),
                                     progress(2, 3, 500, 1001, 3, 5, 2),
                                 }));
    // The failed batch writes no line of its own here, since a batch is logged only once it has
    // succeeded.
    std::vector<std::string> log = {
        fmt::format("INFO {}: Obliterate batch 1/3: 3 files deleted", kUpkeepLogTarget)};
    if (!c.warning.empty())
      log.push_back(c.warning);
    EXPECT_EQ(take_log(kUpkeepLogTarget), log);
  }
}

// With no finished batch before it, the error is passed on unchanged: no suffix and no talk of
// earlier batches.
TEST_F(AdminObliterateTest, AFirstBatchFailureIsTheServersAlone) {
  reply(route(), 200, R"({"success":true,"data":null})");
  FrameAnswer answer = call("admin_obliterate_files", {{"repoId", repo()}, {"paths", paths_of(2)}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.body["code"], "SERVER_ERROR");
  EXPECT_EQ(answer.body["error"], "Server error: No data in response");
  // The event sent before the batch is the only one, because the failure returns before the
  // closing event.
  EXPECT_EQ(progress_events(), (std::vector<std::string>{progress(1, 1, 0, 2, 0, 0, 0)}));
}

TEST_F(AdminObliterateTest, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    IpcJson args;
    const char* role;
    bool shell_refusal;  // a bare string, else the error object
  };
  // Arguments are decoded before the administrator check, so malformed ones give the bare string.
  // The last case shows that the role is checked even when an empty list would send nothing.
  const Case cases[] = {
      {"paths a string", {{"repoId", 1}, {"paths", "Content/a"}}, "admin", true},
      {"paths holding a number",
       {{"repoId", 1}, {"paths", IpcJson::array({"Content/a", 3})}},
       "admin",
       true},
      {"no paths", {{"repoId", 1}}, "admin", true},
      {"repoId a string", {{"repoId", "1"}, {"paths", IpcJson::array()}}, "admin", true},
      {"not an administrator",
       {{"repoId", 1}, {"paths", IpcJson::array({"Content/a"})}},
       "user",
       false},
      {"not an administrator, no paths",
       {{"repoId", 1}, {"paths", IpcJson::array()}},
       "viewer",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a dispatcher for its own role, since the refusal depends on who is signed in.
    auto dispatcher = with_events(c.role);
    FrameAnswer answer = call_on(*dispatcher, "admin_obliterate_files", c.args);
    ASSERT_FALSE(answer.ok);
    if (c.shell_refusal) {
      EXPECT_TRUE(answer.body.is_string()) << answer.text;
    } else {
      EXPECT_EQ(answer.body["code"], "SERVER_ERROR");
      EXPECT_EQ(answer.body["error"], "Server error: Admin role required");
    }
    EXPECT_TRUE(requests().empty());
    // The role is settled before the first progress event, so a refused call leaves the page
    // without a progress display to close.
    EXPECT_TRUE(events_->take().empty());
  }
}

// Files go with every revision and their locks; a chunk goes only when no
// other file refers to it.
TEST_F(AdminObliterateTest, TheServerNoLongerHoldsWhatWasObliterated) {
  // The equal content of b.uasset and c.uasset is stored as one shared chunk, which is what the
  // counts below rely on.
  commit({{"Content/a.uasset", "a1"}, {"Content/b.uasset", "shared"}});
  commit({{"Content/a.uasset", "a2"}, {"Content/c.uasset", "shared"}});
  commit({{"Content/d.uasset", "d1"}});
  // One lock on a file that will be removed and one on a file that stays, to tell the two apart
  // afterwards.
  ASSERT_TRUE(client_->checkout(repo_id_, {"Content/a.uasset", "Content/d.uasset"}));
  (void)requests();

  FrameAnswer answer =
      call("admin_obliterate_files",
           {{"repoId", repo()},
            {"paths", IpcJson::array({"Content/a.uasset", "Content/b.uasset", "Content/none"})}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // a.uasset has two revisions and b.uasset one, which makes 3. Only the chunks of "a1" and "a2"
  // go, as c.uasset still needs "shared". The unknown path Content/none adds nothing and is no
  // error.
  EXPECT_EQ(answer.text, R"({"files_deleted":2,"revisions_deleted":3,"chunks_deleted":2})");

  auto files = client_->list_files(repo_id_);
  ASSERT_TRUE(files);
  std::vector<std::string> left;
  for (const auto& f : *files)
    left.push_back(f.path);
  EXPECT_EQ(left, (std::vector<std::string>{"Content/c.uasset", "Content/d.uasset"}));
  EXPECT_FALSE(content("Content/a.uasset", 2).has_value());
  // Reading the file back proves that the shared chunk itself survived, not just the entry in the
  // file list.
  EXPECT_EQ(content("Content/c.uasset", 2).value_or("<none>"), "shared");
  auto locks = client_->get_locks(repo_id_, std::nullopt);
  ASSERT_TRUE(locks);
  ASSERT_EQ(locks->size(), 1u);
  EXPECT_EQ((*locks)[0].path, "Content/d.uasset");
}

}  // namespace
}  // namespace quarvane::desktop
