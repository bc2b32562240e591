/*
 * Checks the JSON forms of the upload and changelist records: what is accepted, what is written
 * back, and which error text a bad input gives. Two tables hold the cases, each row pairing an
 * input with a checker instantiated for its record type, and a short test walks each table.
 * Separate tests cover the two spellings of a stage and the indented output.
 */
#include "records/upload_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// Each row gives a name, the checker, the input and the exact text expected after writing it back.
// Inputs differ from that text on purpose in places: keys out of order come back in the record's
// own order, an absent "missing" comes back as null, and UploadStatus given as the array
// [true,1048576] is read by position. The uploaded ids h2, h1, h2 come back as h1, h2, so repeats
// vanish and the order is sorted. 18446744073709551615 and 4294967295 are the largest 64-bit and
// 32-bit unsigned values, and must survive unchanged.
const RoundTripCase kUploadRoundTrips[] = {
    {"existing and missing chunks", &check_round_trip<CheckChunksResponse>,
     R"({"missing":["b"],"existing":[]})", R"({"existing":[],"missing":["b"]})"},
    {"existing chunks alone", &check_round_trip<CheckChunksResponse>, R"({"existing":["a"]})",
     R"({"existing":["a"],"missing":null})"},
    {"stored chunk", &check_round_trip<ChunkUploadResponse>, R"({"stored":true})",
     R"({"stored":true})"},
    {"upload status", &check_round_trip<UploadStatus>, R"([true,1048576])",
     R"({"complete":true,"received":1048576})"},
    {"upload result", &check_round_trip<UploadBuildResult>,
     R"({"size":3,"deduped":false,"hash":"h"})", R"({"hash":"h","size":3,"deduped":false})"},
    {"pending file", &check_round_trip<FileUploadState>,
     R"({"path":"a","total_chunks":0,"chunk_hashes":[],"chunk_offsets":[],"chunk_sizes":[],"uploaded_chunks":[],"status":"Pending"})",
     R"({"path":"a","total_chunks":0,"chunk_hashes":[],"chunk_offsets":[],"chunk_sizes":[],"uploaded_chunks":[],"status":"Pending"})"},
    {"failed file with repeated uploaded id", &check_round_trip<FileUploadState>,
     R"({"status":{"Failed":"disk full"},"path":"a","total_chunks":2,"chunk_hashes":["h1","h2"],"chunk_offsets":[0,18446744073709551615],
         "chunk_sizes":[5,6],"uploaded_chunks":["h2","h1","h2"]})",
     R"({"path":"a","total_chunks":2,"chunk_hashes":["h1","h2"],"chunk_offsets":[0,18446744073709551615],"chunk_sizes":[5,6],"uploaded_chunks":["h1","h2"],"status":{"Failed":"disk full"}})"},
    {"ready given as object", &check_round_trip<FileUploadState>,
     R"({"path":"a","total_chunks":0,"chunk_hashes":[],"chunk_offsets":[],"chunk_sizes":[],"uploaded_chunks":[],"status":{"Ready":null}})",
     R"({"path":"a","total_chunks":0,"chunk_hashes":[],"chunk_offsets":[],"chunk_sizes":[],"uploaded_chunks":[],"status":"Ready"})"},
    {"changelist", &check_round_trip<Changelist>,
     R"({"id":4294967295,"name":"art","description":"","files":["a","b"],"created_at":"2026-01-01T00:00:00Z"})",
     R"({"id":4294967295,"name":"art","description":"","files":["a","b"],"created_at":"2026-01-01T00:00:00Z"})"},
};

TEST(UploadRecords, RoundTripThroughJson) {
  for (const auto& c : kUploadRoundTrips) {
    // The row's name goes into the failure message, as the rows share one check line.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

TEST(UploadRecords, EveryPlainStageReadsInBothForms) {
  using Stage = FileUploadStatus::Stage;
  // Failed is left out because it carries text and has no bare form; it is checked on its own at
  // the end.
  const std::pair<const char*, Stage> kStages[] = {{"Pending", Stage::kPending},
                                                   {"Chunking", Stage::kChunking},
                                                   {"Uploading", Stage::kUploading},
                                                   {"Ready", Stage::kReady},
                                                   {"Completed", Stage::kCompleted}};
  for (const auto& [name, stage] : kStages) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decode_ok<FileUploadStatus>("\"" + std::string(name) + "\"").stage, stage);
    // A plain stage may also come as an object whose value is null, so "Ready" and {"Ready":null}
    // must give the same stage.
    EXPECT_EQ(decode_ok<FileUploadStatus>("{\"" + std::string(name) + "\":null}").stage, stage);
  }
  // Compares the whole value, so the message has to arrive as well as the stage.
  EXPECT_EQ(decode_ok<FileUploadStatus>(R"({"Failed":"x"})"), FileUploadStatus::failed("x"));
}

