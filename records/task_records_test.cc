/*
 * Checks how task board records are read from JSON, written back and refused when malformed. Table
 * rows pair a helper bound to one record type with its texts, and two loops run them; a separate
 * test compares the two accepted forms of a user directly. Expected texts are compared in full, so
 * key order, spacing, error wording and column all matter.
 */
#include "records/task_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// Kept on one line because a line break inside a raw string would become part of the expected
// text; the inputs below may be broken, as JSON ignores space between tokens. The id is 2 to the
// power 32, which needs more than 32 bits, and empty optionals are written as null, not left out.
constexpr const char* kCardOut =
    R"({"id":4294967296,"column_id":2,"title":"Fix lighting","description":"","priority":"urgent","labels":["request"],"creator_id":3,"creator_name":"ann","position":-1,"due_date":null,"origin":"request","assignees":[{"id":1,"username":"u1"},{"id":2,"username":"u2"}],"asset_links":["Content/A.umap"],"commit_links":[],"comment_count":5,"cover_attachment_id":null,"created_at":"t1","updated_at":"t2"})";

// The first card comes with its keys reversed, an unknown "votes" and one assignee in each form,
// yet must give kCardOut. In the comment row the escape for é comes back as its two UTF-8 bytes
// while control character 1 stays escaped; that expected text is an ordinary literal so that
// \xc3\xa9 become bytes. In the last row the outermost array is the board, its first element the
// column list holding one five-value column, and its second the empty card list.
const RoundTripCase kTaskRoundTrips[] = {
    {"card with assignees in both forms", &check_round_trip<TaskCardInfo>,
     R"({"updated_at":"t2","created_at":"t1","cover_attachment_id":null,"comment_count":5,"commit_links":[],
         "asset_links":["Content/A.umap"],"assignees":[{"username":"u1","id":1},[2,"u2"]],"origin":"request",
         "position":-1,"creator_name":"ann","creator_id":3,"labels":["request"],"priority":"urgent","description":"",
         "title":"Fix lighting","column_id":2,"id":4294967296,"votes":3})",
     kCardOut},
    {"card with due date and cover", &check_round_trip<TaskCardInfo>,
     R"({"id":1,"column_id":2,"title":"t","description":"d","priority":"low","labels":[],"creator_id":3,"creator_name":"c",
         "position":0,"due_date":"2026-12-24T00:00:00Z","origin":"task","assignees":[],"asset_links":[],"commit_links":["c1"],
         "comment_count":0,"cover_attachment_id":9,"created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"column_id":2,"title":"t","description":"d","priority":"low","labels":[],"creator_id":3,"creator_name":"c","position":0,"due_date":"2026-12-24T00:00:00Z","origin":"task","assignees":[],"asset_links":[],"commit_links":["c1"],"comment_count":0,"cover_attachment_id":9,"created_at":"t1","updated_at":"t2"})"},
    {"column", &check_round_trip<TaskColumnInfo>,
     R"({"is_done":true,"is_review_target":false,"position":2147483647,"name":"Done","id":3})",
     R"({"id":3,"name":"Done","position":2147483647,"is_review_target":false,"is_done":true})"},
    {"task comment", &check_round_trip<TaskCommentInfo>, R"([1,2,"a","b\u00e9\u0001","t"])",
     "{\"id\":1,\"author_id\":2,\"author_name\":\"a\",\"body\":\"b\xc3\xa9\\u0001\",\"created_at\":"
     "\"t\"}"},
    {"attachment", &check_round_trip<AttachmentInfo>,
     R"({"id":1,"filename":"a.png","mime":"image/png","size":10,"is_cover":true})",
     R"({"id":1,"filename":"a.png","mime":"image/png","size":10,"is_cover":true})"},
    {"user", &check_round_trip<TaskUser>, R"([1,"u1"])", R"({"id":1,"username":"u1"})"},
    {"empty board", &check_round_trip<BoardInfo>, R"({"count":0,"columns":[],"tasks":[]})",
     R"({"columns":[],"tasks":[]})"},
    {"board from arrays", &check_round_trip<BoardInfo>, R"([[[3,"Done",1,false,true]],[]])",
     R"({"columns":[{"id":3,"name":"Done","position":1,"is_review_target":false,"is_done":true}],"tasks":[]})"},
};

TEST(TaskRecords, RoundTripThroughJson) {
  for (const auto& c : kTaskRoundTrips) {
    // The checks fail inside a shared helper, so the trace is what names the row.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

TEST(TaskRecords, UserObjectAndArrayFormsDecodeAlike) {
  // Two failed decodes would compare equal as default users, but decode_ok has by then recorded
  // the failures itself.
  EXPECT_EQ(decode_ok<TaskUser>(R"({"id":1,"username":"u1"})"), decode_ok<TaskUser>(R"([1,"u1"])"));
}

// An array that is too short is reported at its closing bracket (column 3 of [1]), one that is too
// long at the first extra element (column 9). A missing field is reported at the closing brace of
// the object that lacks it: column 253 ends the card, not the board. That card also omits the
// optional due_date, which is no error. A null list is refused, so an empty list has to be sent as
// [].
const DecodeErrorCase kTaskDecodeErrors[] = {
    {"user of one element", &decode_error<TaskUser>, R"([1])",
     "invalid length 1, expected struct TaskUser with 2 elements at line 1 column 3"},
    {"user of three elements", &decode_error<TaskUser>, R"([1,"u1",2])",
     "trailing characters at line 1 column 9"},
    {"user with trailing comma", &decode_error<TaskUser>, R"([1,"u1",])",
     "trailing comma at line 1 column 9"},
    {"assignee as a string", &decode_error<TaskCardInfo>, R"({"assignees":["u1"]})",
     "invalid type: string \"u1\", expected struct TaskUser at line 1 column 18"},
    {"null assignees", &decode_error<TaskCardInfo>, R"({"assignees":null})",
     "invalid type: null, expected a sequence at line 1 column 17"},
    {"card position above i32", &decode_error<TaskCardInfo>, R"({"position":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 22"},
    {"board card without comment_count", &decode_error<BoardInfo>,
     R"({"columns":[],"tasks":[{"id":1,"column_id":2,"title":"t","description":"d","priority":"low","labels":[],"creator_id":3,"creator_name":"c","position":0,"origin":"task","assignees":[],"asset_links":[],"commit_links":[],"created_at":"t1","updated_at":"t2"}]})",
     "missing field `comment_count` at line 1 column 253"},
    {"board without tasks", &decode_error<BoardInfo>, R"({"columns":[]})",
     "missing field `tasks` at line 1 column 14"},
    {"board with null tasks", &decode_error<BoardInfo>, R"({"columns":[],"tasks":null})",
     "invalid type: null, expected a sequence at line 1 column 26"},
};

TEST(TaskRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kTaskDecodeErrors) {
    SCOPED_TRACE(c.name);
    // The helper's assertion, which guards against input that decodes after all, leaves only the
    // helper, so the remaining rows still run.
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
