/*
 * Checks that activity records decode from JSON and encode to one fixed text, and that bad input
 * fails with an exact message. Rows in two tables drive this: each row carries a pointer to a
 * helper instantiated for one record type, so a single loop can run rows of different types. The
 * loops hand a row's own texts to its helper and pass nothing on from one row to the next, so a
 * new case needs only a new row.
 */
#include "records/activity_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// Output follows the record's own field order, whatever order the input had: the dashboard comes
// in with active_users first and goes out with recent_checkins first. A record may also arrive as
// an array read by position, so [12] becomes {"count":12}, and one list can mix both forms, as the
// timeline commits do. Unknown keys such as weekday are dropped. The details field keeps free-form
// JSON but sorts its object keys, and of the two "z" keys the later value, "last", wins.
const RoundTripCase kActivityRoundTrips[] = {
    {"dashboard", &check_round_trip<ActivityDashboard>,
     R"({"active_users":[{"username":"u","commit_count":4,"last_activity":"t"}],
         "active_locks":[{"path":"p","username":"u","locked_at":"t1","expires_at":"t2"}],
         "recent_checkins":[{"commit_hash":"c","username":"u","message":"m","file_count":3,"created_at":"t"}]})",
     R"({"recent_checkins":[{"commit_hash":"c","username":"u","message":"m","file_count":3,"created_at":"t"}],"active_locks":[{"path":"p","username":"u","locked_at":"t1","expires_at":"t2"}],"active_users":[{"username":"u","commit_count":4,"last_activity":"t"}]})"},
    {"dashboard of three empty arrays", &check_round_trip<ActivityDashboard>, R"([[],[],[]])",
     R"({"recent_checkins":[],"active_locks":[],"active_users":[]})"},
    {"heatmap entry", &check_round_trip<HeatmapEntry>,
     R"({"change_count":-3,"path_prefix":"Content/"})",
     R"({"path_prefix":"Content/","change_count":-3})"},
    {"calendar entry with extra key", &check_round_trip<CalendarEntry>,
     R"({"date":"2026-01-01","count":2,"weekday":4})", R"({"date":"2026-01-01","count":2})"},
    {"timeline", &check_round_trip<TimelineResponse>,
     R"({"page_size":50,"page":1,"total":9223372036854775807,"commits":[["c","u","m",1,"t",["a"]],
         {"commit_hash":"d","username":"v","message":"","file_count":0,"created_at":"t","files":[]}]})",
     R"({"commits":[{"commit_hash":"c","username":"u","message":"m","file_count":1,"created_at":"t","files":["a"]},{"commit_hash":"d","username":"v","message":"","file_count":0,"created_at":"t","files":[]}],"total":9223372036854775807,"page":1,"page_size":50})"},
    {"notification with details object", &check_round_trip<NotificationInfo>,
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"checkin","message":"m","is_read":false,"created_at":"t",
         "details":{"z":1,"m":{"y":2.5,"x":0.25},"z":"last"}})",
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"checkin","message":"m","details":{"m":{"x":0.25,"y":2.5},"z":"last"},"is_read":false,"created_at":"t"})"},
    {"notification without details", &check_round_trip<NotificationInfo>,
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"lock","message":"m","details":null,"is_read":true,"created_at":"t"})",
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"lock","message":"m","details":null,"is_read":true,"created_at":"t"})"},
    {"notification with array details", &check_round_trip<NotificationInfo>,
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"lock","message":"m","details":[3,"x",false],"is_read":true,"created_at":"t"})",
     R"({"id":1,"user_id":2,"repository_id":3,"event_type":"lock","message":"m","details":[3,"x",false],"is_read":true,"created_at":"t"})"},
    {"unread count", &check_round_trip<UnreadCount>, R"([12])", R"({"count":12})"},
};

TEST(ActivityRecords, RoundTripThroughJson) {
  for (const auto& c : kActivityRoundTrips) {
    // Adds the row's name to failures raised during this pass, since the assertion line in a
    // shared helper would not tell which row failed.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

// Columns count from 1 and point at the last character of an offending scalar: in
// {"file_count":3.0} the number fills columns 15 to 17. A missing field is only known at the
// closing brace, hence column 80. These inputs stay on one line, because a line break or extra
// space would shift the positions in the messages.
const DecodeErrorCase kActivityDecodeErrors[] = {
    {"file count as float", &decode_error<RecentCheckin>, R"({"file_count":3.0})",
     "invalid type: floating point `3.0`, expected i64 at line 1 column 17"},
    {"timeline commit without files", &decode_error<TimelineCommit>,
     R"({"commit_hash":"c","username":"u","message":"m","file_count":1,"created_at":"t"})",
     "missing field `files` at line 1 column 80"},
    {"null read flag", &decode_error<NotificationInfo>, R"({"is_read":null})",
     "invalid type: null, expected a boolean at line 1 column 15"},
};

TEST(ActivityRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kActivityDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

// A record of one field names its array form in the singular.
TEST(ActivityRecords, OneFieldRecordNamesOneElement) {
  // Column 2 is the closing bracket, where the shortage of elements is found.
  decode_error<UnreadCount>(
      "[]", "invalid length 0, expected struct UnreadCount with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace quarvane::records
