/*
 * Checks the reading of call arguments at three levels: finding a member's raw text, finding a key
 * given twice anywhere in a call, and decoding a list of records. Most tests are tables of JSON
 * text with the exact text or message awaited, and print the input when a row fails. The record
 * Pin exists to try the stricter array form, so it is declared and marked before the tests that
 * decode it.
 */
#include "desktop/core/ipc_args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quarvane::desktop::ipc_args_test {

// One required and one optional field, so the tests can tell a field that may be left out of the
// object form from one that the array form still demands.
struct Pin {
  std::string path;
  std::optional<std::int32_t> revision;
};
QUARVANE_JSON_RECORD(Pin, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(revision));

}  // namespace quarvane::desktop::ipc_args_test

// Specializes a template of another namespace, so it stands outside the namespaces here. It also
// has to come before the first use that decodes a Pin, as a specialization must be declared before
// it would be instantiated.
QUARVANE_IPC_RECORD_ARGUMENT(quarvane::desktop::ipc_args_test::Pin);

namespace quarvane::desktop {
namespace {

using ipc_args_test::Pin;

struct FindCase {
  const char* payload;
  const char* key;
  std::optional<std::string> value;  // the member's text, nothing when absent
};

TEST(IpcArgsTest, FindsTopLevelMembersAsTheirText) {
  const FindCase cases[] = {
      {R"({"repoId":"r-1","limit":5})", "limit", "5"},
      {R"( { "files" : [ 1, {"a":2} ] } )", "files", R"([ 1, {"a":2} ])"},
      {R"({"n":1,"n":2})", "n", "2"},                           // the later value wins
      {R"({"r\u0065poId":"x"})", "repoId", R"("x")"},           // keys compared unescaped
      {R"({"outer":{"repoId":"x"}})", "repoId", std::nullopt},  // only the top level
      {R"({"repoId":null})", "repoId", "null"},
      {R"(["repoId"])", "repoId", std::nullopt},
      {R"("repoId")", "repoId", std::nullopt},
      {R"({"repoId":"x",})", "repoId", std::nullopt},    // malformed: no members
      {R"({"repoId":"x"} {})", "repoId", std::nullopt},  // two values: no members
      {"", "repoId", std::nullopt},
  };
  for (const FindCase& c : cases) {
    IpcArgs args(c.payload);
    std::optional<std::string_view> found = args.find(c.key);
    // The view is copied into a string so that both sides have the same optional type, and an
    // absent member compares equal to an empty optional rather than to empty text.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.value) << c.payload;
  }
}

TEST(IpcArgsTest, AMovedPayloadKeepsItsMembers) {
  // The members are kept as offsets, not as pointers into the text, so they still fit after the
  // string has moved.
  IpcArgs first(R"({"k":"a long enough value to live outside the string's own buffer"})");
  IpcArgs moved = std::move(first);
  EXPECT_EQ(moved.find("k"), R"("a long enough value to live outside the string's own buffer")");
  // A text this short usually lies inside the string object itself, so a copy has it at another
  // address; stored views would still point into the original.
  IpcArgs small(R"({"k":1})");
  IpcArgs copied = small;
  EXPECT_EQ(copied.find("k"), "1");
}

struct RepeatCase {
  const char* text;
  std::optional<std::string> refusal;  // repeated_arg_text for command `c`, or "envelope"
};

TEST(IpcArgsTest, TheFirstRepeatedKeyAnywhereInACallIsFound) {
  const RepeatCase cases[] = {
      {R"({"cmd":"c","args":{"a":1,"b":{"x":1,"x":2}}})",
       "invalid args `b` for command `c`: duplicate field `x`"},
      {R"({"cmd":"c","args":{"files":[{"p":1},[{"q":1,"q":2}]]}})",
       "invalid args `files` for command `c`: duplicate field `q`"},
      {R"({"cmd":"c","args":{"a":1,"a":1}})",
       "invalid args `a` for command `c`: duplicate field `a`"},
      {R"({"cmd":"c","args":{"a":{"x":1,"x":1},"b":{"y":1,"y":1}}})",
       "invalid args `a` for command `c`: duplicate field `x`"},  // the first one met
      {R"({"cmd":"c","cmd":"c","args":{}})", "envelope"},
      {R"({"cmd":"c","extra":{"k":1,"k":2}})", "envelope"},
      {R"({"cmd":"c","args":{"a":{"x":1},"b":{"x":1}}})", std::nullopt},  // one per object
      {R"({"cmd":"c","args":{"a":1,"a":2})", std::nullopt},  // not JSON: the host says so
  };
  for (const RepeatCase& c : cases) {
    std::optional<RepeatedKey> repeated = first_repeated_key(c.text);
    std::optional<std::string> refusal;
    // repeated_arg_text gives nothing for a repeat outside `args`. The word "envelope" marks that
    // case, so it differs from finding no repeat at all.
    if (repeated)
      refusal = repeated_arg_text(*repeated, "c").value_or("envelope");
    EXPECT_EQ(refusal, c.refusal) << c.text;
  }
}

// A record argument's array form has exactly one element per field, even
// where a field may be left out of the object form.
TEST(IpcArgsTest, ARecordArgumentsArrayFormHasEveryField) {
  // The first row mixes both forms in one list: an array with both elements, and an object with
  // its keys in reverse order, a null revision and an unknown key. The row [["a"]] fails although
  // revision is optional, because the array form counts elements, here 1 instead of 2.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pins":[["a",1],{"revision":null,"path":"b","x":0}]})", ""},
      {R"({"pins":[["a"]]})", "invalid length 1, expected struct Pin with 2 elements"},
      {R"({"pins":[["a",1,2]]})", "invalid length 3, expected struct Pin with 2 elements"},
      {R"({"pins":[[]]})", "invalid length 0, expected struct Pin with 2 elements"},
      {R"({"pins":[["a","1"]]})", R"(invalid type: string "1", expected i32)"},
      {R"({"pins":[{"path":"a","path":"b"}]})", "duplicate field `path`"},
  };
  for (const auto& [payload, error] : cases) {
    auto pins = decode_arg<std::vector<Pin>>(IpcArgs(payload), "pins", "pin");
    // An empty message marks the row that must decode; its values are checked by position, so the
    // list's order is covered as well.
    if (*error == '\0') {
      ASSERT_TRUE(pins) << pins.error();
      ASSERT_EQ(pins->size(), 2u);
      EXPECT_EQ((*pins)[0].revision, 1);
      EXPECT_EQ((*pins)[1].path, "b");
    } else {
      EXPECT_EQ(pins.error(), std::string("invalid args `pins` for command `pin`: ") + error)
          << payload;
    }
  }
}

}  // namespace
}  // namespace quarvane::desktop
