/*
 * Pins the JSON form of the lock, permission, notification, template, audit, file and cleanup
 * records used in administration. Much of it concerns values that are left out: a nullable field
 * comes back as null, a defaulted one as its default, and a required one stops the decode. The
 * accepted rows and the rejected rows work as pairs around these limits, so a change to a field's
 * type or default usually touches both tables.
 */
#include "records/admin_maintenance_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// A lock id is text, so "123" keeps its quotes. An empty discord_webhook_url stays "" and is
// distinct from an absent one, which is written as null. Defaulted fields at the end may be left
// off an array too: ["a","b"] gives required false, and [1,2,3,4] gives phantom_files_deleted 0.
// The audit page puts page at the i32 maximum, 2147483647, and total one above it, which shows
// that total is wider. Sorting of details reaches nested objects, while the null and the empty
// array inside them survive. The counter 18446744073709551615 is the u64 maximum and must not be
// rounded.
const RoundTripCase kAdminMaintenanceRoundTrips[] = {
    {"lock with numeric-looking id", &check_round_trip<AdminLockInfo>,
     R"({"expires_at":"t2","acquired_at":"t1","username":"u","user_id":3,"repository_name":"r","repository_id":2,
         "file_path":"p","file_id":1,"id":"123"})",
     R"({"id":"123","file_id":1,"file_path":"p","repository_id":2,"repository_name":"r","user_id":3,"username":"u","acquired_at":"t1","expires_at":"t2"})"},
    {"permission test without a rule", &check_round_trip<TestPermissionResult>,
     R"({"user_id":1,"username":"u","path":"p","effective_permission":"write","source":"default"})",
     R"({"user_id":1,"username":"u","path":"p","effective_permission":"write","matched_rule_id":null,"matched_pattern":null,"source":"default"})"},
    {"permission test with a rule", &check_round_trip<TestPermissionResult>,
     R"([1,"u","p","none",7,"Secret/**","rule"])",
     R"({"user_id":1,"username":"u","path":"p","effective_permission":"none","matched_rule_id":7,"matched_pattern":"Secret/**","source":"rule"})"},
    {"notification settings with empty url", &check_round_trip<NotificationSettings>,
     R"({"repository_id":1,"discord_webhook_url":""})",
     R"({"repository_id":1,"discord_webhook_url":""})"},
    {"notification settings without url", &check_round_trip<NotificationSettings>,
     R"({"repository_id":1})", R"({"repository_id":1,"discord_webhook_url":null})"},
    {"template without required", &check_round_trip<CommitTemplate>,
     R"({"template":"[fix] ","name":"fix"})",
     R"({"name":"fix","template":"[fix] ","required":false})"},
    {"template in two elements", &check_round_trip<CommitTemplate>, R"(["a","b"])",
     R"({"name":"a","template":"b","required":false})"},
    {"audit page", &check_round_trip<PaginatedAudit>,
     R"({"per_page":50,"page":2147483647,"total":2147483648,"items":[
         {"id":1,"action":"login","entity_type":"user","created_at":"t","details":{"b":1,"a":{"d":null,"c":[]}}},
         [2,3,"u","delete","file",4,null,"t"]]})",
     R"({"items":[{"id":1,"user_id":null,"username":null,"action":"login","entity_type":"user","entity_id":null,"details":{"a":{"c":[],"d":null},"b":1},"created_at":"t"},{"id":2,"user_id":3,"username":"u","action":"delete","entity_type":"file","entity_id":4,"details":null,"created_at":"t"}],"total":2147483648,"page":2147483647,"per_page":50})"},
    {"empty audit page", &check_round_trip<PaginatedAudit>,
     R"({"items":[],"total":0,"page":1,"per_page":20})",
     R"({"items":[],"total":0,"page":1,"per_page":20})"},
    {"deleted repository file", &check_round_trip<RepoFileInfo>,
     R"({"id":1,"path":"p","current_revision":null,"file_size":0,"is_deleted":true,"created_at":"t1","updated_at":"t2"})",
     R"({"id":1,"path":"p","current_revision":null,"file_size":0,"is_deleted":true,"created_at":"t1","updated_at":"t2"})"},
    {"gc without phantom count", &check_round_trip<GcResult>,
     R"({"revisions_deleted":18446744073709551615,"revision_chunks_deleted":2,"orphan_chunks_deleted":3,"files_scanned":4})",
     R"({"revisions_deleted":18446744073709551615,"revision_chunks_deleted":2,"orphan_chunks_deleted":3,"files_scanned":4,"phantom_files_deleted":0})"},
    {"gc in four elements", &check_round_trip<GcResult>, R"([1,2,3,4])",
     R"({"revisions_deleted":1,"revision_chunks_deleted":2,"orphan_chunks_deleted":3,"files_scanned":4,"phantom_files_deleted":0})"},
    {"obliterate", &check_round_trip<ObliterateResult>,
     R"({"chunks_deleted":3,"revisions_deleted":2,"files_deleted":1})",
     R"({"files_deleted":1,"revisions_deleted":2,"chunks_deleted":3})"},
};

TEST(AdminMaintenanceRecords, RoundTripThroughJson) {
  for (const auto& c : kAdminMaintenanceRoundTrips) {
    // The trace lasts for one pass of the loop, so a failure carries the name of its own row and
    // not those of earlier ones.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

// "Invalid type" means the wrong kind of JSON value, while "invalid value" means a number of the
// right kind outside the field's range, such as -1 for a u64. A page of 2147483648 fails although
// total accepts that number. Three elements are too few for GcResult, since only the fifth has a
// default, yet the message counts all 5. The file without is_deleted also lacks current_revision,
// but that one is nullable and so is not reported. A default covers absence only: required set to
// null is an error, and so is a null list of items.
const DecodeErrorCase kAdminMaintenanceDecodeErrors[] = {
    {"lock id as number", &decode_error<AdminLockInfo>, R"({"id":123})",
     "invalid type: integer `123`, expected a string at line 1 column 9"},
    {"lock file id as text", &decode_error<AdminLockInfo>, R"({"file_id":"1"})",
     "invalid type: string \"1\", expected i64 at line 1 column 14"},
    {"gc in three elements", &decode_error<GcResult>, R"([1,2,3])",
     "invalid length 3, expected struct GcResult with 5 elements at line 1 column 7"},
    {"negative gc count", &decode_error<GcResult>, R"({"files_scanned":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 19"},
    {"negative obliterate count", &decode_error<ObliterateResult>, R"({"chunks_deleted":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 20"},
    {"audit page above i32", &decode_error<PaginatedAudit>, R"({"page":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
    {"null audit items", &decode_error<PaginatedAudit>, R"({"items":null})",
     "invalid type: null, expected a sequence at line 1 column 13"},
    {"audit entry of seven elements", &decode_error<AuditEntry>,
     R"([2,3,"u","delete","file",4,null])",
     "invalid length 7, expected struct AuditEntry with 8 elements at line 1 column 32"},
    {"revision above i32", &decode_error<RepoFileInfo>, R"({"current_revision":3000000000})",
     "invalid value: integer `3000000000`, expected i32 at line 1 column 30"},
    {"file without is_deleted", &decode_error<RepoFileInfo>,
     R"({"id":1,"path":"p","file_size":0,"created_at":"t1","updated_at":"t2"})",
     "missing field `is_deleted` at line 1 column 69"},
    {"template with null required", &decode_error<CommitTemplate>, R"({"required":null})",
     "invalid type: null, expected a boolean at line 1 column 16"},
};

TEST(AdminMaintenanceRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kAdminMaintenanceDecodeErrors) {
    // Error rows carry names as well, because several of them use the same record type and the
    // type alone would not identify the row.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
