/*
 * Covers the summary records behind administrative reports: dashboards, activity over a period,
 * storage figures and server statistics. Beyond field order and required fields, it settles how a
 * floating-point ratio is written and how loosely typed statistics pass through. Ratios that JSON
 * text can express sit in the table; those it cannot express are set directly on a record in a
 * test of their own, since no input text could produce them.
 */
#include "records/admin_report_records.h"

#include <limits>

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// A ratio read from an integer is written as a float, so 3 becomes 3.0 and 0 becomes 0.0, while
// 0.1 keeps its short form without extra digits. Nested records accept array form as well:
// lock_stats of [3,1] means 3 acquired and 1 active. ServerStats takes a number, object, array,
// null and string side by side; its object keys are sorted, but the array [2,1] is not. The
// dashboard's own active_locks, 4, is independent of the 3 listed under the user.
const RoundTripCase kAdminReportRoundTrips[] = {
    {"lead dashboard", &check_round_trip<LeadDashboard>,
     R"({"per_user":[{"username":"u","commits":1,"files_modified":2,"active_locks":3}],"active_locks":4,"member_count":5,
         "active_users":6,"commits_this_week":7,"wip_count":8})",
     R"({"wip_count":8,"commits_this_week":7,"active_users":6,"member_count":5,"active_locks":4,"per_user":[{"username":"u","commits":1,"files_modified":2,"active_locks":3}]})"},
    {"lead dashboard with nobody", &check_round_trip<LeadDashboard>, R"([0,0,0,0,0,[]])",
     R"({"wip_count":0,"commits_this_week":0,"active_users":0,"member_count":0,"active_locks":0,"per_user":[]})"},
    {"activity report with array lock stats", &check_round_trip<ActivityReport>,
     R"({"lock_stats":[3,1],"per_user":[["u",2,5]],"total_active_users":1,"total_files_changed":5,"total_commits":2,
         "period_to":"b","period_from":"a"})",
     R"({"period_from":"a","period_to":"b","total_commits":2,"total_files_changed":5,"total_active_users":1,"per_user":[{"username":"u","commits":2,"files_modified":5}],"lock_stats":{"total_locks_acquired":3,"current_active_locks":1}})"},
    {"activity report with nobody", &check_round_trip<ActivityReport>,
     R"({"period_from":"a","period_to":"b","total_commits":0,"total_files_changed":0,"total_active_users":0,"per_user":[],
         "lock_stats":{"total_locks_acquired":0,"current_active_locks":0}})",
     R"({"period_from":"a","period_to":"b","total_commits":0,"total_files_changed":0,"total_active_users":0,"per_user":[],"lock_stats":{"total_locks_acquired":0,"current_active_locks":0}})"},
    {"storage with integer ratio", &check_round_trip<StorageMetrics>,
     R"({"total_size_bytes":100,"compressed_size_bytes":40,"dedup_ratio":3,"total_files":2,"total_revisions":3,"total_chunks":4,
         "largest_files":[{"path":"p","size_bytes":90,"revision_count":2}],"growth_trend":[["2026-01-01",100,3]]})",
     R"({"total_size_bytes":100,"compressed_size_bytes":40,"dedup_ratio":3.0,"total_files":2,"total_revisions":3,"total_chunks":4,"largest_files":[{"path":"p","size_bytes":90,"revision_count":2}],"growth_trend":[{"date":"2026-01-01","cumulative_size":100,"revision_count":3}]})"},
    {"storage with fractional ratio", &check_round_trip<StorageMetrics>, R"([1,2,0.1,3,4,5,[],[]])",
     R"({"total_size_bytes":1,"compressed_size_bytes":2,"dedup_ratio":0.1,"total_files":3,"total_revisions":4,"total_chunks":5,"largest_files":[],"growth_trend":[]})"},
    {"storage with zero ratio", &check_round_trip<StorageMetrics>, R"([1,2,0,3,4,5,[],[]])",
     R"({"total_size_bytes":1,"compressed_size_bytes":2,"dedup_ratio":0.0,"total_files":3,"total_revisions":4,"total_chunks":5,"largest_files":[],"growth_trend":[]})"},
    {"server stats", &check_round_trip<ServerStats>,
     R"({"storage":"s","locks":null,"files":[2,1],"repositories":{"total":2,"active":1},"users":18446744073709551615})",
     R"({"users":18446744073709551615,"repositories":{"active":1,"total":2},"files":[2,1],"locks":null,"storage":"s"})"},
};

TEST(AdminReportRecords, RoundTripThroughJson) {
  for (const auto& c : kAdminReportRoundTrips) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

TEST(AdminReportRecords, RatioThatIsNotFiniteIsWrittenAsNull) {
  // Only the ratio matters in this test, so the other members keep their initial values and are
  // not checked.
  StorageMetrics metrics;
  metrics.dedup_ratio = std::numeric_limits<double>::quiet_NaN();
  // JSON has no literal for NaN or infinity, so null stands in for them. Searching for the key
  // together with its value avoids spelling out the rest of the record.
  EXPECT_NE(testing_support::encode(metrics).find(R"("dedup_ratio":null)"), std::string::npos);
  // Infinity gets its own check, because code that tests only for NaN would let it through.
  metrics.dedup_ratio = std::numeric_limits<double>::infinity();
  EXPECT_NE(testing_support::encode(metrics).find(R"("dedup_ratio":null)"), std::string::npos);
}

// In LeadDashboard active_users is a count, so a list is refused. The error for a list is placed
// before its opening bracket is consumed: in {"active_users":[]} column 16 is the colon, whereas
// the string "2" is reported at its closing quote, column 18. ServerStats accepts null for locks
// but still demands the key. Empty lists and zero totals are not filled in either, so per_user and
// lock_stats must be sent even when there is nothing to report.
const DecodeErrorCase kAdminReportDecodeErrors[] = {
    {"lead dashboard with a user list", &decode_error<LeadDashboard>, R"({"active_users":[]})",
     "invalid type: sequence, expected i64 at line 1 column 16"},
    {"lead dashboard without per_user", &decode_error<LeadDashboard>,
     R"({"wip_count":0,"commits_this_week":0,"active_users":0,"member_count":0,"active_locks":0})",
     "missing field `per_user` at line 1 column 88"},
    {"ratio as text", &decode_error<StorageMetrics>, R"({"dedup_ratio":"2"})",
     "invalid type: string \"2\", expected f64 at line 1 column 18"},
    {"stats without locks", &decode_error<ServerStats>,
     R"({"users":1,"repositories":1,"files":1,"storage":1})",
     "missing field `locks` at line 1 column 50"},
    {"report without lock stats", &decode_error<ActivityReport>,
     R"({"period_from":"a","period_to":"b","total_commits":0,"total_files_changed":0,"total_active_users":0,"per_user":[]})",
     "missing field `lock_stats` at line 1 column 114"},
};

TEST(AdminReportRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kAdminReportDecodeErrors) {
    // Keeps the row's name with any mismatch in the message text, where a shifted column alone
    // would be hard to trace back.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
