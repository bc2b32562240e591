/*
 * Checks how C++ structs are read from and written to JSON once a macro line has listed their
 * fields. The order in that line is the order of the keys in the output and of the elements in the
 * array form. In most tests a text goes through `outcome`, which yields "ok " and the decoded
 * value encoded again, or the error with its position, so one string comparison covers reading and
 * writing. The round-trip and long-list tests instead encode a value, decode the text and compare
 * the structs, which is what the defaulted equality operators are for.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decode_outcome.h"
#include "json/json.h"

namespace quarvane::json {
namespace {

// Both fields are required, which makes this the plain case for the object and array rules below.
struct TaskUser {
  std::int64_t id = 0;
  std::string username;
  friend bool operator==(const TaskUser&, const TaskUser&) = default;
};
QUARVANE_JSON_RECORD(TaskUser, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(username));

struct HistoryFileEntry {
  std::string path;
  std::int32_t revision_number = 0;
  std::int64_t file_size = 0;
  bool is_delete = false;
  friend bool operator==(const HistoryFileEntry&, const HistoryFileEntry&) = default;
};
// Only is_delete may be absent, and then it comes out as false. It is still written on output, so
// a text that left it out gains the key when encoded again.
QUARVANE_JSON_RECORD(HistoryFileEntry, QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision_number), QUARVANE_JSON_FIELD(file_size),
                     QUARVANE_JSON_DEFAULTED(is_delete));

struct HistoryEntry {
  std::string commit_hash;
  std::string message;
  std::vector<HistoryFileEntry> files;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};
QUARVANE_JSON_RECORD(HistoryEntry, QUARVANE_JSON_FIELD(commit_hash), QUARVANE_JSON_FIELD(message),
                     QUARVANE_JSON_FIELD(files));

struct RepoInfo {
  std::int64_t id = 0;
  std::string name;
  // Declared as an ordinary field; the optional type alone is what lets the key be missing or null
  // in an object.
  std::optional<std::string> description;
  friend bool operator==(const RepoInfo&, const RepoInfo&) = default;
};
QUARVANE_JSON_RECORD(RepoInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(name),
                     QUARVANE_JSON_FIELD(description));

struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::int32_t revision = 0;
  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};
QUARVANE_JSON_RECORD(FileSnapshot, QUARVANE_JSON_FIELD(size), QUARVANE_JSON_FIELD(mtime_ms),
                     QUARVANE_JSON_DEFAULTED(revision));

struct FileSnapshots {
  // A sorted map, so entries are written in key order whatever their order in the input.
  std::map<std::string, FileSnapshot> files;
};
QUARVANE_JSON_RECORD(FileSnapshots, QUARVANE_JSON_FIELD(files));

// Every field kind in one record, for round trips.
struct Everything {
  std::string text;
  bool flag = false;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  // Has the same C++ type as u64, so the type cannot tell the two apart; the codec named in the
  // field list makes errors say usize instead of u64.
  std::uint64_t count = 0;
  double ratio = 0;
  std::optional<std::int64_t> maybe;
  std::vector<std::string> labels;
  std::set<std::string> uploaded;
  std::map<std::string, std::int32_t> revisions;
  std::vector<TaskUser> users;
  std::optional<RepoInfo> repo;
  JsonValue details;
  // The JSON key is "default", a C++ keyword that no member can be called, so the field list gives
  // the key separately.
  std::string default_key;
  friend bool operator==(const Everything&, const Everything&) = default;
};
QUARVANE_JSON_RECORD(Everything, QUARVANE_JSON_FIELD(text), QUARVANE_JSON_FIELD(flag),
                     QUARVANE_JSON_FIELD(i8), QUARVANE_JSON_FIELD(i16), QUARVANE_JSON_FIELD(i32),
                     QUARVANE_JSON_FIELD(i64), QUARVANE_JSON_FIELD(u8), QUARVANE_JSON_FIELD(u16),
                     QUARVANE_JSON_FIELD(u32), QUARVANE_JSON_FIELD(u64),
                     QUARVANE_JSON_FIELD_WITH(count, UsizeCodec), QUARVANE_JSON_FIELD(ratio),
                     QUARVANE_JSON_FIELD(maybe), QUARVANE_JSON_FIELD(labels),
                     QUARVANE_JSON_FIELD(uploaded), QUARVANE_JSON_FIELD(revisions),
                     QUARVANE_JSON_FIELD(users), QUARVANE_JSON_FIELD(repo),
                     QUARVANE_JSON_FIELD(details),
                     QUARVANE_JSON_FIELD_NAMED(default_key, "default"));

struct Empty {};
// With no fields, each key of an object is unknown and skipped, and an array must be empty.
QUARVANE_JSON_RECORD(Empty);

// A key that is written with escapes, unlike every declared field name.
struct OddKey {
  int value = 0;
  bool operator==(const OddKey&) const = default;
};
// The key holds quotes and a newline, so the encoder has to escape it, and the decoder has to
// compare it after resolving the escapes.
QUARVANE_JSON_RECORD(OddKey, QUARVANE_JSON_FIELD_NAMED(value, "say \"hi\"\n"));

struct Renamed {
  bool ok = false;
};
// The second argument replaces the type's name in error messages; the key stays "ok".
QUARVANE_JSON_RECORD_NAMED(Renamed, "Repository", QUARVANE_JSON_FIELD(ok));

struct DecodeCase {
  std::string_view text;
  std::string_view expected;
};

TEST(RecordTest, ObjectFormRules) {
  // A missing field is reported at the closing brace, and the first one in declared order is
  // named: {} complains about id, not username. A duplicate is reported at the closing quote of
  // the second key, before its value is read, so the wrong type of that value never shows. A
  // scalar of the wrong type is reported at its last byte, but an array or object at the byte
  // before its opening bracket: in {"id":[] the bracket is column 7 and the error says 6. Unknown
  // keys may repeat, and matching is case-sensitive.
  const DecodeCase cases[] = {
      {R"({"username":"u1","id":1})", R"(ok {"id":1,"username":"u1"})"},
      {R"({"id":1,"username":"u","extra":{"a":[1,{"b":null}],"c":"x"},"extra":7})",
       R"(ok {"id":1,"username":"u"})"},
      {R"({"id":1})", "missing field `username` at line 1 column 8"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":1,"id":2,"username":"u"})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":1,"id":"not even an integer","username":"u"})",
       "duplicate field `id` at line 1 column 12"},
      {R"({"i\u0064":1,"username":"u"})", R"(ok {"id":1,"username":"u"})"},
      {R"({"ID":1,"username":"u"})", "missing field `id` at line 1 column 23"},
      {R"("x")", "invalid type: string \"x\", expected struct TaskUser at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct TaskUser at line 1 column 4"},
      {R"(7)", "invalid type: integer `7`, expected struct TaskUser at line 1 column 1"},
      {R"({"id":"1","username":"u"})",
       "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":1.0,"username":"u"})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 9"},
      {R"({"id":[],"username":"u"})", "invalid type: sequence, expected i64 at line 1 column 6"},
      {R"({"username":null,"id":1})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"username":{},"id":1})", "invalid type: map, expected a string at line 1 column 12"},
      {R"({"id":1,"username":"u",})", "trailing comma at line 1 column 24"},
      {R"({"id":1,"username":"u"} x)", "trailing characters at line 1 column 25"},
      {R"({"id":nul})", "expected ident at line 1 column 10"},
      {R"({"id":-,"username":"u"})", "invalid number at line 1 column 8"},
      {R"({"id":1,"username":"a\qb"})", "invalid escape at line 1 column 23"},
      {R"({"id":1,"username":"ab)", "EOF while parsing a string at line 1 column 22"},
      {R"({"id":1,"username":"u")", "EOF while parsing an object at line 1 column 22"},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(outcome<TaskUser>(c.text), c.expected) << "input: " << c.text;
}

TEST(RecordTest, ArrayFormRules) {
  // Too few elements are reported at the closing bracket with the number that was read. An extra
  // element is reported at its own first byte without being decoded: in [1,"u1",3] that is the 3
  // in column 9.
  const DecodeCase task_user[] = {
      {R"([1,"u1"])", R"(ok {"id":1,"username":"u1"})"},
      {R"([1])", "invalid length 1, expected struct TaskUser with 2 elements at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct TaskUser with 2 elements at line 1 column 2"},
      {R"([1,"u1",3])", "trailing characters at line 1 column 9"},
      {R"([1,"u1",])", "trailing comma at line 1 column 9"},
      {R"([1,])", "trailing comma at line 1 column 4"},
      {R"([1 "u1"])", "expected `,` or `]` at line 1 column 4"},
  };
  for (const DecodeCase& c : task_user)
    EXPECT_EQ(outcome<TaskUser>(c.text), c.expected) << "input: " << c.text;

  // A defaulted field may be left off the end; an optional one may not.
  EXPECT_EQ(outcome<HistoryFileEntry>(R"(["a",3,10])"),
            R"(ok {"path":"a","revision_number":3,"file_size":10,"is_delete":false})");
  // In an array the position identifies the field, so an optional field needs an explicit null,
  // although an object may simply leave the key out.
  EXPECT_EQ(outcome<RepoInfo>(R"([1,"repo"])"),
            "invalid length 2, expected struct RepoInfo with 3 elements at line 1 column 10");
  EXPECT_EQ(outcome<RepoInfo>(R"([1,"repo",null])"),
            R"(ok {"id":1,"name":"repo","description":null})");
}

TEST(RecordTest, OptionalAndDefaultedFields) {
  // A missing key and an explicit null decode to the same empty optional, and both are written as
  // null.
  EXPECT_EQ(outcome<RepoInfo>(R"({"id":1,"name":"n"})"),
            R"(ok {"id":1,"name":"n","description":null})");
  EXPECT_EQ(outcome<RepoInfo>(R"({"id":1,"name":"n","description":null})"),
            R"(ok {"id":1,"name":"n","description":null})");
  EXPECT_EQ(outcome<RepoInfo>(R"({"id":1,"name":"n","description":"d"})"),
            R"(ok {"id":1,"name":"n","description":"d"})");
  // A defaulted field still refuses null.
  EXPECT_EQ(outcome<HistoryFileEntry>(
                R"({"path":"a","revision_number":1,"file_size":2,"is_delete":null})"),
            "invalid type: null, expected a boolean at line 1 column 62");
  // A number written with a fraction is refused for an integer field even when its value is whole.
  EXPECT_EQ(outcome<HistoryFileEntry>(R"({"path":"a","revision_number":1.0,"file_size":2})"),
            "invalid type: floating point `1.0`, expected i32 at line 1 column 33");
}

TEST(RecordTest, IntegerWidthsAtTheirBounds) {
  // A number that was read as an integer but does not fit the type is an "invalid value"; one that
  // was read as floating point is an "invalid type".
  const DecodeCase i32[] = {
      {"2147483647", "ok 2147483647"},
      {"-2147483648", "ok -2147483648"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
  };
  for (const DecodeCase& c : i32)
    EXPECT_EQ(outcome<std::int32_t>(c.text), c.expected);
  // 9223372036854775808 still fits an unsigned 64-bit integer, so it is reported as an integer out
  // of range. -9223372036854775809 fits neither 64-bit type, so it has already become a double,
  // and the message shows the rounded -9223372036854776000.0.
  const DecodeCase i64[] = {
      {"9223372036854775807", "ok 9223372036854775807"},
      {"-9223372036854775808", "ok -9223372036854775808"},
      {"9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
      {"-0", "ok 0"},
      {"1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
      {"\"5\"", "invalid type: string \"5\", expected i64 at line 1 column 3"},
  };
  for (const DecodeCase& c : i64)
    EXPECT_EQ(outcome<std::int64_t>(c.text), c.expected);
  // The same switch happens above the largest unsigned value: 18446744073709551616 is reported as
  // a floating point number, while -1 is still an integer with an invalid value.
  const DecodeCase u64[] = {
      {"18446744073709551615", "ok 18446744073709551615"},
      {"0", "ok 0"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
  };
  for (const DecodeCase& c : u64)
    EXPECT_EQ(outcome<std::uint64_t>(c.text), c.expected);
  EXPECT_EQ(outcome<std::uint32_t>("4294967295"), "ok 4294967295");
  EXPECT_EQ(outcome<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(outcome<std::uint16_t>("65535"), "ok 65535");
  EXPECT_EQ(outcome<std::uint16_t>("65536"),
            "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(outcome<std::int16_t>("-32769"),
            "invalid value: integer `-32769`, expected i16 at line 1 column 6");
  // The narrow types share the message form and differ in the bound and the type name; 256 is the
  // first value past the 255 that a u8 can hold.
  EXPECT_EQ(outcome<std::uint8_t>("256"),
            "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(outcome<std::int8_t>("-128"), "ok -128");
  // A double accepts integer text and is written with ".0", so it reads back as floating point.
  EXPECT_EQ(outcome<double>("3"), "ok 3.0");
  // The sign of zero survives for a double, while integer targets turn -0 into plain 0, even the
  // unsigned type in the next check.
  EXPECT_EQ(outcome<double>("-0"), "ok -0.0");
  EXPECT_EQ(outcome<std::uint64_t>("-0"), "ok 0");
  EXPECT_EQ(outcome<double>("\"3\""),
            "invalid type: string \"3\", expected f64 at line 1 column 3");
}

TEST(RecordTest, NamesAndOtherExpectations) {
  EXPECT_EQ(record_name<TaskUser>(), "struct TaskUser");
  EXPECT_EQ(record_array_name<HistoryFileEntry>(), "struct HistoryFileEntry with 4 elements");
  // The other required fields are missing too, but that is only found at the closing brace; the
  // bad value of count comes first and ends the decoding.
  EXPECT_EQ(outcome<Everything>(R"({"count":-1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 11");
  EXPECT_EQ(outcome<std::vector<TaskUser>>("null"),
            "invalid type: null, expected a sequence at line 1 column 4");
  // Positions count from the start of the whole text, not of the list item: column 33 is the
  // closing brace of the second object.
  EXPECT_EQ(outcome<std::vector<TaskUser>>(R"([{"id":1,"username":"a"},{"id":2}])"),
            "missing field `username` at line 1 column 33");
  EXPECT_EQ(outcome<std::vector<TaskUser>>("[]"), "ok []");
  EXPECT_EQ(outcome<bool>("\"true\""),
            "invalid type: string \"true\", expected a boolean at line 1 column 6");
}

TEST(RecordTest, NestedRecordsAndLists) {
  // Each record in a list may use either form, and keys may come in any order. The output uses the
  // object form with the keys in declared order.
  EXPECT_EQ(
      outcome<HistoryEntry>(
          R"({"files":[["a",1,2],{"path":"b","revision_number":2,"file_size":3,"is_delete":true}],"message":"m","commit_hash":"c"})"),
      R"(ok {"commit_hash":"c","message":"m","files":[{"path":"a","revision_number":1,"file_size":2,"is_delete":false},{"path":"b","revision_number":2,"file_size":3,"is_delete":true}]})");
  // Column 82 is the last digit of the number, so an error deep inside keeps its exact position.
  EXPECT_EQ(
      outcome<HistoryEntry>(
          R"({"commit_hash":"c","message":"m","files":[{"path":"a","revision_number":2147483648,"file_size":3}]})"),
      "invalid value: integer `2147483648`, expected i32 at line 1 column 82");
}

TEST(RecordTest, MapsKeepTheLaterDuplicate) {
  // Unlike a record's field, a repeated map key is no error: the second "a", size 10 and mtime_ms
  // 20, replaces the first with 1 and 2.
  EXPECT_EQ(
      outcome<FileSnapshots>(R"({"files":{"a":{"size":1,"mtime_ms":2},"b":[5,-6,7],"a":[10,20]}})"),
      R"(ok {"files":{"a":{"size":10,"mtime_ms":20,"revision":0},"b":{"size":5,"mtime_ms":-6,"revision":7}}})");
  EXPECT_EQ(outcome<FileSnapshots>(R"({"files":[]})"),
            "invalid type: sequence, expected a map at line 1 column 9");
  // The expected length counts the defaulted revision too, so the message says 3 although two
  // elements are enough.
  EXPECT_EQ(outcome<FileSnapshots>(R"({"files":{"a":[10]}})"),
            "invalid length 1, expected struct FileSnapshot with 3 elements at line 1 column 18");
  EXPECT_EQ(outcome<FileSnapshots>(R"({"files":{"a":{"size":-1,"mtime_ms":0}}})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 24");
  EXPECT_EQ(outcome<FileSnapshots>(R"({"files":null})"),
            "invalid type: null, expected a map at line 1 column 13");
}

TEST(RecordTest, Envelope) {
  using Files = ApiDataResponse<std::vector<TaskUser>>;
  // The envelope's success is required, while data behaves like an optional field: it may be
  // missing or null in an object but must have its place in an array.
  EXPECT_EQ(outcome<Files>(R"({"data":[]})"), "missing field `success` at line 1 column 11");
  EXPECT_EQ(outcome<Files>(R"({"success":false,"data":[[1,"a"]],"extra":[{"x":[]}]})"),
            R"(ok {"success":false,"data":[{"id":1,"username":"a"}]})");
  EXPECT_EQ(outcome<Files>(R"({"success":true})"), R"(ok {"success":true,"data":null})");
  EXPECT_EQ(outcome<Files>(R"([true])"),
            "invalid length 1, expected struct ApiDataResponse with 2 elements at line 1 column 6");
  EXPECT_EQ(outcome<Files>(R"([])"),
            "invalid length 0, expected struct ApiDataResponse with 2 elements at line 1 column 2");
  EXPECT_EQ(outcome<Files>(R"([true,null])"), R"(ok {"success":true,"data":null})");
  // The data list ends at column 8, so the third element, at column 10, is already one too many.
  EXPECT_EQ(outcome<Files>(R"([true,[],1])"), "trailing characters at line 1 column 10");
  EXPECT_EQ(outcome<Files>(R"({"success":"yes"})"),
            "invalid type: string \"yes\", expected a boolean at line 1 column 16");
  EXPECT_EQ(outcome<Files>(R"({"success":true,"success":1})"),
            "duplicate field `success` at line 1 column 25");
  using Nothing = ApiDataResponse<Unit>;
  // A payload of Unit refuses even an empty object, and null is what gets written for it.
  EXPECT_EQ(outcome<Nothing>(R"({"success":true,"data":{}})"),
            "invalid type: map, expected unit at line 1 column 23");
  EXPECT_EQ(outcome<Nothing>(R"({"success":true,"data":null})"),
            R"(ok {"success":true,"data":null})");
}

TEST(RecordTest, NestingLimitIncludesTheEnvelope) {
  using Any = ApiDataResponse<JsonValue>;
  // Builds an envelope whose data is `depth` nested empty arrays.
  const auto nested = [](int depth) {
    return R"({"success":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The envelope's own object counts as one level, so 126 arrays reach the limit of 127 exactly.
  EXPECT_TRUE(decode_json<Any>(nested(126)).has_value());
  // The text before the arrays is 23 bytes long, so the 127th bracket, which opens level 128,
  // stands at column 23 + 127 = 150.
  EXPECT_EQ(outcome<Any>(nested(127)), "recursion limit exceeded at line 1 column 150");
  // Unknown keys are skipped whatever their depth.
  const std::string skipped =
      R"({"success":true,"x":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  EXPECT_TRUE(decode_json<Any>(skipped).has_value());
}

TEST(RecordTest, RoundTripKeepsEveryField) {
  Everything e;
  // Mixes characters that JSON must escape (quote, backslash, newline, control byte) with a slash
  // and a two-byte UTF-8 character that need no escape.
  e.text = "t\"\\\n\x01/\xC3\xA9";
  e.flag = true;
  e.i8 = -128;
  e.i16 = 32767;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the minus sign would
  // apply to a wider type.
  e.i32 = -2147483647 - 1;
  e.i64 = INT64_MIN;
  e.u8 = 255;
  e.u16 = 65535;
  e.u32 = 4294967295u;
  e.u64 = UINT64_MAX;
  e.count = 7;
  // 0.1 has no exact binary form, so the encoder must write enough digits to get the identical
  // double back.
  e.ratio = 0.1;
  e.maybe = -5;
  e.labels = {"b", "a"};
  e.uploaded = {"x", "y"};
  e.revisions = {{"p", 1}, {"q", -2}};
  e.users = {{1, "u"}};
  e.repo = RepoInfo{2, "r", std::nullopt};
  // Puts an integer, a fraction, null, a string, an array and an object into one generic value, so
  // the field is tested beyond a single scalar.
  e.details = JsonValue::object({{"z", 1}, {"a", JsonValue::array({1.5, nullptr, "s"})}});
  e.default_key = "k";
  const std::string text = encode_json(e);
  auto back = decode_json<Everything>(text);
  // Must stop the test here, because the next check dereferences the result.
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, e);
  auto pretty_back = decode_json<Everything>(encode_json_pretty(e));
  ASSERT_TRUE(pretty_back.has_value()) << pretty_back.error().text();
  EXPECT_EQ(*pretty_back, e);
  // Shows that the compact form adds no white space; this works only while no string in the record
  // contains a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("default":"k")"), std::string::npos);
}

TEST(RecordTest, EmptyAndRenamedRecords) {
  EXPECT_EQ(outcome<Empty>(R"({"a":[1]})"), "ok {}");
  EXPECT_EQ(outcome<Empty>("[]"), "ok {}");
  // Column 2 is the first element, which is already surplus for a record without fields.
  EXPECT_EQ(outcome<Empty>("[1]"), "trailing characters at line 1 column 2");
  EXPECT_EQ(encode_json_pretty(Empty{}), "{}");
  EXPECT_EQ(outcome<Renamed>("1"),
            "invalid type: integer `1`, expected struct Repository at line 1 column 1");
  // The count is worded in the singular for one element.
  EXPECT_EQ(record_array_name<Renamed>(), "struct Repository with 1 element");
  EXPECT_EQ(outcome<Renamed>("[]"),
            "invalid length 0, expected struct Repository with 1 element at line 1 column 2");
}

TEST(RecordTest, PrettyFormAndSortedTree) {
  HistoryEntry entry{"c", "m", {}};
  // An empty list stays on one line as [], while each filled level below is indented by two more
  // spaces.
  EXPECT_EQ(encode_json_pretty(entry),
            "{\n  \"commit_hash\": \"c\",\n  \"message\": \"m\",\n  \"files\": []\n}");
  entry.files.push_back({"a", 1, 2, false});
  EXPECT_EQ(encode_json_pretty(entry),
            "{\n  \"commit_hash\": \"c\",\n  \"message\": \"m\",\n  \"files\": [\n    {\n"
            "      \"path\": \"a\",\n      \"revision_number\": 1,\n      \"file_size\": 2,\n"
            "      \"is_delete\": false\n    }\n  ]\n}");
  // Going through the generic tree loses the declared order: its keys come out sorted, description
  // before id and name.
  EXPECT_EQ(to_json(to_json_value(RepoInfo{1, "n", "d"})),
            R"({"description":"d","id":1,"name":"n"})");
}

TEST(RecordTest, AKeyNeedingEscapesIsWrittenEscaped) {
  EXPECT_EQ(encode_json(OddKey{7}), R"({"say \"hi\"\n":7})");
  EXPECT_EQ(encode_json_pretty(OddKey{7}), "{\n  \"say \\\"hi\\\"\\n\": 7\n}");
  EXPECT_EQ(outcome<OddKey>(R"({"say \"hi\"\n":7})"), outcome<OddKey>(encode_json(OddKey{7})));
}

// A long list makes room for the rest from its first items; whether they
// are shorter or longer than the rest, the text is the items' own, in order.
TEST(RecordTest, LongListsAreWrittenItemByItem) {
  // Hides the struct of the same name above inside this test. Lambdas without captures convert to
  // the plain function pointer.
  struct DecodeCase {
    const char* name;
    std::size_t (*path_length)(std::size_t index);
  };
  const DecodeCase cases[] = {
      {"growing",
       [](std::size_t i) {
         return i * 3 + 1;
       }},
      {"shrinking",
       [](std::size_t i) {
         // Runs from 3000 down to 3 over the 1000 items. More than 1001 items would make the
         // unsigned subtraction wrap around to a huge length.
         return 3000 - i * 3;
       }},
      {"even",
       [](std::size_t) {
         return std::size_t{40};
       }},
  };
  for (const DecodeCase& c : cases) {
    std::vector<HistoryFileEntry> items;
    std::string expected = "[";
    for (std::size_t i = 0; i < 1000; ++i) {
      // The letter, the numbers and the flag change from item to item, so a lost, repeated or
      // swapped item would alter the text.
      items.push_back({std::string(c.path_length(i), static_cast<char>('a' + i % 26)),
                       static_cast<std::int32_t>(i), static_cast<std::int64_t>(i) * 7, i % 2 == 0});
      // The expected text joins items that were encoded one at a time, with a comma before each
      // except the first, so it does not depend on how the list encoder reserves room.
      expected += (i == 0 ? "" : ",") + encode_json(items.back());
    }
    expected += "]";
    EXPECT_EQ(encode_json(items), expected) << c.name;
    // Decoding the indented form also covers long lists with white space between the items.
    auto back = decode_json<std::vector<HistoryFileEntry>>(encode_json_pretty(items));
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().text();
    EXPECT_EQ(*back, items) << c.name;
  }
}

}  // namespace
}  // namespace quarvane::json