// The session and changelist files are written in the two-space pretty form;
// an empty list stays on its key's line.
TEST(UploadRecords, PrettyFormOfTheWorkspaceFiles) {
  // The empty braces are the files list, the case that must print as [] without a line break.
  Changelist changelist{3, "art", "", {}, "2026-01-01T00:00:00Z"};
  EXPECT_EQ(json::encode_json_pretty(changelist),
            "{\n  \"id\": 3,\n  \"name\": \"art\",\n  \"description\": \"\",\n  \"files\": [],\n"
            "  \"created_at\": \"2026-01-01T00:00:00Z\"\n}");

  // One element in each list shows that a filled list does break over lines, and a Failed status
  // shows the deeper indent of a nested object.
  FileUploadState state{"a", 1, {"h"}, {0}, {5}, {"h"}, FileUploadStatus::failed("x")};
  const std::string pretty = json::encode_json_pretty(state);
  EXPECT_EQ(
      pretty,
      "{\n  \"path\": \"a\",\n  \"total_chunks\": 1,\n  \"chunk_hashes\": [\n    \"h\"\n  ],\n"
      "  \"chunk_offsets\": [\n    0\n  ],\n  \"chunk_sizes\": [\n    5\n  ],\n"
      "  \"uploaded_chunks\": [\n    \"h\"\n  ],\n  \"status\": {\n    \"Failed\": \"x\"\n  }\n}");
  // The indented text must also read back to an equal record, so the added whitespace is accepted
  // on input.
  EXPECT_EQ(decode_ok<FileUploadState>(pretty), state);
}

// The messages are compared in full, so wording and column both matter. Columns count from 1. A
// missing field is noticed at the closing brace: {"missing":[]} is 14 characters long, hence
// column 14. A bad number is reported at its last character, so the -1 in {"id":-1} gives column
// 8. A bad value is reported as soon as it is read, which is why the negative offset row can leave
// out path and the other fields. The id 4294967296 is one more than the largest that the
// round-trip table accepts.
const DecodeErrorCase kUploadDecodeErrors[] = {
    {"no existing", &decode_error<CheckChunksResponse>, R"({"missing":[]})",
     "missing field `existing` at line 1 column 14"},
    {"missing as text", &decode_error<CheckChunksResponse>, R"({"existing":[],"missing":"b"})",
     "invalid type: string \"b\", expected a sequence at line 1 column 28"},
    {"negative received", &decode_error<UploadStatus>, R"({"complete":false,"received":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 31"},
    {"fractional received", &decode_error<UploadStatus>, R"({"complete":false,"received":1.5})",
     "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
    {"no deduped", &decode_error<UploadBuildResult>, R"({"hash":"h","size":3})",
     "missing field `deduped` at line 1 column 21"},
    {"plain Failed", &decode_error<FileUploadStatus>, R"("Failed")",
     "invalid type: unit variant, expected newtype variant at line 1 column 8"},
    {"unknown stage", &decode_error<FileUploadStatus>, R"("Cancelled")",
     "unknown variant `Cancelled`, expected one of `Pending`, `Chunking`, `Uploading`, `Ready`, "
     "`Completed`, `Failed` at line 1 column 11"},
    {"stage object with a value", &decode_error<FileUploadStatus>, R"({"Ready":1})",
     "invalid type: integer `1`, expected unit at line 1 column 10"},
    {"Failed without text", &decode_error<FileUploadStatus>, R"({"Failed":null})",
     "invalid type: null, expected a string at line 1 column 14"},
    {"stage object with two members", &decode_error<FileUploadStatus>,
     R"({"Ready":null,"Pending":null})", "expected value at line 1 column 13"},
    {"stage as number", &decode_error<FileUploadStatus>, R"(3)",
     "expected value at line 1 column 1"},
    {"stage object cut short", &decode_error<FileUploadStatus>, R"({"Ready":null)",
     "EOF while parsing an object at line 1 column 13"},
    {"negative offset", &decode_error<FileUploadState>, R"({"chunk_offsets":[-1]})",
     "invalid value: integer `-1`, expected u64 at line 1 column 20"},
    {"changelist id above u32", &decode_error<Changelist>, R"({"id":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
    {"changelist id negative", &decode_error<Changelist>, R"({"id":-1})",
     "invalid value: integer `-1`, expected u32 at line 1 column 8"},
    {"changelist without description", &decode_error<Changelist>,
     R"({"id":1,"name":"n","files":[],"created_at":"t"})",
     "missing field `description` at line 1 column 47"},
};

TEST(UploadRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kUploadDecodeErrors) {
    SCOPED_TRACE(c.name);
    // The checker is chosen by the row, so one loop serves several record types.
    c.check(c.input, c.message);
  }
}

}  // namespace
}  // namespace quarvane::records
