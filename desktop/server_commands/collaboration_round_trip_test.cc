// The collaboration commands against the test server's own state: a card's
// whole life with texts that would break a URL or a body if sent raw, the
// attachment contents both ways, comments and reviews, build lists, watch
// notifications raised by another user's commit, the activity views of real
// commits, and a distribution link's publication; ana holds the role each
// needs on the server.
#include <gtest/gtest.h>

#include <future>

#include "common/base64.h"
#include "common/sha256.h"
#include "desktop/server_commands/attachment_limits.h"
#include "desktop/server_commands/server_commands_test_support.h"

namespace quarvane::desktop {
namespace {

// Texts with what a URL or a body must carry as data: "&", "#", "/", a
// blank, "é", a "+" and a "%".
const std::string kOdd = "a&b #c/d é+1%";

// The exact answer expected when the server reports success but sends no data. Tests compare the
// whole text, so the order of the keys and the wording both count.
std::string kNoDataText() {
  return R"({"code":"SERVER_ERROR","error":"Server error: No data returned"})";
}

// Tests act as ana through ok() when a command must succeed, and through call() when its failure
// or raw text is the point. Setup that no command offers goes straight to the server's HTTP
// interface: commit_file() stores content as whichever user's token it is given, and token_ is
// ana's. Requests recorded during a commit are dropped, so a later look at requests() finds only
// what the test itself sent.
class CollaborationRoundTripTest : public ServerCommandsTest {
 protected:
  // Runs a command that must succeed and answers its parsed body. A failure is recorded with the
  // command and the raw answer, but the test goes on with whatever body came back, so tests check
  // sizes with ASSERT before they index a list.
  IpcJson ok(const std::string& command, const IpcJson& args) {
    FrameAnswer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << answer.text;
    return answer.body;
  }

  // Stores `content` as one chunk and commits it at `path` in `repo` as the
  // holder of `token`; answers the commit hash.
  std::string commit_file(const std::string& token, const std::string& repo,
                          const std::string& path, const std::string& content,
                          const std::string& message = "change") {
    // A client of its own carries the given token, so committing as bob leaves client_ signed in
    // as before; the two share only the HTTP transport.
    ApiClient as(server_->url(), client_->http());
    as.set_token(token);
    // The server addresses a chunk by the SHA-256 of its content, so the same hash must stand in
    // the upload URL and in the chunk entry of the commit.
    std::string hash = common::sha256_hex(content);
    // The chunk must be stored before the commit that refers to it. X-Compressed is "false"
    // because the body is the plain content, whose hash is in the URL.
    HttpRequest put{"PUT",
                    server_->url() + "/api/files/" + repo + "/chunks/" + hash,
                    {{"Authorization", "Bearer " + token, true},
                     {"Content-Type", "application/octet-stream", false},
                     {"X-Compressed", "false", false}},
                    content,
                    {}};
    // Only EXPECT_ works here, as ASSERT_ needs a function returning void. Testing `stored` first
    // keeps a failed transfer from being dereferenced.
    auto stored = client_->http().send(put);
    EXPECT_TRUE(stored && stored->status == 200);
    // The whole content is one chunk, so its offset is 0 and its size is the length of the
    // content: "bob's map" gives size 9.
    json::JsonValue chunk = json::JsonValue::object(
        {{"hash", hash}, {"offset", 0}, {"size", static_cast<std::int64_t>(content.size())}});
    json::JsonValue file = json::JsonValue::object(
        {{"path", path}, {"action", "upload"}, {"chunks", json::JsonValue::array({chunk})}});
    auto committed = as.request<json::JsonValue>(
        "POST", "/api/files/" + repo + "/commit",
        json::JsonValue::object({{"message", message}, {"files", json::JsonValue::array({file})}}));
    // The streamed error is evaluated only when the expectation fails, so error() is not reached
    // on a commit that succeeded.
    EXPECT_TRUE(committed) << committed.error().display_text();
    (void)requests();
    // A refused commit answers an empty string, after the failure has been recorded above.
    return committed ? *committed->pointer("/data/commit_hash")->as_string() : std::string();
  }

