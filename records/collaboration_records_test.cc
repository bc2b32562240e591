/*
 * Pins how reviews, comments, watch entries and webhooks are read from JSON and written back, and
 * which error text malformed input gives. Two tables drive most of this: a row holds a name, a
 * pointer to a check instantiated for one record type, an input and the expected text, and a loop
 * calls that pointer. Two further tests call json::decode_json directly on text they build at run
 * time, for the nesting limit and for a list reply with a faulty element. The tests share no
 * mutable state, so their order does not matter.
 */
#include "records/collaboration_records.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::RoundTripCase;

// Input: keys out of order plus keys the record does not declare; output: the
// declared keys in declaration order, absent optionals as null.
const RoundTripCase kCollaborationRoundTrips[] = {
    {"review with comment", &check_round_trip<ReviewInfo>,
     R"({"status":"approved","id":7,"repository_id":2,"extra":{"a":[1,{"b":null}]},"commit_hash":"c1",
         "reviewer_id":3,"reviewer_name":"ann","comment":"ok","created_at":"t1","updated_at":"t2"})",
     R"({"id":7,"repository_id":2,"commit_hash":"c1","reviewer_id":3,"reviewer_name":"ann","status":"approved","comment":"ok","created_at":"t1","updated_at":"t2"})"},
    {"review without comment", &check_round_trip<ReviewInfo>,
     R"({"id":7,"repository_id":2,"commit_hash":"c1","reviewer_id":3,"reviewer_name":"ann","status":"rejected","created_at":"t1","updated_at":"t2"})",
     R"({"id":7,"repository_id":2,"commit_hash":"c1","reviewer_id":3,"reviewer_name":"ann","status":"rejected","comment":null,"created_at":"t1","updated_at":"t2"})"},
    {"comment on a file answering another", &check_round_trip<CommentInfo>,
     R"({"parent_id":4,"body":"why \"this\"?\n","id":9,"repository_id":2,"commit_hash":"c1","file_path":"Content/A.uasset",
         "author_id":3,"author_name":"bo","created_at":"t1","updated_at":"t2"})",
     R"({"id":9,"repository_id":2,"commit_hash":"c1","file_path":"Content/A.uasset","author_id":3,"author_name":"bo","body":"why \"this\"?\n","parent_id":4,"created_at":"t1","updated_at":"t2"})"},
    {"comment on the whole commit", &check_round_trip<CommentInfo>,
     R"({"id":9,"repository_id":2,"commit_hash":"c1","file_path":null,"author_id":3,"author_name":"bo","body":"b","created_at":"t1","updated_at":"t2"})",
     R"({"id":9,"repository_id":2,"commit_hash":"c1","file_path":null,"author_id":3,"author_name":"bo","body":"b","parent_id":null,"created_at":"t1","updated_at":"t2"})"},
    {"watch entry", &check_round_trip<WatchEntry>,
     R"({"notify_on":["checkin","lock"],"id":1,"user_id":2,"repository_id":3,"path_pattern":"Content/**","created_at":"t"})",
     R"({"id":1,"user_id":2,"repository_id":3,"path_pattern":"Content/**","notify_on":["checkin","lock"],"created_at":"t"})"},
    {"watch entry notifying on nothing", &check_round_trip<WatchEntry>,
     R"({"id":1,"user_id":2,"repository_id":3,"path_pattern":"*","notify_on":[],"created_at":"t"})",
     R"({"id":1,"user_id":2,"repository_id":3,"path_pattern":"*","notify_on":[],"created_at":"t"})"},
    {"webhook with sorted headers and a template", &check_round_trip<WebhookInfo>,
     R"({"id":5,"repository_id":2,"name":"ci","url":"https://x/h","webhook_type":"discord","events":["checkin"],
         "enabled":true,"headers":{"b":"2","a":"1","a":"3"},"template":{"z":[3,1.5,-2],"c":true},"created_by":4,
         "created_at":"t1","updated_at":"t2"})",
     R"({"id":5,"repository_id":2,"name":"ci","url":"https://x/h","webhook_type":"discord","events":["checkin"],"enabled":true,"headers":{"a":"3","b":"2"},"template":{"c":true,"z":[3,1.5,-2]},"created_by":4,"created_at":"t1","updated_at":"t2"})"},
    {"webhook with null headers and no template", &check_round_trip<WebhookInfo>,
     R"({"id":5,"repository_id":2,"name":"ci","url":"u","webhook_type":"custom","events":[],"enabled":false,
         "headers":null,"created_at":"t1","updated_at":"t2"})",
     R"({"id":5,"repository_id":2,"name":"ci","url":"u","webhook_type":"custom","events":[],"enabled":false,"headers":null,"template":null,"created_by":null,"created_at":"t1","updated_at":"t2"})"},
};

// The rows pin more than key order. A repeated header key keeps its last value, so
// {"b":"2","a":"1","a":"3"} comes out as {"a":"3","b":"2"}, and the keys inside template are
// sorted too. An empty notify_on stays [] and does not turn into null.
TEST(CollaborationRecords, RoundTripThroughJson) {
  for (const auto& c : kCollaborationRoundTrips) {
    // Adds the row's name to a failure reported during this pass; the rows share one call, so the
    // source line alone would not tell them apart.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

// Columns count from 1. A missing field is reported at the closing brace, a wrong type at the end
// of the value (column 19 for {"created_by":"ann"}), and a repeated key at the end of its second
// name (column 22). Where url and events are both missing, url is named because it is declared
// first. The headers key must be present although its value may be null.
const testing_support::DecodeErrorCase kCollaborationDecodeErrors[] = {
    {"webhook without headers", &testing_support::decode_error<WebhookInfo>,
     R"({"id":5,"repository_id":2,"name":"ci","url":"u","webhook_type":"custom","events":[],"enabled":false,"created_at":"t1","updated_at":"t2"})",
     "missing field `headers` at line 1 column 136"},
    {"webhook without url and events names url", &testing_support::decode_error<WebhookInfo>,
     R"({"id":5,"repository_id":2,"name":"ci","webhook_type":"custom","enabled":false,"headers":null,"created_at":"t1","updated_at":"t2"})",
     "missing field `url` at line 1 column 129"},
    {"webhook created_by as text", &testing_support::decode_error<WebhookInfo>,
     R"({"created_by":"ann"})", "invalid type: string \"ann\", expected i64 at line 1 column 19"},
    {"comment parent_id as text", &testing_support::decode_error<CommentInfo>,
     R"({"parent_id":"4"})", "invalid type: string \"4\", expected i64 at line 1 column 16"},
    {"watch entry with null notify_on", &testing_support::decode_error<WatchEntry>,
     R"({"notify_on":null})", "invalid type: null, expected a sequence at line 1 column 17"},
    {"review in short array form", &testing_support::decode_error<ReviewInfo>, R"([7,2,"c1"])",
     "invalid length 3, expected struct ReviewInfo with 9 elements at line 1 column 10"},
    {"review as a string", &testing_support::decode_error<ReviewInfo>, R"("review")",
     "invalid type: string \"review\", expected struct ReviewInfo at line 1 column 8"},
    {"review naming status twice", &testing_support::decode_error<ReviewInfo>,
     R"({"status":"a","status":"a"})", "duplicate field `status` at line 1 column 22"},
};

// The expected text includes the position, so editing an input, even its whitespace, can mean
// recomputing the column.
TEST(CollaborationRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kCollaborationDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

// Builds a webhook around extra, which must be one or more "key":value members with no comma at
// either end, because the surrounding text already supplies both commas. The headers key is left
// out here, so a caller that expects a successful decode has to pass it.
std::string webhook_with(std::string_view extra) {
  return std::string(
             R"({"id":5,"repository_id":2,"name":"ci","url":"u","webhook_type":"custom","events":[],"enabled":false,)") +
         std::string(extra) + R"(,"created_at":"t1","updated_at":"t2"})";
}

// A held JSON value counts toward the 127-level limit with the record around
// it; a skipped unknown value does not count at all.
TEST(CollaborationRecords, HeldValuesCountTowardTheNestingLimit) {
  // nested(2) gives [[]]. The depth must not be negative, since it converts to an unsigned length.
  const auto nested = [](int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The webhook object is one level itself, so 126 arrays reach exactly 127 and still pass.
  EXPECT_TRUE(
      json::decode_json<WebhookInfo>(webhook_with(R"("headers":)" + nested(126))).has_value());

  // One more array makes 1 + 127 = 128 levels, just past the limit.
  const std::string too_deep = webhook_with(R"("headers":)" + nested(127));
  auto decoded = json::decode_json<WebhookInfo>(too_deep);
  // Ends the test if decoding succeeded, so that error() is read only after a failure.
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message, "recursion limit exceeded");

  // Passing headers as null satisfies the required key, which leaves the undeclared x as the only
  // thing under test.
  EXPECT_TRUE(json::decode_json<WebhookInfo>(webhook_with(R"("headers":null,"x":)" + nested(500)))
                  .has_value());
}

// One bad element fails the whole list reply; no partial list is kept.
TEST(CollaborationRecords, ListReplyFailsOnItsThirdElement) {
  // Omits the optional file_path and parent_id, so it decodes by itself; the third element below
  // differs only in having no body.
  constexpr std::string_view kComment =
      R"({"id":1,"repository_id":2,"commit_hash":"c","author_id":3,"author_name":"a","body":"b","created_at":"t","updated_at":"t"})";
  const std::string reply =
      std::string(R"({"success":true,"data":[)") + std::string(kComment) + "," +
      std::string(kComment) +
      R"(,{"id":1,"repository_id":2,"commit_hash":"c","author_id":3,"author_name":"a","created_at":"t","updated_at":"t"}]})";
  auto decoded = json::decode_json<json::ApiDataResponse<std::vector<CommentInfo>>>(reply);
  ASSERT_FALSE(decoded.has_value());
  // The error falls on the third element's closing brace. Only ] and } follow it, so in a reply of
  // n characters its column is n - 2; deriving it from the size keeps the check right if kComment
  // changes length.
  EXPECT_EQ(decoded.error().text(),
            "missing field `body` at line 1 column " + std::to_string(reply.size() - 2));
}

}  // namespace
}  // namespace quarvane::records
