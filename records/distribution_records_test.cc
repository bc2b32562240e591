/*
 * Checks the JSON forms of distribution links, publish results, pending-file status and publish
 * history, and the errors that bad input gives. The function pointer in a row fixes the record
 * type, which lets one table and one loop serve several types. Some inputs are objects and some
 * are arrays, but the expected output is an object in either case. Rows are independent of each
 * other and can be added without touching the tests.
 */
#include "records/distribution_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// Array form is positional and can be mixed with objects in one list: ["b",2,"h2","t2","changed"]
// fills path, source_revision, source_hash, target_hash and status in that order, while its
// neighbour is an object without target_hash and gets null. The history entry uses 2147483647, the
// largest signed 32-bit value; the error table holds the value one above it.
const RoundTripCase kDistributionRoundTrips[] = {
    {"link", &check_round_trip<DistributionLinkInfo>,
     R"({"last_publish_at":"t3","id":1,"source_repo_id":2,"source_repo_name":"src","target_repo_id":3,"target_repo_name":"dst",
         "path_patterns":["Content/**","*.ini"],"is_active":true,"created_by":"ann","created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"source_repo_id":2,"source_repo_name":"src","target_repo_id":3,"target_repo_name":"dst","path_patterns":["Content/**","*.ini"],"is_active":true,"created_by":"ann","created_at":"t1","updated_at":"t2","last_publish_at":"t3"})"},
    {"link never published", &check_round_trip<DistributionLinkInfo>,
     R"({"id":1,"source_repo_id":2,"source_repo_name":"s","target_repo_id":3,"target_repo_name":"d","path_patterns":[],
         "is_active":false,"created_by":"","created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"source_repo_id":2,"source_repo_name":"s","target_repo_id":3,"target_repo_name":"d","path_patterns":[],"is_active":false,"created_by":"","created_at":"t1","updated_at":"t2","last_publish_at":null})"},
    {"publish result from array", &check_round_trip<PublishDistResult>, R"([3,2,1,0,"c"])",
     R"({"source_files_found":3,"files_updated":2,"files_skipped_locked":1,"files_unchanged":0,"commit_hash":"c"})"},
    {"status", &check_round_trip<DistributionStatusInfo>,
     R"({"total_pending":2,"pending_files":[{"status":"new","path":"a","source_revision":1,"source_hash":"h"},
         ["b",2,"h2","t2","changed"]]})",
     R"({"pending_files":[{"path":"a","source_revision":1,"source_hash":"h","target_hash":null,"status":"new"},{"path":"b","source_revision":2,"source_hash":"h2","target_hash":"t2","status":"changed"}],"total_pending":2})"},
    {"empty status", &check_round_trip<DistributionStatusInfo>, R"([[],0])",
     R"({"pending_files":[],"total_pending":0})"},
    {"history entry", &check_round_trip<DistHistoryEntry>,
     R"({"id":1,"commit_hash":"c","files_updated":2147483647,"files_skipped":0,"published_by":"bo","created_at":"t"})",
     R"({"id":1,"commit_hash":"c","files_updated":2147483647,"files_skipped":0,"published_by":"bo","created_at":"t"})"},
};

TEST(DistributionRecords, RoundTripThroughJson) {
  for (const auto& c : kDistributionRoundTrips) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

// A fault in a nested record is reported where that record closes: 18 characters up to the opening
// [ plus 50 for the pending file give column 68, well before the reply ends. The number -1 is
// refused as an invalid value for u64, not as a wrong type. In [0,[]] the elements are taken by
// position, so the 0 meets the list field and fails at column 2.
const DecodeErrorCase kDistributionDecodeErrors[] = {
    {"link created_by as integer", &decode_error<DistributionLinkInfo>, R"({"created_by":4})",
     "invalid type: integer `4`, expected a string at line 1 column 15"},
    {"link without is_active", &decode_error<DistributionLinkInfo>,
     R"({"id":1,"source_repo_id":2,"source_repo_name":"s","target_repo_id":3,"target_repo_name":"d","path_patterns":[],"created_by":"","created_at":"t1","updated_at":"t2"})",
     "missing field `is_active` at line 1 column 163"},
    {"pending file without status", &decode_error<DistributionStatusInfo>,
     R"({"pending_files":[{"path":"a","source_revision":1,"source_hash":"h"}],"total_pending":1})",
     "missing field `status` at line 1 column 68"},
    {"negative total", &decode_error<DistributionStatusInfo>, R"({"total_pending":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 19"},
    {"status in the wrong order", &decode_error<DistributionStatusInfo>, R"([0,[]])",
     "invalid type: integer `0`, expected a sequence at line 1 column 2"},
    {"history count above i32", &decode_error<DistHistoryEntry>, R"({"files_updated":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
};

// Inputs such as {"created_by":4} also lack required fields. The type error is the one expected,
// because the bad value is met before the closing brace, where missing fields are reported.
TEST(DistributionRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kDistributionDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