  // The fixture keeps the id as text for building URLs, while the commands declare repoId as an
  // integer, so their arguments need the number.
  std::int64_t repo() const { return std::stoll(repo_id_); }
};

// Ana as a board manager, who may change the board's columns.
class CollaborationAsLeadTest : public CollaborationRoundTripTest {
 public:
  // Set in the constructor because GoogleTest runs it before SetUp, and after the base fixture has
  // been constructed.
  CollaborationAsLeadTest() { ana_role_ = "lead"; }
};

// Ana as a server administrator, whose distribution links are.
class CollaborationAsAdminTest : public CollaborationRoundTripTest {
 public:
  CollaborationAsAdminTest() { ana_role_ = "admin"; }
};

// Two cards are made: `first` stays untouched as the control, while the second goes through every
// change and is deleted at the end. Steps build on each other, so their order matters: the comment
// count, the cover and the final list of tasks all depend on what was done before.
TEST_F(CollaborationAsLeadTest, ACardFromCreationToDeletion) {
  IpcJson board = ok("get_board", {{"repoId", repo()}});
  // A fresh board has four columns, and the checks below rely on their order: index 0 takes new
  // cards, 2 is the review target and 3 is done.
  ASSERT_EQ(board["columns"].size(), 4u);
  std::int64_t todo = board["columns"][0]["id"];
  std::int64_t doing = board["columns"][1]["id"];
  EXPECT_EQ(board["columns"][2]["is_review_target"], true);
  EXPECT_EQ(board["columns"][3]["is_done"], true);

  // With only a title given, the other fields take their defaults: the first column, priority
  // "normal" and empty texts, but null rather than "" for a due date or cover that is not set.
  IpcJson first = ok("create_task", {{"repoId", repo()}, {"title", "first"}});
  EXPECT_EQ(first["description"], "");
  EXPECT_EQ(first["priority"], "normal");
  EXPECT_EQ(first["origin"], "");
  EXPECT_EQ(first["column_id"], todo);
  EXPECT_EQ(first["creator_name"], "ana");
  EXPECT_TRUE(first["due_date"].is_null());
  EXPECT_TRUE(first["cover_attachment_id"].is_null());
  // Every optional argument is filled, mostly with the odd text, to show that it arrives as data.
  // The empty second label must survive as an entry of its own.
  IpcJson card = ok("create_task", {{"repoId", repo()},
                                    {"title", kOdd},
                                    {"description", kOdd},
                                    {"priority", kOdd},
                                    {"labels", {kOdd, ""}},
                                    {"columnId", todo},
                                    {"dueDate", kOdd},
                                    {"origin", kOdd},
                                    {"assigneeIds", {2}}});
  std::int64_t id = card["id"];
  EXPECT_EQ(card["title"], kOdd);
  EXPECT_EQ(card["labels"], IpcJson::array({kOdd, ""}));
  EXPECT_EQ(card["due_date"], kOdd);
  // Positions count from 0 within a column, so the second card in the first column lands at 1,
  // behind `first`.
  EXPECT_EQ(card["position"], 1);
  EXPECT_EQ(card["assignees"], IpcJson::parse(R"([{"id":2,"username":"bob"}])"));

  // Moved to the top of the next column, then assigned to both.
  IpcJson moved =
      ok("update_task", {{"repoId", repo()}, {"taskId", id}, {"columnId", doing}, {"position", 0}});
  EXPECT_EQ(moved["column_id"], doing);
  EXPECT_EQ(moved["position"], 0);
  // The update named only a column and a position; a field that is left out must keep its value,
  // here the title.
  EXPECT_EQ(moved["title"], kOdd);
  // Removing the due date has a flag of its own, and no dueDate is passed with it.
  IpcJson cleared = ok("update_task", {{"repoId", repo()}, {"taskId", id}, {"clearDueDate", true}});
  EXPECT_TRUE(cleared["due_date"].is_null());
  IpcJson assigned =
      ok("set_task_assignees", {{"repoId", repo()}, {"taskId", id}, {"userIds", {1, 2}}});
  // Bob was already assigned when the card was created. Setting {1, 2} must give each user once,
  // not add a second bob.
  EXPECT_EQ(assigned["assignees"],
            IpcJson::parse(R"([{"id":1,"username":"ana"},{"id":2,"username":"bob"}])"));
  EXPECT_EQ(ok("list_assignable_users", {{"repoId", repo()}}),
            IpcJson::parse(R"([{"id":1,"username":"ana"},{"id":2,"username":"bob"}])"));

  IpcJson comment = ok("add_task_comment", {{"repoId", repo()}, {"taskId", id}, {"body", kOdd}});
  EXPECT_EQ(comment["body"], kOdd);
  EXPECT_EQ(comment["author_name"], "ana");
  // The listed comment must equal the record that add_task_comment answered, field for field.
  EXPECT_EQ(ok("list_task_comments", {{"repoId", repo()}, {"taskId", id}}),
            IpcJson::array({comment}));

  IpcJson linked = ok("add_task_link", {{"repoId", repo()}, {"taskId", id}, {"filePath", kOdd}});
  EXPECT_EQ(linked["asset_links"], IpcJson::array({kOdd}));
  // The link command answers the card's current detail, so the comment added just before is
  // counted too.
  EXPECT_EQ(linked["comment_count"], 1);
  IpcJson unlinked =
      ok("remove_task_link", {{"repoId", repo()}, {"taskId", id}, {"filePath", kOdd}});
  EXPECT_EQ(unlinked["asset_links"], IpcJson::array());

  // Attachments: every byte value, and an empty file; the first image is
  // the cover until another is chosen, and its deletion clears it.
  IpcJson every_byte = IpcJson::array();
  // The values 0 to 255 include the zero byte and bytes that are not valid UTF-8, so a path that
  // treated the content as C text or as UTF-8 would change or cut it. The size of 256 and the
  // comparison after download would both show that.
  for (int b = 0; b < 256; ++b)
    every_byte.push_back(b);
  IpcJson image = ok("upload_task_attachment", {{"repoId", repo()},
                                                {"taskId", id},
                                                {"filename", kOdd},
                                                {"mime", "image/png"},
                                                {"data", every_byte}});
  EXPECT_EQ(image["filename"], kOdd);
  EXPECT_EQ(image["size"], 256);
  EXPECT_EQ(image["is_cover"], true);
  IpcJson empty = ok("upload_task_attachment", {{"repoId", repo()},
                                                {"taskId", id},
                                                {"filename", "empty"},
                                                {"mime", kOdd},
                                                {"data", IpcJson::array()}});
  EXPECT_EQ(empty["mime"], kOdd);
  EXPECT_EQ(empty["size"], 0);
  // This file's type is not an image and the card already has a cover, so the upload must not take
  // the cover over.
  EXPECT_EQ(empty["is_cover"], false);
  EXPECT_EQ(ok("get_attachment_content", {{"repoId", repo()}, {"attId", image["id"]}}), every_byte);
  FrameAnswer nothing =
      call("get_attachment_content", {{"repoId", repo()}, {"attId", empty["id"]}});
  // The raw text is compared because an empty file must come back as an empty array, not as null
  // or as an error.
  EXPECT_EQ(nothing.text, "[]");

  // A cover chosen by hand need not be an image: the empty file is accepted, and the image loses
  // its mark, so one cover remains.
  EXPECT_EQ(ok("set_attachment_cover", {{"repoId", repo()}, {"attId", empty["id"]}}), nullptr);
  IpcJson listed = ok("list_task_attachments", {{"repoId", repo()}, {"taskId", id}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["is_cover"], false);
  EXPECT_EQ(listed[1]["is_cover"], true);
  EXPECT_EQ(ok("delete_attachment", {{"repoId", repo()}, {"attId", empty["id"]}}), nullptr);
  board = ok("get_board", {{"repoId", repo()}});
  ASSERT_EQ(board["tasks"].size(), 2u);
  EXPECT_EQ(board["tasks"][1]["id"], id);
  // The image is still attached, yet it does not become the cover again: deleting the chosen cover
  // leaves the card with none.
  EXPECT_TRUE(board["tasks"][1]["cover_attachment_id"].is_null());

  EXPECT_EQ(ok("delete_task", {{"repoId", repo()}, {"taskId", id}}), nullptr);
  board = ok("get_board", {{"repoId", repo()}});
  ASSERT_EQ(board["tasks"].size(), 1u);
  EXPECT_EQ(board["tasks"][0]["id"], first["id"]);
  // Deleting the card takes its attachments with it, so the image's old id now gives a 404. The
  // content command reports only the HTTP status, whereas delete_task below passes on the server's
  // own message.
  FrameAnswer gone = call("get_attachment_content", {{"repoId", repo()}, {"attId", image["id"]}});
  EXPECT_EQ(gone.text, R"({"code":"SERVER_ERROR","error":"Server error: HTTP 404 Not Found"})");
  FrameAnswer missing = call("delete_task", {{"repoId", repo()}, {"taskId", id}});
  EXPECT_EQ(missing.text, R"({"code":"SERVER_ERROR","error":"Server error: Task not found"})");

  IpcJson column = ok("create_task_column", {{"repoId", repo()}, {"name", kOdd}});
  EXPECT_EQ(column["name"], kOdd);
  // The new column is made a review target before it is deleted, so deletion is tried on a column
  // with a role. The board must then be back to its first four.
  EXPECT_EQ(ok("update_task_column",
               {{"repoId", repo()}, {"columnId", column["id"]}, {"isReviewTarget", true}}),
            nullptr);
  EXPECT_EQ(ok("delete_task_column", {{"repoId", repo()}, {"columnId", column["id"]}}), nullptr);
  EXPECT_EQ(ok("get_board", {{"repoId", repo()}})["columns"].size(), 4u);
}

// First looks at the exact request an upload sends, then has the server give prepared replies to
// check how each kind of failure reads. Creating the card also sends a request, so the record is
// emptied before the uploads and exactly two remain.
TEST_F(CollaborationRoundTripTest, AttachmentUploadRequestAndContentFailures) {
  IpcJson card = ok("create_task", {{"repoId", repo()}, {"title", "t"}});
  (void)requests();
  IpcJson args = {{"repoId", repo()},
                  {"taskId", card["id"]},
                  {"filename", "a b&c.png"},
                  {"mime", "image/png"},
                  {"data", {0, 255}}};
  ok("upload_task_attachment", args);
  args["filename"] = "ä~*";
  ok("upload_task_attachment", args);
  std::vector<nlohmann::json> sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The query is form-encoded: in "a b&c.png" the blank becomes "+" and "&" becomes "%26", while
  // the dot stays. The slash of the mime type becomes "%2F".
  EXPECT_EQ(sent[0]["target"], "/api/tasks/" + repo_id_ + "/tasks/" +
                                   std::to_string(card["id"].get<std::int64_t>()) +
                                   "/attachments?filename=a+b%26c.png&mime=image%2Fpng");
  // "ä" is encoded as its two UTF-8 bytes, C3 and A4; "~" is escaped as "%7E" and "*" is left as
  // it is.
  EXPECT_TRUE(
      sent[1]["target"].get<std::string>().ends_with("?filename=%C3%A4%7E*&mime=image%2Fpng"));
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/octet-stream");
  // The body is the raw bytes, not the JSON array of the call. The length 2 is given because the
  // literal starts with a zero byte and would otherwise end there, as an empty string.
  EXPECT_EQ(sent[0]["body_base64"], common::base64_encode(std::string("\x00\xff", 2)));

  struct Case {
    int status;
    std::string reply;
    std::string answer;
  };
  // A 401 becomes NOT_AUTHENTICATED without the server's text, and success without data is an
  // error. JSON cut off after a 200 gets a longer message, because the file may already be stored
  // and a blind retry could store it twice.
  const Case uploads[] = {
      {401, R"({"error":"expired"})",
       R"({"code":"NOT_AUTHENTICATED","error":"Not authenticated"})"},
      {200, R"({"success":true})", kNoDataText()},
      {200, R"({"success":true,"data":)",
       R"({"code":"NETWORK_ERROR","error":"Network error: error decoding response body: the server answered with success, so the attachment may have been stored, but its answer could not be read"})"},
  };
  for (const Case& c : uploads) {
    SCOPED_TRACE(c.reply);
    reply("POST /api/tasks/*/tasks/*/attachments", c.status, c.reply);
    EXPECT_EQ(call("upload_task_attachment", args).text, c.answer);
  }
  // Content arrives as plain bytes, not in a JSON envelope: "PNG" becomes 80, 78, 71. Failures go
  // by status alone, so the "gone" in the body is not shown, and a 401 is a SERVER_ERROR here,
  // unlike on upload.
  const Case contents[] = {
      {200, "PNG", "[80,78,71]"},
      {404, R"({"error":"gone"})",
       R"({"code":"SERVER_ERROR","error":"Server error: HTTP 404 Not Found"})"},
      {401, "", R"({"code":"SERVER_ERROR","error":"Server error: HTTP 401 Unauthorized"})"},
  };
  for (const Case& c : contents) {
    SCOPED_TRACE(c.reply);
    reply("GET /api/tasks/*/attachments/*/content", c.status, c.reply);
    // The attachment id 1 need not exist, as the prepared reply answers for any id on this route.
    EXPECT_EQ(call("get_attachment_content", {{"repoId", repo()}, {"attId", 1}}).text, c.answer);
  }
}

// Each direction is tried with one byte more than the cap, the smallest size that must be refused,
// and both must give the same FILE_ERROR text.
TEST_F(CollaborationRoundTripTest, AttachmentsOverTheCapFailInBothDirections) {
  IpcJson card = ok("create_task", {{"repoId", repo()}, {"title", "t"}});
  const std::string too_large = R"({"code":"FILE_ERROR","error":"File error: )" +
                                std::string(kAttachmentTooLargeText) + "\"}";
  // Written by hand: a 25 MiB array through a JSON library is slow to build.
  std::string data = "[0";
  data.reserve(2 * kMaxAttachmentBytes + 8);
  // The text starts with one zero and the loop adds 26214400 more, so the array has 26214401
  // values, one over the cap. It takes 2 characters at the start, 2 per round and 1 for the
  // bracket, which fits the reserved length.
  for (std::uint64_t i = 0; i < kMaxAttachmentBytes; ++i)
    data += ",0";
  data += "]";
  std::string args = R"({"repoId":)" + repo_id_ + R"(,"taskId":)" + card["id"].dump() +
                     R"(,"filename":"big","mime":"x","data":)" + data + "}";
  (void)requests();
  // A promise cannot be copied, so the reply callback shares ownership of it, which keeps it alive
  // until the answer is given. The call goes to the dispatcher directly because its arguments are
  // already text.
  auto promise = std::make_shared<std::promise<IpcReply>>();
  std::future<IpcReply> future = promise->get_future();
  dispatcher_->dispatch(
      IpcCall{"upload_task_attachment", std::move(args),
              ReplyHandle([promise](IpcReply r) { promise->set_value(std::move(r)); })});
  EXPECT_EQ(answer_of(future.get()).text, too_large);
  // The refusal must come before any request, so nothing may have been recorded since the list was
  // emptied above.
  EXPECT_TRUE(requests().empty());

  // Stored by another client, it is refused on the way back.
  HttpRequest upload{"POST",
                     server_->url() + "/api/tasks/" + repo_id_ + "/tasks/" + card["id"].dump() +
                         "/attachments?filename=big&mime=x",
                     {{"Authorization", "Bearer " + token_, true},
                      {"Content-Type", "application/octet-stream", false}},
                     std::string(kMaxAttachmentBytes + 1, 'x'),
                     {}};
  // The test server itself accepts the larger file, so the refusal checked below comes from the
  // desktop's own cap.
  auto stored = client_->http().send(upload);
  ASSERT_TRUE(stored && stored->status == 200);
  std::int64_t att = nlohmann::json::parse(stored->body)["data"]["id"];
  EXPECT_EQ(call("get_attachment_content", {{"repoId", repo()}, {"attId", att}}).text, too_large);
}

// Comments and reviews are both kept per commit, but differ in number: a user may comment
// repeatedly, while a second review by the same user replaces the first.
TEST_F(CollaborationRoundTripTest, CommitCommentsInThreadsAndOneReviewPerReviewer) {
  IpcJson top = ok("create_comment",
                   {{"repoId", repo()}, {"commitHash", kOdd}, {"body", kOdd}, {"filePath", kOdd}});
  EXPECT_EQ(top["commit_hash"], kOdd);
  EXPECT_EQ(top["file_path"], kOdd);
  EXPECT_TRUE(top["parent_id"].is_null());
  IpcJson answer =
      ok("create_comment",
         {{"repoId", repo()}, {"commitHash", kOdd}, {"body", "yes"}, {"parentId", top["id"]}});
  EXPECT_EQ(answer["parent_id"], top["id"]);
  // The answer does not take over the file path of the comment it belongs to; a path not given
  // stays null.
  EXPECT_TRUE(answer["file_path"].is_null());
  ok("create_comment", {{"repoId", repo()}, {"commitHash", "other"}, {"body", "x"}});
  // The list holds the commit's comments in the order they were made and leaves out the one on
  // "other". The odd hash travels in the query, so it has to be encoded to match.
  EXPECT_EQ(ok("list_comments", {{"repoId", repo()}, {"commitHash", kOdd}}),
            IpcJson::array({top, answer}));
  // The parent exists but belongs to another commit, and an answer must be on the same commit as
  // its parent.
  FrameAnswer orphan =
      call("create_comment",
           {{"repoId", repo()}, {"commitHash", "other"}, {"body", "x"}, {"parentId", top["id"]}});
  EXPECT_EQ(orphan.text,
            R"({"code":"SERVER_ERROR","error":"Server error: Parent comment not found"})");

  ok("submit_review", {{"repoId", repo()}, {"commitHash", kOdd}, {"status", "changes_requested"}});
  IpcJson review =
      ok("submit_review",
         {{"repoId", repo()}, {"commitHash", kOdd}, {"status", "approved"}, {"comment", kOdd}});
  EXPECT_EQ(review["reviewer_name"], "ana");
  // Only the approval is left, since it replaced the earlier request for changes.
  EXPECT_EQ(ok("list_reviews", {{"repoId", repo()}, {"commitHash", kOdd}}),
            IpcJson::array({review}));
  EXPECT_EQ(ok("list_reviews", {{"repoId", repo()}, {"commitHash", "other"}}), IpcJson::array());
}

TEST_F(CollaborationRoundTripTest, PublishedBuildsAndTheirManifests) {
  // A repository without builds is left out, so the list starts empty although "game" exists.
  EXPECT_EQ(ok("list_projects_with_builds", IpcJson::object()), IpcJson::array());
  // Builds are put in place through the test server's control route, as the commands only read
  // them.
  nlohmann::json win = control("POST", "/__test/builds",
                               {{"repo_id", repo()},
                                {"version", "1.0"},
                                {"platform", "Win64"},
                                {"files", {{{"path", "Game.exe"}, {"size", 10}}}},
                                {"executable_path", "Game.exe"}});
  control("POST", "/__test/builds", {{"repo_id", repo()}, {"version", "1.1"}, {"platform", kOdd}});
  IpcJson projects = ok("list_projects_with_builds", IpcJson::object());
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["repo_name"], "game");
  // The latest build is taken across platforms: 1.1 wins although it was published for another
  // platform than 1.0.
  EXPECT_EQ(projects[0]["latest_version"], "1.1");
  EXPECT_TRUE(projects[0]["release_notes"].is_null());
  // Without a platform both builds are listed; with one, only the build whose platform has that
  // text.
  EXPECT_EQ(ok("list_builds", {{"repoId", repo()}}).size(), 2u);
  IpcJson odd = ok("list_builds", {{"repoId", repo()}, {"platform", kOdd}});
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]["platform"], kOdd);
  EXPECT_TRUE(odd[0]["executable_path"].is_null());
  IpcJson manifest = ok("get_build_manifest", {{"repoId", repo()}, {"buildId", win["id"]}});
  EXPECT_EQ(manifest["files"], IpcJson::parse(R"([{"path":"Game.exe","size":10}])"));
  EXPECT_EQ(manifest["executable_path"], "Game.exe");
}

