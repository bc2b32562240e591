/*
 * Holds the streamed list decoder to the answers of the whole-text decoder. One helper decodes a
 * reply at once, the other feeds it in pieces, and both render flag, rows or error in the same
 * textual form, so a single string comparison covers them all. A separate test bounds the text
 * held while a long list passes through.
 */
#include "json/streamed_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace quarvane::json {
namespace {

struct Row {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int32_t> revision;
  friend bool operator==(const Row&, const Row&) = default;
};
QUARVANE_JSON_RECORD(Row, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(path),
                     QUARVANE_JSON_FIELD(revision));

// What the whole-text decoder makes of a reply, as text to compare.
std::string whole(std::string_view body) {
  auto reply = decode_json<ApiDataResponse<std::vector<Row>>>(body);
  if (!reply)
    return "error " + reply.error().text();
  std::string out = reply->success ? "success" : "no success";
  // Absent data counts as no rows, which matches the streamed side, where the element decoder is
  // then not called.
  for (const Row& row : reply->data.value_or(std::vector<Row>{})) {
    out += " | " + std::to_string(row.id) + " " + row.path + " " +
           (row.revision ? std::to_string(*row.revision) : "none");
  }
  return out;
}

// The same reply fed in pieces of `piece` bytes.
std::string streamed(std::string_view body, std::size_t piece) {
  // Filled while feeding, so after a fault it may hold earlier rows or a half-read one; the error
  // return leaves before they are looked at.
  std::vector<Row> rows;
  StreamedDataList list(
      [&](JsonReader& reader) { return JsonCodec<Row>::decode(reader, rows.emplace_back()); });
  // The piece size must not be zero, or the loop would not advance. An empty body is never fed, so
  // finish alone has to report it.
  for (std::size_t at = 0; at < body.size(); at += piece)
    list.feed(body.substr(at, piece));
  auto outcome = list.finish();
  if (!outcome)
    return "error " + outcome.error().text();
  std::string out = *outcome ? "success" : "no success";
  for (const Row& row : rows) {
    out += " | " + std::to_string(row.id) + " " + row.path + " " +
           (row.revision ? std::to_string(*row.revision) : "none");
  }
  return out;
}

TEST(StreamedDataListTest, EveryReplyReadsAsTheWholeTextDoesInPiecesOfAnySize) {
  const std::string a = R"({"id":1,"path":"a/b.uasset","revision":3})";
  // The quote, brackets, comma and braces inside these strings must not be taken for the end of an
  // element.
  const std::string b = R"({"revision":null,"path":"x\"],{y}","id":2,"extra":{"k":[1,{"z":"]"}]}})";
  const std::string c = R"([3,"Maps/\u005d.umap",7])";
  // Longer than the 64 KiB at which read text is dropped, so the element after it is read from a
  // buffer whose start has moved.
  const std::string big = R"({"id":4,"path":")" + std::string(100'000, 'p') + R"(","revision":1})";
  // Among the replies kept whole, the 70,000-byte key passes the 64 KiB limit on the head, and the
  // key with an escape spells data in a way the head scan doesn't decode.
  const std::string bodies[] = {
      // Read as they come.
      R"({"success":true,"data":[]})",
      "{\"success\":true,\"data\":[" + a + "," + b + "," + c + "]}",
      "{\"data\":[" + a + "],\"success\":false}",
      "{\n  \"success\": true,\n  \"data\": [\n    " + a + ",\n    " + b + "\n  ]\n}\n",
      "{\"before\":{\"x\":[1,2,\"]\"]},\"n\":-1.5e3,\"s\":\"\\\"\",\"data\":[" + a +
          "],\"after\":[]," + "\"success\":true}",
      "{\"success\":true,\"data\":[" + big + "," + a + "]}",
      "\t{ \"success\" : true , \"data\" : [ " + a + " , " + c + " ] } \n",
      // Kept whole.
      R"({"success":true})",
      R"({"success":true,"data":null})",
      "[true,[" + a + "]]",
      "{\"d\\u0061ta\":[" + a + "],\"success\":true}",
      "{\"success\":true,\"data\":{}}",
      "{\"" + std::string(70'000, 'k') + "\":1,\"success\":true,\"data\":[" + a + "]}",
      "",
      "nul",
      // Faults in the head.
      R"({"success":1,"data":[]})",
      R"({"success":true,"success":true,"data":[]})",
      R"({"success":true "data":[]})",
      // Faults in the list.
      "{\"success\":true,\"data\":[" + a + ",\n" + a + ",\n{\"id\":5}]}",
      "{\"success\":true,\"data\":[" + a + ",{\"id\":\"6\",\"path\":\"p\"}]}",
      "{\"success\":true,\"data\":[" + a + ",]}",
      "{\"success\":true,\"data\":[" + a + " " + a + "]}",
      "{\"success\":true,\"data\":[," + a + "]}",
      "{\"success\":true,\"data\":[" + a + ",{\"id\":1,\"pa",
      "{\"success\":true,\"data\":[" + a + ",",
      "{\"success\":true,\"data\":[" + a,
      "{\"success\":true,\"data\":[{\"id\":1,\"path\":\"a\tb\",\"revision\":1}]}",
      "{\"success\":true,\"data\":[{\"id\":1,\"path\":\"\\q\",\"revision\":1}]}",
      "{\"success\":true,\"data\":[{\"id\":1,}]}",
      "{\"success\":true,\"data\":[[1,\"p\"]]}",
      "{\"success\":true,\"data\":[[1,\"p\",2,3]]}",
      "{\"success\":true,\"data\":[1:2]}",
      "{\"success\":true,\"data\":[[[[[[]]]]]]}",
      "{\"success\":true,\"data\":[" + a + "}",
      // Faults after the list.
      "{\"data\":[" + a + "]}",
      "{\"success\":true,\"data\":[" + a + "],\"data\":[]}",
      "{\"success\":true,\"data\":[" + a + "]} x",
      "{\"success\":true,\"data\":[" + a + "]",
      "{\"success\":true,\"data\":[" + a + "],}",
      "{\"data\":[" + a + ",\n" + a + "]\n,\n\"success\":\"yes\"}",
  };
  for (const std::string& body : bodies) {
    const std::string expected = whole(body);
    // Pieces of one byte put a boundary inside every longer token; the last size feeds the reply
    // in one go, and its plus one keeps the step above zero for the empty body.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, body.size() + 1}) {
      EXPECT_EQ(streamed(body, piece), expected)
          << "pieces of " << piece << " for " << body.substr(0, 120);
    }
  }
}

