/*
 * Covers the JSON form of published builds, editor binaries, the head code commit and the plugin
 * manifest. These records differ in what an absent value turns into: null, an empty string, an
 * empty list or zero, depending on the field. The round-trip table shows those results and the
 * error table shows where absence or null is refused. One field, created_at of the editor
 * binaries, accepts arbitrary JSON and has a separate test for the shapes that the table leaves
 * out.
 */
#include "records/build_records.h"

#include <gtest/gtest.h>

#include "record_test_support.h"

namespace quarvane::records {
namespace {

using testing_support::check_round_trip;
using testing_support::decode_error;
using testing_support::decode_ok;
using testing_support::DecodeErrorCase;
using testing_support::RoundTripCase;

// Absent executable_path and release_notes become null, but an absent engine_version becomes "".
// The manifest's notes and builds become "" and [], and a plugin build's size becomes 0; because
// size comes last, five array elements are enough. HeadCodeCommit accepts {} and writes
// commit_hash as null. An object given as created_at is kept with its keys sorted, so secs and
// nanos change places. The limits differ by field: file_count reaches 2147483647, the i32 maximum,
// while a plugin size can hold the u64 maximum, 18446744073709551615.
const RoundTripCase kBuildRoundTrips[] = {
    {"build without executable or notes", &check_round_trip<BuildInfo>,
     R"({"id":1,"version":"1.0","config":"Shipping","platform":"Win64","total_size":10,"file_count":2147483647,
         "published_by":"ann","is_active":true,"created_at":"t"})",
     R"({"id":1,"version":"1.0","config":"Shipping","platform":"Win64","total_size":10,"file_count":2147483647,"executable_path":null,"release_notes":null,"published_by":"ann","is_active":true,"created_at":"t"})"},
    {"build in array form", &check_round_trip<BuildInfo>,
     R"([1,"1.0","Development","Win64",10,2,"Game.exe","notes","ann",false,"t"])",
     R"({"id":1,"version":"1.0","config":"Development","platform":"Win64","total_size":10,"file_count":2,"executable_path":"Game.exe","release_notes":"notes","published_by":"ann","is_active":false,"created_at":"t"})"},
    {"project with builds", &check_round_trip<ProjectWithBuildsInfo>,
     R"({"repo_id":1,"repo_name":"g","latest_version":"v","latest_platform":"Win64","latest_config":"Shipping","total_size":3,"published_at":"t"})",
     R"({"repo_id":1,"repo_name":"g","latest_version":"v","latest_platform":"Win64","latest_config":"Shipping","total_size":3,"release_notes":null,"published_at":"t"})"},
    {"publish result", &check_round_trip<PublishBuildResult>,
     R"({"total_size":5,"file_count":1,"platform":"Win64","version":"v","build_id":9})",
     R"({"build_id":9,"version":"v","platform":"Win64","file_count":1,"total_size":5})"},
    {"manifest file", &check_round_trip<ManifestFile>,
     R"({"path":"a/b","hash":"h","size":1,"mode":"x"})", R"({"path":"a/b","hash":"h","size":1})"},
    {"binaries without engine version or date", &check_round_trip<EditorBinariesInfo>,
     R"({"id":1,"commit_hash":"c","platform":"Win64","files":[["a","h",1]],"total_size":1,"file_count":1,"fresh":true})",
     R"({"id":1,"commit_hash":"c","platform":"Win64","engine_version":"","files":[{"path":"a","hash":"h","size":1}],"total_size":1,"file_count":1,"created_at":null,"fresh":true})"},
    {"binaries with an object date", &check_round_trip<EditorBinariesInfo>,
     R"({"id":1,"commit_hash":"c","platform":"Win64","engine_version":"5.4","files":[],"total_size":0,"file_count":0,
         "created_at":{"secs":1,"nanos":0},"fresh":false})",
     R"({"id":1,"commit_hash":"c","platform":"Win64","engine_version":"5.4","files":[],"total_size":0,"file_count":0,"created_at":{"nanos":0,"secs":1},"fresh":false})"},
    {"binaries publish result", &check_round_trip<PublishBinariesResult>, R"([3])", R"({"id":3})"},
    {"head code commit empty", &check_round_trip<HeadCodeCommit>, R"({})",
     R"({"commit_hash":null})"},
    {"plugin build without size", &check_round_trip<PluginBuild>,
     R"(["5.4","Win64","z.zip","https://x/z.zip","AB"])",
     R"({"ue_version":"5.4","platform":"Win64","zip":"z.zip","url":"https://x/z.zip","sha256":"AB","size":0})"},
    {"plugin manifest with defaults", &check_round_trip<PluginManifest>,
     R"({"plugin_version":"1.2"})", R"({"plugin_version":"1.2","notes":"","builds":[]})"},
    {"plugin manifest", &check_round_trip<PluginManifest>,
     R"(["1.2","n",[{"ue_version":"5.3","platform":"Win64","zip":"z","url":"u","sha256":"s","size":18446744073709551615}]])",
     R"({"plugin_version":"1.2","notes":"n","builds":[{"ue_version":"5.3","platform":"Win64","zip":"z","url":"u","sha256":"s","size":18446744073709551615}]})"},
};

