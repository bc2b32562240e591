/*
 * Pins the JSON forms of server files, sync changes, file status, commit history, repositories,
 * commit results and locks, together with the error text for malformed input. Both tables pair an
 * input with its expected text and a check for one record type, and a loop runs them row by row.
 * Much of the coverage concerns integer limits and what may be left out: an optional field, a
 * field with a default, or the tail of an array. One extra test reads the decoded members directly
 * instead of comparing text.
 */
#include "records/file_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// The numbers sit on type limits: current_revision takes 2147483647, the top of i32, while
// file_size takes 2147483648, which needs 64 bits, and files_committed takes 18446744073709551615,
// the top of u64. Defaults differ from optionals: an absent is_delete becomes false and absent
// revisions become [], whereas an absent current_revision becomes null. In the history entry,
// ["b",2,4] stops before is_delete and gets false, and ["c",3,0,true] sets it.
const RoundTripCase kFileRoundTrips[] = {
    {"server file", &check_round_trip<ServerFileInfo>,
     R"({"is_deleted":false,"id":1,"repository_id":2,"path":"Content/Maps/A.umap","current_revision":2147483647,
         "file_size":2147483648,"content_hash":"ab","created_at":"t1","updated_at":"t2","mime":"x"})",
     R"({"id":1,"repository_id":2,"path":"Content/Maps/A.umap","current_revision":2147483647,"file_size":2147483648,"content_hash":"ab","is_deleted":false,"created_at":"t1","updated_at":"t2"})"},
    {"server file without revision or hash", &check_round_trip<ServerFileInfo>,
     R"({"id":1,"repository_id":2,"path":"p","current_revision":null,"file_size":0,"is_deleted":true,"created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"repository_id":2,"path":"p","current_revision":null,"file_size":0,"content_hash":null,"is_deleted":true,"created_at":"t1","updated_at":"t2"})"},
    {"sync change", &check_round_trip<SyncChangeInfo>,
     R"({"file_size":-1,"revision_number":-2147483648,"path":"p"})",
     R"({"path":"p","revision_number":-2147483648,"file_size":-1})"},
    {"file status with path and state only", &check_round_trip<ServerFileStatus>,
     R"({"state":"locked","path":"p"})",
     R"({"path":"p","state":"locked","current_revision":null,"server_hash":null,"locked_by":null,"lock_expires_at":null})"},
    {"history entry", &check_round_trip<HistoryEntry>,
     R"({"files":[{"file_size":3,"path":"a","revision_number":1},["b",2,4],["c",3,0,true]],"author":"ann","message":"m","commit_hash":"c","created_at":"t"})",
     R"({"commit_hash":"c","message":"m","author":"ann","created_at":"t","files":[{"path":"a","revision_number":1,"file_size":3,"is_delete":false},{"path":"b","revision_number":2,"file_size":4,"is_delete":false},{"path":"c","revision_number":3,"file_size":0,"is_delete":true}]})"},
    {"history entry without files", &check_round_trip<HistoryEntry>,
     R"({"commit_hash":"c","message":"","author":"a","created_at":"t","files":[]})",
     R"({"commit_hash":"c","message":"","author":"a","created_at":"t","files":[]})"},
    {"repository", &check_round_trip<RepositoryInfo>, R"([4,"game",null,null])",
     R"({"id":4,"name":"game","description":null,"created_at":null})"},
    {"repository ending before its creation time", &check_round_trip<RepositoryInfo>,
     R"([4,"game","d"])", R"({"id":4,"name":"game","description":"d","created_at":null})"},
    {"commit result", &check_round_trip<CommitResult>,
     R"({"revisions":[{"path":"a","revision_number":3}],"files_committed":18446744073709551615,"commit_hash":"c"})",
     R"({"commit_hash":"c","files_committed":18446744073709551615,"revisions":[{"path":"a","revision_number":3}]})"},
    {"commit result without revisions", &check_round_trip<CommitResult>,
     R"({"commit_hash":"c","files_committed":0})",
     R"({"commit_hash":"c","files_committed":0,"revisions":[]})"},
    {"lock", &check_round_trip<ServerLockInfo>,
     R"({"id":"L1","file_id":1,"file_path":"p","user_id":2,"username":"u","acquired_at":"t1","expires_at":"t2"})",
     R"({"id":"L1","file_id":1,"file_path":"p","user_id":2,"username":"u","acquired_at":"t1","expires_at":"t2"})"},
};

TEST(FileRecords, RoundTripThroughJson) {
  for (const auto& c : kFileRoundTrips) {
    // Lives for one pass of the loop, so a failure carries the name of its own row and not those
    // of earlier rows.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

// Array form has no keys, so only fields at the end can be left out: "c" goes to commit_hash, 2 to
// files_committed, and revisions keeps its default.
TEST(FileRecords, CommitResultArrayFormMayEndBeforeRevisions) {
  auto result = testing_support::decode_ok<CommitResult>(R"(["c",2])");
  // The unsigned literal matches the u64 field and avoids a signed/unsigned comparison inside the
  // macro.
  EXPECT_EQ(result.files_committed, 2u);
  EXPECT_TRUE(result.revisions.empty());
}

// A default covers absence only: null for files, revisions or is_delete is a type error even
// though revisions and is_delete may be left out. For a repository, three array elements are
// accepted but two are not, since only created_at may be dropped from the end; the message still
// speaks of 4 elements, the full count. A float is refused for an integer field even when it is
// whole, as 1.0 is.
const DecodeErrorCase kFileDecodeErrors[] = {
    {"file without is_deleted", &decode_error<ServerFileInfo>,
     R"({"id":1,"repository_id":2,"path":"p","file_size":0,"created_at":"t1","updated_at":"t2"})",
     "missing field `is_deleted` at line 1 column 87"},
    {"revision above i32", &decode_error<ServerFileInfo>, R"({"current_revision":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
    {"history with null files", &decode_error<HistoryEntry>, R"({"files":null})",
     "invalid type: null, expected a sequence at line 1 column 13"},
    {"commit with null revisions", &decode_error<CommitResult>, R"({"revisions":null})",
     "invalid type: null, expected a sequence at line 1 column 17"},
    {"commit with negative count", &decode_error<CommitResult>, R"({"files_committed":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 21"},
    {"history file with null is_delete", &decode_error<HistoryFileEntry>, R"({"is_delete":null})",
     "invalid type: null, expected a boolean at line 1 column 17"},
    {"lock id as number", &decode_error<ServerLockInfo>, R"({"id":7})",
     "invalid type: integer `7`, expected a string at line 1 column 7"},
    {"repository in two elements", &decode_error<RepositoryInfo>, R"([4,"game"])",
     "invalid length 2, expected struct RepositoryInfo with 4 elements at line 1 column 10"},
    {"file size as float", &decode_error<SyncChangeInfo>, R"({"file_size":1.0})",
     "invalid type: floating point `1.0`, expected i64 at line 1 column 16"},
};

// Columns follow from the input's length: in {"file_size":1.0} the brace, the quoted key and the
// colon take 1 + 11 + 1 = 13 characters and the value three more, giving column 16.
TEST(FileRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kFileDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