TEST(StreamedDataListTest, HoldsNoMoreOfTheTextThanTheElementsNotYetRead) {
  // A million-element list fed in pieces keeps the decoder's buffer small:
  // what it holds stays near one piece, however long the list grows.
  std::size_t rows = 0;
  StreamedDataList list([&](JsonReader& reader) {
    Row row;
    ++rows;
    return JsonCodec<Row>::decode(reader, row);
  });
  list.feed(R"({"success":true,"data":[)");
  const std::string element = R"({"id":1,"path":"Content/Maps/Level.umap","revision":2},)";
  std::string piece;
  for (int i = 0; i < 400; ++i)
    piece += element;
  for (int i = 0; i < 2'500; ++i) {
    list.feed(piece);
    // An element is 55 bytes and a piece 22,000, so the limit is 22,000 + 110 + 131,072 = 153,182
    // bytes, against 55,000,000 fed by the loop. The slack is there because read text is let go of
    // in stretches of at least 64 KiB, not after each element.
    ASSERT_LE(list.held(), piece.size() + 2 * element.size() + (std::size_t{128} << 10)) << i;
  }
  // The loop's text ends in a comma, so one more element is needed before the list can close.
  list.feed(R"({"id":1,"path":"last","revision":2}]})");
  auto outcome = list.finish();
  ASSERT_TRUE(outcome) << outcome.error().text();
  // 2,500 pieces of 400 elements plus the last one; an element read twice would show here too.
  EXPECT_EQ(rows, 1'000'001u);
}

}  // namespace
}  // namespace quarvane::json