// Of four commits only one may notify: the first came before the watch, one is outside the
// pattern, and the last matches but is ana's own.
TEST_F(CollaborationRoundTripTest, AnotherUsersCommitOnAWatchedPathNotifies) {
  commit_file(token_, repo_id_, "Content/Maps/Old.umap", "before the watch");
  IpcJson watch = ok("add_watch", {{"repoId", repo()}, {"pathPattern", "Content/Maps/**"}});
  // No events were named when the watch was added, so it falls back to "checkin".
  EXPECT_EQ(watch["notify_on"], IpcJson::array({"checkin"}));
  EXPECT_EQ(ok("list_watches", {{"repoId", repo()}}), IpcJson::array({watch}));

  std::string bob = sign_in("bob");
  std::string hash = commit_file(bob, repo_id_, "Content/Maps/Level 1.umap", "bob's map", "maps");
  commit_file(bob, repo_id_, "Source/Game.cpp", "not watched");
  commit_file(token_, repo_id_, "Content/Maps/Mine.umap", "ana's own");

  EXPECT_EQ(ok("unread_notification_count", IpcJson::object()), IpcJson::parse(R"({"count":1})"));
  IpcJson notes = ok("list_notifications", IpcJson::object());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["event_type"], "checkin");
  EXPECT_EQ(notes[0]["is_read"], false);
  EXPECT_EQ(notes[0]["details"]["commit_hash"], hash);
  EXPECT_EQ(notes[0]["details"]["files"], IpcJson::array({"Content/Maps/Level 1.umap"}));
  EXPECT_EQ(ok("mark_notifications_read", {{"notificationIds", {notes[0]["id"]}}}), nullptr);
  // Reading a notification does not remove it: the count drops to 0 and the unread list is empty,
  // but the full list still holds it, marked as read.
  EXPECT_EQ(ok("unread_notification_count", IpcJson::object())["count"], 0);
  EXPECT_EQ(ok("list_notifications", {{"unreadOnly", true}}), IpcJson::array());
  EXPECT_EQ(ok("list_notifications", {{"limit", 10}})[0]["is_read"], true);

  EXPECT_EQ(ok("remove_watch", {{"repoId", repo()}, {"watchId", watch["id"]}}), nullptr);
  EXPECT_EQ(ok("list_watches", {{"repoId", repo()}}), IpcJson::array());
}

