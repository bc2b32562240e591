/*
 * Checks the JSON forms of snapshot records, those of the workspace library included, in both
 * directions and on faulty input. Most cases are rows of two tables, each holding a pointer to a
 * helper already bound to its record type, so that one loop runs rows of different types. Two
 * further tests decode a whole snapshot file and look at the resulting map directly.
 */
#include "records/snapshot_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"
#include "workspace/snapshots.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;
// snapshots.json is the workspace library's file; its JSON form is checked
// here beside the other records' forms.
using workspace::FileSnapshot;
using workspace::FileSnapshots;

// Between them the rows show that keys may come in any order, that an unknown key such as "hash"
// is dropped, and that a missing revision reads as 0 and is written out. `size` reaches the top of
// the unsigned 64-bit range while `mtime_ms` may be negative. Files are written in path order, so
// "a" precedes "b/x.uasset" although it was read second, and its short array [10,20] leaves the
// revision at 0.
const RoundTripCase kSnapshotRoundTrips[] = {
    {"snapshot", &check_round_trip<FileSnapshot>,
     R"({"revision":3,"mtime_ms":-5,"size":18446744073709551615,"hash":"x"})",
     R"({"size":18446744073709551615,"mtime_ms":-5,"revision":3})"},
    {"snapshot without revision", &check_round_trip<FileSnapshot>, R"({"size":1,"mtime_ms":2})",
     R"({"size":1,"mtime_ms":2,"revision":0})"},
    {"snapshot file", &check_round_trip<FileSnapshots>,
     R"({"version":1,"files":{"b/x.uasset":{"size":1,"mtime_ms":2,"revision":3},"a":[10,20]}})",
     R"({"files":{"a":{"size":10,"mtime_ms":20,"revision":0},"b/x.uasset":{"size":1,"mtime_ms":2,"revision":3}}})"},
    {"empty snapshot file", &check_round_trip<FileSnapshots>, R"({"files":{}})", R"({"files":{}})"},
    {"commit snapshot entry", &check_round_trip<SnapshotFileEntry>,
     R"({"file_size":5,"revision_number":2147483647,"path":"p"})",
     R"({"path":"p","revision_number":2147483647,"file_size":5})"},
    {"synced body", &check_round_trip<SnapshotSyncedBody>,
     R"({"revisions":[{"path":"a","revision_number":4},["b",5]],"repo_id":"12"})",
     R"({"repo_id":"12","revisions":[{"path":"a","revision_number":4},{"path":"b","revision_number":5}]})"},
};

TEST(SnapshotRecords, RoundTripThroughJson) {
  for (const auto& c : kSnapshotRoundTrips) {
    SCOPED_TRACE(c.name);
    // Decodes the input, compares its encoding with the canonical text, then decodes that text and
    // its array form and expects the same record from both.
    c.check(c.input, c.canonical);
  }
}

// A repeated path inside the map is accepted, unlike a repeated record key, which the "files
// twice" row below expects to fail.
TEST(SnapshotRecords, RepeatedPathKeepsTheLaterEntry) {
  auto snapshots = decode_ok<FileSnapshots>(
      R"({"files":{"a":{"size":1,"mtime_ms":1},"b":{"size":2,"mtime_ms":2},"a":{"size":3,"mtime_ms":3,"revision":7}}})");
  // After a failed decode the helper returns a default value; this assertion then ends the test
  // before the lookups.
  ASSERT_EQ(snapshots.files.size(), 2u);
  EXPECT_EQ(snapshots.files.at("a"), (FileSnapshot{3, 3, 7}));
  EXPECT_EQ(snapshots.files.at("b"), (FileSnapshot{2, 2, 0}));
}

// The outer array stands for the record and its single element for `files`; [1,2,3] is in turn the
// array form of one FileSnapshot. The map itself has no array form, as the "files as an array" row
// shows.
TEST(SnapshotRecords, WholeFileMayBeAnArrayOfItsOneField) {
  auto snapshots = decode_ok<FileSnapshots>(R"([{"a":[1,2,3]}])");
  EXPECT_EQ(snapshots.files.at("a"), (FileSnapshot{1, 2, 3}));
}

// Columns count from 1 and mostly fall on the last character read: 10 is the final digit of -1 in
// {"size":-1, and 19 the closing quote of the second "files". An array in place of a map is
// reported one column before its bracket, at 9. An absent revision is fine but a null one is not.
// The i32 row also lacks `path`, yet the bad number is reported, because it is met before the
// object ends.
const DecodeErrorCase kSnapshotDecodeErrors[] = {
    {"snapshot with null revision", &decode_error<FileSnapshot>,
     R"({"size":1,"mtime_ms":2,"revision":null})",
     "invalid type: null, expected i32 at line 1 column 38"},
    {"snapshot with negative size", &decode_error<FileSnapshot>, R"({"size":-1,"mtime_ms":2})",
     "invalid value: integer `-1`, expected u64 at line 1 column 10"},
    {"snapshot of one element", &decode_error<FileSnapshot>, R"([10])",
     "invalid length 1, expected struct FileSnapshot with 3 elements at line 1 column 4"},
    {"files as an array", &decode_error<FileSnapshots>, R"({"files":[]})",
     "invalid type: sequence, expected a map at line 1 column 9"},
    {"files missing", &decode_error<FileSnapshots>, R"({"other":{}})",
     "missing field `files` at line 1 column 12"},
    {"files twice", &decode_error<FileSnapshots>, R"({"files":{},"files":{}})",
     "duplicate field `files` at line 1 column 19"},
    {"commit entry revision above i32", &decode_error<SnapshotFileEntry>,
     R"({"revision_number":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 29"},
    {"synced revision without number", &decode_error<SnapshotSyncedBody>,
     R"({"repo_id":"1","revisions":[{"path":"a"}]})",
     "missing field `revision_number` at line 1 column 40"},
};

TEST(SnapshotRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kSnapshotDecodeErrors) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
