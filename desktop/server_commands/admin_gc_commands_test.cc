// Garbage collection through the command table against the test server:
// the parameters as they travel, the reply's reading, and a preview and a
// run over real revisions aged by the server's clock.
#include <gtest/gtest.h>

#include "desktop/server_commands/admin_obliterate_test_support.h"

namespace quarvane::desktop {
namespace {

// The tests go from the request outwards: what is sent, what is refused before sending, how a
// canned reply is read, and what a preview and a run do to committed files. They go through
// call(), which answers as the web page would see it, and requests() then gives what reached the
// server. The expected replies are compared as text, so the order of the fields in a result
// matters as much as the numbers.
class AdminGcTest : public UpkeepCommandsTest {};

// Both commands take the same two arguments, but the preview carries them in the query and the run
// in a JSON body, so a case fills either target_tail or body with the values.
TEST_F(AdminGcTest, ParametersTravelWithTheirDefaults) {
  struct Case {
    const char* command;
    IpcJson args;  // beside repoId
    const char* method;
    std::string target_tail;
    IpcJson body;  // null: none
  };
  const std::string gc = "/api/admin/repositories/" + repo_id_ + "/gc";
  // An explicit null must give the same request as an argument left out, while 0 must survive as 0
  // and not fall back to 90 or 5. 2147483647 is the largest value a 32-bit minRevisions can hold.
  const Case cases[] = {
      {"admin_gc_preview", IpcJson::object(), "GET",
       "/preview?retention_days=90&min_revisions_to_keep=5", nullptr},
      {"admin_gc_preview",
       {{"retentionDays", nullptr}, {"minRevisions", nullptr}},
       "GET",
       "/preview?retention_days=90&min_revisions_to_keep=5",
       nullptr},
      {"admin_gc_preview",
       {{"retentionDays", 0}, {"minRevisions", 1}},
       "GET",
       "/preview?retention_days=0&min_revisions_to_keep=1",
       nullptr},
      {"admin_gc_preview",
       {{"retentionDays", -7}, {"minRevisions", -2}},
       "GET",
       "/preview?retention_days=-7&min_revisions_to_keep=-2",
       nullptr},
      {"admin_gc_preview",
       {{"minRevisions", 2147483647}},
       "GET",
       "/preview?retention_days=90&min_revisions_to_keep=2147483647",
       nullptr},
      {"admin_gc_run",
       IpcJson::object(),
       "POST",
       "",
       {{"min_revisions_to_keep", 5}, {"retention_days", 90}}},
      {"admin_gc_run",
       {{"retentionDays", nullptr}, {"minRevisions", 0}},
       "POST",
       "",
       {{"min_revisions_to_keep", 0}, {"retention_days", 90}}},
      {"admin_gc_run",
       {{"retentionDays", -1}, {"minRevisions", -5}},
       "POST",
       "",
       {{"min_revisions_to_keep", -5}, {"retention_days", -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    IpcJson args = c.args;
    // repoId is required and ends up in the path, so it shows in neither the query nor the body.
    args["repoId"] = repo();
    FrameAnswer answer = call(c.command, args);
    ASSERT_TRUE(answer.ok) << answer.text;
    // The test commits nothing, so even the cases that really run the collection count zero
    // everywhere.
    EXPECT_EQ(answer.text,
              R"({"revisions_deleted":0,"revision_chunks_deleted":0,"orphan_chunks_deleted":0,)"
              R"("files_scanned":0,"phantom_files_deleted":0})");
    auto sent = requests();
    // Exactly one per pass holds only because requests() hands over what came since it was last
    // asked.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], c.method);
    EXPECT_EQ(sent[0]["target"], gc + c.target_tail);
    if (c.body.is_null()) {
      EXPECT_EQ(sent[0]["body"], "");
    } else {
      // Parsed before comparing, so key order and spacing in the body don't matter.
      EXPECT_EQ(IpcJson::parse(sent[0]["body"].get<std::string>()), c.body);
      EXPECT_EQ(sent[0]["headers"]["content-type"], "application/json");
    }
  }
}

TEST_F(AdminGcTest, ArgumentsRefusedBeforeAnythingIsSent) {
  // 3000000000 is above the 32-bit limit of 2147483647, 1.5 is no whole number, the text "90" is
  // not converted, and the last case lacks the required repoId.
  const IpcJson cases[] = {
      {{"repoId", repo()}, {"minRevisions", 3000000000LL}},
      {{"repoId", repo()}, {"minRevisions", 1.5}},
      {{"repoId", repo()}, {"retentionDays", "90"}},
      {{"retentionDays", 90}},
  };
  for (const char* command : {"admin_gc_preview", "admin_gc_run"}) {
    for (const IpcJson& args : cases) {
      SCOPED_TRACE(command + std::string(" ") + args.dump());
      FrameAnswer answer = call(command, args);
      EXPECT_FALSE(answer.ok);
      // A bare string marks a refusal while the arguments are decoded; a failure from the server
      // would be an object with a code.
      EXPECT_TRUE(answer.body.is_string()) << answer.text;
      EXPECT_TRUE(requests().empty());
    }
  }
}

TEST_F(AdminGcTest, WhatTheReplySays) {
  struct Case {
    const char* body;
    bool ok;
    std::string expected;  // the answer, or the error's code and message
  };
  // A reply without phantom_files_deleted is still read, with 0 in its place, but one without
  // files_scanned fails as a whole. A missing and a null data give the same error.
  const Case cases[] = {
      {R"({"success":true,"data":{"revisions_deleted":1,"revision_chunks_deleted":2,)"
       R"("orphan_chunks_deleted":3,"files_scanned":4}})",
       true,
       R"({"revisions_deleted":1,"revision_chunks_deleted":2,"orphan_chunks_deleted":3,)"
       R"("files_scanned":4,"phantom_files_deleted":0})"},
      {R"({"success":true})", false, "SERVER_ERROR Server error: No data returned"},
      {R"({"success":true,"data":null})", false, "SERVER_ERROR Server error: No data returned"},
      {R"({"success":true,"data":{"revisions_deleted":1,"revision_chunks_deleted":2,)"
       R"("orphan_chunks_deleted":3}})",
       false, "NETWORK_ERROR"},
  };
  const std::string base = "/api/admin/repositories/" + repo_id_ + "/gc";
  for (const Case& c : cases) {
    for (const char* command : {"admin_gc_preview", "admin_gc_run"}) {
      SCOPED_TRACE(command + std::string(" ") + c.body);
      const bool run = std::string(command) == "admin_gc_run";
      // The canned reply is keyed by method and path alone; the preview still matches although its
      // request adds the default query.
      reply(run ? "POST " + base : "GET " + base + "/preview", 200, c.body);
      FrameAnswer answer = call(command, {{"repoId", repo()}});
      ASSERT_EQ(answer.ok, c.ok) << answer.text;
      if (c.ok) {
        EXPECT_EQ(answer.text, c.expected);
      } else {
        std::string got = answer.body["code"].get<std::string>();
        // For NETWORK_ERROR only the code is compared, so the wording of the parse failure is left
        // open.
        if (std::string(c.expected) != "NETWORK_ERROR")
          got += " " + answer.body["error"].get<std::string>();
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

// Revisions of a.txt: rev 2..7 old, rev 8 new; b.txt: rev 1 old; one chunk
// nothing refers to. The preview counts what the run then removes, and
// what is kept still downloads.
TEST_F(AdminGcTest, APreviewAndARunAgreeOnAgedRevisions) {
  // commit() returns the new revision number, counted across the repository. b.txt takes 1, so
  // "a-1" becomes revision 2 and "a-6" revision 7.
  EXPECT_EQ(commit({{"b.txt", "b-one"}}), 1);
  for (int i = 1; i <= 6; ++i)
    EXPECT_EQ(commit({{"a.txt", "a-" + std::to_string(i)}}), i + 1);
  store_loose_chunk("loose");
  // One day past the default retention of 90, which applies because the steps leave retentionDays
  // out. The commit of "a-7" has to come after this so that revision 8 stays young.
  advance_clock(91 * 86400);
  EXPECT_EQ(commit({{"a.txt", "a-7"}}), 8);

  struct Step {
    IpcJson args;
    std::string counts;
  };
  // The steps share one repository and their order counts: the second starts from what the first
  // left, so the loose chunk is already gone and its orphan count is 0. b.txt then loses its last
  // revision, which makes the one phantom file.
  const Step steps[] = {
      // Keep 2 per file: a.txt loses revs 2..6; b.txt keeps its one.
      {{{"minRevisions", 2}},
       R"({"revisions_deleted":5,"revision_chunks_deleted":5,"orphan_chunks_deleted":1,)"
       R"("files_scanned":2,"phantom_files_deleted":0})"},
      // Keep none: rev 7 and b.txt's only revision are old, rev 8 is not.
      {{{"minRevisions", 0}},
       R"({"revisions_deleted":2,"revision_chunks_deleted":2,"orphan_chunks_deleted":0,)"
       R"("files_scanned":2,"phantom_files_deleted":1})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args.dump());
    IpcJson args = step.args;
    args["repoId"] = repo();
    FrameAnswer preview = call("admin_gc_preview", args);
    ASSERT_TRUE(preview.ok) << preview.text;
    EXPECT_EQ(preview.text, step.counts);
    FrameAnswer again = call("admin_gc_preview", args);
    EXPECT_EQ(again.text, step.counts) << "a preview removes nothing";
    FrameAnswer run = call("admin_gc_run", args);
    ASSERT_TRUE(run.ok) << run.text;
    EXPECT_EQ(run.text, step.counts);
    // These checks hold only between the two steps, since the second removes revision 7 and
    // b.txt's revision as well.
    if (&step == &steps[0]) {
      EXPECT_FALSE(content("a.txt", 6).has_value());
      EXPECT_EQ(content("a.txt", 7).value_or("<none>"), "a-6");
      EXPECT_EQ(content("a.txt", 8).value_or("<none>"), "a-7");
      EXPECT_EQ(content("b.txt", 1).value_or("<none>"), "b-one");
    }
  }
  EXPECT_FALSE(content("a.txt", 7).has_value());
  EXPECT_EQ(content("a.txt", 8).value_or("<none>"), "a-7");
  EXPECT_FALSE(content("b.txt", 1).has_value());
}

}  // namespace
}  // namespace quarvane::desktop