// Three commits and one lock feed every view: ana commits the first and third, bob the second, two
// under Content and one under Source. The counts below follow from that.
TEST_F(CollaborationRoundTripTest, ActivityViewsOfStoredCommitsAndLocks) {
  std::string bob = sign_in("bob");
  commit_file(token_, repo_id_, "Content/Maps/A.umap", "a", "first");
  commit_file(bob, repo_id_, "Content/Maps/B.umap", "b", "second");
  std::string last = commit_file(token_, repo_id_, "Source/x & y.cpp", "c", "third");
  ASSERT_TRUE(client_->checkout(repo_id_, {"Source/x & y.cpp"}));

  IpcJson dashboard = ok("get_activity_dashboard", {{"repoId", repo()}});
  ASSERT_EQ(dashboard["recent_checkins"].size(), 3u);
  // Check-ins are listed newest first, so the third commit leads.
  EXPECT_EQ(dashboard["recent_checkins"][0]["commit_hash"], last);
  EXPECT_EQ(dashboard["recent_checkins"][0]["message"], "third");
  ASSERT_EQ(dashboard["active_locks"].size(), 1u);
  EXPECT_EQ(dashboard["active_locks"][0]["path"], "Source/x & y.cpp");
  EXPECT_EQ(dashboard["active_users"][0]["username"], "ana");
  // Ana comes first with her two commits, ahead of bob with one.
  EXPECT_EQ(dashboard["active_users"][0]["commit_count"], 2);

  // Changes are grouped by top folder, the busiest first.
  EXPECT_EQ(ok("get_heatmap", {{"repoId", repo()}}),
            IpcJson::parse(R"([{"path_prefix":"Content","change_count":2},)"
                           R"({"path_prefix":"Source","change_count":1}])"));
  // The bound "9999" lies after any commit made here, so nothing is left to count.
  EXPECT_EQ(ok("get_heatmap", {{"repoId", repo()}, {"since", "9999"}}), IpcJson::array());
  IpcJson calendar = ok("get_activity_calendar", {{"repoId", repo()}, {"user", "bob"}});
  ASSERT_EQ(calendar.size(), 1u);
  EXPECT_EQ(calendar[0]["count"], 1);

  IpcJson page =
      ok("get_timeline",
         {{"repoId", repo()}, {"pathPrefix", "Content/Maps"}, {"pageSize", 1}, {"page", 2}});
  // Pages count from 1. Two commits touch the prefix, newest first, so with one per page the
  // second page holds "first"; the total still counts both matches.
  EXPECT_EQ(page["total"], 2);
  ASSERT_EQ(page["commits"].size(), 1u);
  EXPECT_EQ(page["commits"][0]["message"], "first");
  EXPECT_EQ(page["commits"][0]["files"], IpcJson::array({"Content/Maps/A.umap"}));
  IpcJson bobs = ok("get_timeline", {{"repoId", repo()}, {"user", "bob"}});
  EXPECT_EQ(bobs["total"], 1);
  // The prefix ends in the middle of a file name and still matches, so it is compared as text, not
  // by whole folders.
  EXPECT_EQ(ok("get_timeline", {{"repoId", repo()}, {"pathPrefix", "Source/x & y"}})["total"], 1);
}

