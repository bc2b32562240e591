/*
 * Checks the error mapping, the UTF-8 repair and the percent-encoding in common/url_encoding.h
 * against exact expected values. The mapping and placement tests walk tables of cases, so a new
 * rule is usually covered by adding a row.
 */
#include "desktop/api/api_error_map.h"

#include <gtest/gtest.h>

#include "common/url_encoding.h"

namespace quarvane::desktop {
namespace {

TEST(MapApiErrorTest, StatusAndBodyChooseTheError) {
  struct Case {
    int status;
    std::string body;
    CommandError expected;
  };
  // The rows cover each way a message is chosen: a decoded error, the bare status for an empty
  // body, and the quoted body when decoding fails, as with text after the object. A single space
  // is not empty, hence the two spaces after the colon for 503. The 302 and 200 rows show that the
  // mapping does not require an error status.
  const Case cases[] = {
      {401, R"({"error":"expired"})", CommandError::not_authenticated()},
      {403, R"({"error":"no access","code":"FORBIDDEN"})",
       CommandError::permission_denied("no access")},
      {403, "", CommandError::permission_denied("HTTP 403 Forbidden")},
      {429, R"({"error":"slow down"})",
       CommandError::server_error("Too many requests - please wait a moment and retry")},
      {500, R"({"error":"boom","code":"E1"})", CommandError::server_error("boom")},
      {404, R"({"code":"E1"})", CommandError::server_error(R"(HTTP 404 Not Found: {"code":"E1"})")},
      {500, "<html>", CommandError::server_error("HTTP 500 Internal Server Error: <html>")},
      {500, R"({"error":"a"} x)",
       CommandError::server_error(R"(HTTP 500 Internal Server Error: {"error":"a"} x)")},
      {502, "", CommandError::server_error("HTTP 502 Bad Gateway")},
      {503, " ", CommandError::server_error("HTTP 503 Service Unavailable:  ")},
      {599, "x", CommandError::server_error("HTTP 599 <unknown status code>: x")},
      {302, "", CommandError::server_error("HTTP 302 Found")},
      {200, "", CommandError::server_error("HTTP 200 OK")},
  };
  for (const Case& c : cases) {
    // Names the status on failure; several rows share 403 or 500, so the printed values tell those
    // apart.
    SCOPED_TRACE(c.status);
    EXPECT_EQ(map_api_error(c.status, c.body), c.expected);
  }
}

// A sign-in sends no session, so its 401 is a refused password and says so;
// every other reply maps as any call's.
TEST(MapApiErrorTest, ASignInRefusedIsNoExpiredSession) {
  struct Case {
    int status;
    std::string body;
    CommandError expected;
  };
  const Case cases[] = {
      {401, R"({"error":"Invalid username or password"})",
       CommandError::authentication_failed("Invalid username or password")},
      {401, "", CommandError::authentication_failed("HTTP 401 Unauthorized")},
      {403, R"({"error":"disabled"})", CommandError::permission_denied("disabled")},
      {500, R"({"error":"boom"})", CommandError::server_error("boom")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(map_login_error(c.status, c.body), c.expected);
  }
}

TEST(MapApiErrorTest, InvalidUtf8IsReplaced) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A cut-off but so far valid prefix is one fault; the surrogate below fails at its second byte,
  // so its three bytes count separately.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each broken or valid sequence with ASCII of every length up to two words
// before and after it, so it falls inside, at the edge of and after the
// runs read eight bytes at a time.
TEST(MapApiErrorTest, InvalidUtf8IsReplacedWhereverItFalls) {
  const std::string bad = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xFF", bad},
      {"\x80", bad},
      {"\xC0\xAF", bad + bad},
      {"\xE0\x80\x80", bad + bad + bad},
      {"\xED\xA0\x80", bad + bad + bad},
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"\xF0\x9F\x98", bad},
      {"\xE2\x82", bad},
      {"\xC3\xA9\xC3", "\xC3\xA9" + bad},
  };
  // Must stay a reference: the failure text computes the row's index as &c - cases.
  for (const auto& c : cases) {
    // Head and tail together are always 17 bytes, one more than two words, so the sequence starts
    // at every offset within a word. The ASCII tail also ends a truncated sequence with a byte
    // that is no continuation.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string head(before, 'a');
      const std::string tail(17 - before, 'b');
      EXPECT_EQ(utf8_lossy(head + c.bytes + tail), head + c.expected + tail)
          << "case " << &c - cases << " after " << before;
      // Without a tail, a truncated sequence meets the end of the input instead of a wrong byte,
      // which is a separate condition in utf8_lossy.
      EXPECT_EQ(utf8_lossy(head + c.bytes), head + c.expected)
          << "case " << &c - cases << " at the end";
    }
  }
}

// A slash inside a segment must become %2F or it would split the path. The segment ".." is encoded
// although dots are unreserved, since URL handling would otherwise resolve it as the parent
// directory.
TEST(UrlEncodingTest, OnlyUnreservedBytesPass) {
  EXPECT_EQ(common::percent_encode("Content/Maps/Level 1.umap"), "Content%2FMaps%2FLevel%201.umap");
  EXPECT_EQ(common::percent_encode("a-Z_0.~"), "a-Z_0.~");
  EXPECT_EQ(common::percent_encode("\xC3\xA9?&#+%"), "%C3%A9%3F%26%23%2B%25");
  EXPECT_EQ(common::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(common::encode_path_segment("r/1?x"), "r%2F1%3Fx");
}

}  // namespace
}  // namespace quarvane::desktop
