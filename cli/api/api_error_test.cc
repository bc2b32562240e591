/*
 * Checks the error wording, the lossy UTF-8 conversion, percent encoding, and the reading and
 * writing of untyped JSON. Most tests walk a table of inputs and expected results, so a new case
 * is usually one more row. The expected texts are compared whole, which means that any change of
 * wording, spacing or key order in the code under test shows up here.
 */
#include "cli/api/api_error.h"

#include <gtest/gtest.h>

#include "cli/api/api_client.h"
#include "common/url_encoding.h"

namespace quarvane::cli {
namespace {

using Kind = CliError::Kind;

// The rows pair each special status with bodies that decode and bodies that do not. A number as
// `error`, trailing text after the object and a repeated `error` all fall back to the raw body,
// while blanks around the object are accepted.
TEST(MapApiErrorTest, Table) {
  struct Case {
    std::uint16_t status;
    std::string body;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {401, R"({"error":"token expired"})", Kind::kNotAuthenticated, ""},
      {403, "nope", Kind::kServer, "Permission denied: HTTP 403 Forbidden: nope"},
      {403, R"({"error":"not yours","code":"X"})", Kind::kServer, "Permission denied: not yours"},
      {429, R"({"error":"slow down"})", Kind::kServer,
       "Too many requests - please wait a moment and retry"},
      {500, "", Kind::kServer, "HTTP 500 Internal Server Error"},
      {500, "   ", Kind::kServer, "HTTP 500 Internal Server Error:    "},
      {599, "", Kind::kServer, "HTTP 599 <unknown status code>"},
      {404, R"({"error":7})", Kind::kServer, R"(HTTP 404 Not Found: {"error":7})"},
      {404, R"({"error":"a"} x)", Kind::kServer, R"(HTTP 404 Not Found: {"error":"a"} x)"},
      {404, R"({"error":"a","error":"b"})", Kind::kServer,
       R"(HTTP 404 Not Found: {"error":"a","error":"b"})"},
      {409, R"( {"error":"locked by bob"} )", Kind::kServer, "locked by bob"},
      {302, "", Kind::kServer, "HTTP 302 Found"},
  };
  for (const auto& c : cases) {
    const CliError error = map_api_error(c.status, c.body);
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << c.body;
    // Streaming the status and body names the failing row, since all rows share this line.
    EXPECT_EQ(error.text(), c.text) << c.status << " " << c.body;
  }
}

TEST(FormatErrorChainTest, KeepsEveryCauseInOrder) {
  HttpFailure failure{HttpFailure::Kind::kRequest,
                      "SSL peer certificate or SSH remote key was not OK",
                      {"SSL certificate problem", "quarvane-pinning: NO_PIN host=a.example"},
                      std::nullopt};
  const CliError error = format_error_chain(failure);
  EXPECT_EQ(error.kind(), Kind::kHttp);
  EXPECT_EQ(error.text(),
            "SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
            "quarvane-pinning: NO_PIN host=a.example");
  // The prefix before "missing field" comes from HttpFailure::decode, not from the argument.
  EXPECT_EQ(
      format_error_chain(HttpFailure::decode("missing field `success` at line 1 column 2")).text(),
      "error decoding response body: missing field `success` at line 1 column 2");
}

TEST(Utf8LossyTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals holding FF are split before "b" because a hex escape takes in every hex digit
  // that follows, and b is one.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(PercentEncodeTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The slash is encoded, so a whole path fits in one URL segment; dots are left alone, so ".."
  // comes out unchanged.
  const Case cases[] = {
      {"Content/Maps/A b.umap", "Content%2FMaps%2FA%20b.umap"},
      {"a#b&c?d", "a%23b%26c%3Fd"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xC3\xA9", "%C3%A9"},
      {"12/../x", "12%2F..%2Fx"},
      {"..", ".."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::percent_encode(c.in), c.out);
}

TEST(UntypedRepliesTest, CheckoutCounts) {
  struct Case {
    std::string body;
    CheckoutCounts counts;
  };
  // A negative number, a text "3" and a fractional 2.0 each count as 0, as does a missing member;
  // the largest 64-bit unsigned value survives intact.
  const Case cases[] = {
      {R"({"data":{"locks_acquired":3,"locks_failed":-1}})", {3, 0}},
      {R"({})", {0, 0}},
      {R"({"data":{"locks_acquired":"3","locks_failed":2.0}})", {0, 0}},
      {R"({"data":{"locks_acquired":18446744073709551615,"locks_failed":1}})",
       {18446744073709551615ULL, 1}},
  };
  for (const auto& c : cases) {
    auto reply = parse_json_value(c.body);
    // ASSERT rather than EXPECT, because the next line dereferences the reply.
    ASSERT_TRUE(reply) << c.body;
    EXPECT_EQ(checkout_counts(*reply), c.counts) << c.body;
  }
}

TEST(UntypedRepliesTest, CommittedRevisionsSkipsBadEntries) {
  auto reply = parse_json_value(
      R"({"data":{"revisions":[{"path":"a","revision_number":7},{"path":5,"revision_number":1},)"
      R"({"path":"b"},"x",{"path":"c","revision_number":-2},{"path":"d","revision_number":1.0},)"
      R"({"path":"e","revision_number":4294967297}]}})");
  ASSERT_TRUE(reply);
  // Entries with a non-text path, no revision or a revision written 1.0 are dropped, as is the
  // bare "x". A negative revision stays, and 4294967297, which is 2^32 + 1, keeps its low 32 bits
  // and becomes 1.
  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"a", 7}, {"c", -2}, {"e", 1}};
  EXPECT_EQ(committed_revisions(*reply), expected);
  EXPECT_TRUE(committed_revisions(*parse_json_value("[1]")).empty());
}

// Members are given out of order on purpose: "paths" before "force" must come out with "force"
// first.
TEST(RequestBodyTest, CompactWithKeysInByteOrder) {
  const JsonValue checkout =
      JsonValue::object({{"paths", JsonValue(JsonValue::Array{JsonValue("a"), JsonValue("b")})},
                         {"force", JsonValue(false)}});
  EXPECT_EQ(write_compact(checkout), R"({"force":false,"paths":["a","b"]})");
  const JsonValue login =
      JsonValue::object({{"username", JsonValue("u")}, {"password", JsonValue("p\"w")}});
  EXPECT_EQ(write_compact(login), R"({"password":"p\"w","username":"u"})");
}

}  // namespace
}  // namespace quarvane::cli