// The target starts with an older B locked by bob and has no A. The pattern selects A and B from
// the source and leaves out C.cpp, so one publication shows a new file, a locked one and one
// outside the pattern.
TEST_F(CollaborationAsAdminTest, PublishingALinkCopiesMatchingFilesAndSkipsLockedOnes) {
  nlohmann::json target = control("POST", "/__test/repositories", {{"name", "dist"}});
  std::int64_t dist = target["id"];
  commit_file(token_, repo_id_, "Content/A.uasset", "A");
  commit_file(token_, repo_id_, "Content/B.uasset", "B");
  commit_file(token_, repo_id_, "Source/C.cpp", "C");
  std::string bob = sign_in("bob");
  commit_file(bob, std::to_string(dist), "Content/B.uasset", "old B");
  // The lock must belong to someone other than ana, who publishes, so bob takes it through a
  // client of his own.
  ApiClient as_bob(server_->url(), client_->http());
  as_bob.set_token(bob);
  ASSERT_TRUE(as_bob.checkout(std::to_string(dist), {"Content/B.uasset"}));

  IpcJson link =
      ok("create_distribution_link",
         {{"sourceRepoId", repo()}, {"targetRepoId", dist}, {"pathPatterns", {"Content/**"}}});
  EXPECT_EQ(link["source_repo_name"], "game");
  EXPECT_EQ(link["target_repo_name"], "dist");
  EXPECT_TRUE(link["last_publish_at"].is_null());
  EXPECT_EQ(ok("list_distribution_links", {{"repoId", dist}}), IpcJson::array({link}));
  EXPECT_EQ(ok("list_distribution_links", {{"repoId", 999}}), IpcJson::array());

  IpcJson status = ok("distribution_status", {{"linkId", link["id"]}});
  // The status compares contents only: the locked B still counts as pending, beside the new A,
  // which has no target hash yet.
  EXPECT_EQ(status["total_pending"], 2);
  EXPECT_EQ(status["pending_files"][0]["status"], "new");
  EXPECT_TRUE(status["pending_files"][0]["target_hash"].is_null());
  EXPECT_EQ(status["pending_files"][1]["status"], "modified");

  IpcJson published = ok("publish_distribution", {{"linkId", link["id"]}});
  // The counts add up: 2 files found are 1 updated, 1 skipped for its lock and 0 unchanged.
  EXPECT_EQ(published["source_files_found"], 2);
  EXPECT_EQ(published["files_updated"], 1);
  EXPECT_EQ(published["files_skipped_locked"], 1);
  EXPECT_EQ(published["files_unchanged"], 0);
  auto files = client_->list_files(std::to_string(dist));
  ASSERT_TRUE(files);
  // A has been added beside the B that was already there; C.cpp was not copied.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].path, "Content/A.uasset");

  IpcJson history = ok("distribution_history", {{"linkId", link["id"]}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["commit_hash"], published["commit_hash"]);
  EXPECT_EQ(history[0]["published_by"], "ana");

  EXPECT_EQ(ok("update_distribution_link", {{"linkId", link["id"]}, {"isActive", false}}), nullptr);
  EXPECT_EQ(ok("list_distribution_links", IpcJson::object())[0]["is_active"], false);
  // This was null when the link was created, so the publication must have set it.
  EXPECT_FALSE(ok("list_distribution_links", IpcJson::object())[0]["last_publish_at"].is_null());
  EXPECT_EQ(ok("delete_distribution_link", {{"linkId", link["id"]}}), nullptr);
  EXPECT_EQ(ok("list_distribution_links", IpcJson::object()), IpcJson::array());
}

}  // namespace
}  // namespace quarvane::desktop