TEST(BuildRecords, RoundTripThroughJson) {
  for (const auto& c : kBuildRoundTrips) {
    SCOPED_TRACE(c.name);
    c.check(c.input, c.canonical);
  }
}

TEST(BuildRecords, CreatedAtTakesAnyValue) {
  // Each value is JSON source text, so the date carries its own quotes inside the raw string;
  // without them the document would not parse.
  for (const char* value : {R"("2026-01-01")", "12", "[1]"}) {
    SCOPED_TRACE(value);
    // The key created_at comes last, so the value and the closing brace can simply be appended.
    // Wrapping the first piece in std::string is what makes + join text, as two plain character
    // pointers cannot be added.
    auto info = decode_ok<EditorBinariesInfo>(
        std::string(
            R"({"id":1,"commit_hash":"c","platform":"p","files":[],"total_size":0,"file_count":0,"fresh":true,"created_at":)") +
        value + "}");
    // A value that was ignored would leave the field null, just as an absent one does, so this
    // shows that the value was really stored.
    EXPECT_FALSE(info.created_at.is_null());
  }
}

// In array form a null fills its slot but does not replace a missing one, so ten elements fail for
// BuildInfo even with two nulls among them. Numbers are not converted: 12.0 is refused for an i64
// though it is whole, and 1 is not a boolean. The file count -2147483649 lies one below the i32
// minimum. Defaults again cover absence only, so a null engine_version fails. The plugin build
// without zip also lacks size, yet only zip is reported because size has a default. Unlike builds
// in the manifest, files has no default.
const DecodeErrorCase kBuildDecodeErrors[] = {
    {"build of ten elements", &decode_error<BuildInfo>,
     R"([1,"1.0","D","Win64",10,2,null,null,"ann",false])",
     "invalid length 10, expected struct BuildInfo with 11 elements at line 1 column 48"},
    {"null publisher", &decode_error<BuildInfo>, R"({"published_by":null})",
     "invalid type: null, expected a string at line 1 column 20"},
    {"active as 1", &decode_error<BuildInfo>, R"({"is_active":1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 14"},
    {"file count below i32", &decode_error<BuildInfo>, R"({"file_count":-2147483649})",
     "invalid value: integer `-2147483649`, expected i32 at line 1 column 25"},
    {"size as float", &decode_error<BuildInfo>, R"({"total_size":12.0})",
     "invalid type: floating point `12.0`, expected i64 at line 1 column 18"},
    {"null engine version", &decode_error<EditorBinariesInfo>, R"({"engine_version":null})",
     "invalid type: null, expected a string at line 1 column 22"},
    {"binaries without files", &decode_error<EditorBinariesInfo>,
     R"({"id":1,"commit_hash":"c","platform":"p","total_size":0,"file_count":0,"fresh":true})",
     "missing field `files` at line 1 column 84"},
    {"negative plugin size", &decode_error<PluginBuild>, R"({"size":-1})",
     "invalid value: integer `-1`, expected u64 at line 1 column 10"},
    {"plugin without zip", &decode_error<PluginBuild>,
     R"({"ue_version":"5.4","platform":"Win64","url":"u","sha256":"s"})",
     "missing field `zip` at line 1 column 62"},
};

TEST(BuildRecords, DecodeErrorsNameFieldAndPosition) {
  for (const auto& c : kBuildDecodeErrors) {
    // Many of these rows decode BuildInfo, so the name is what tells them apart in a failure.
    SCOPED_TRACE(c.name);
    c.check(c.input, c.message);
  }
}

// A record of one field names its array form in the singular.
TEST(BuildRecords, OneFieldRecordNamesOneElement) {
  // Its id has no default, so an empty array is refused at the closing bracket, whereas [3] is
  // accepted in the table above.
  decode_error<PublishBinariesResult>(
      "[]",
      "invalid length 0, expected struct PublishBinariesResult with 1 element at line 1 column 2");
}

}  // namespace
}  // namespace quarvane::records
