/*
 * Runs the checks on loopback requests against tables of input and expected result: the token, the
 * account header, the commit path, the relay path and the header lists. Nothing is sent over a
 * socket, since the functions take plain strings and lists. Table loops use EXPECT_EQ and print
 * the row's name or path, so one failing row does not hide the others.
 */
#include "desktop/local_api/request_checks.h"

#include <gtest/gtest.h>

namespace quarvane::desktop {
namespace {

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(LocalTokenTest, OnlyTheExactTokenPasses) {
  struct Case {
    const char* name;
    std::optional<std::string> presented;
    bool passes;
  };
  // The strings below keep the token's 64 bytes, so a length comparison alone cannot reject them.
  // Index 40 holds '8' and becomes 'f'; the conditional guarantees a real change even if the token
  // is edited to have 'f' there.
  std::string one_off(kToken);
  one_off[40] = 'f' == one_off[40] ? 'e' : 'f';
  std::string upper(kToken);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string non_ascii(kToken);
  // A lone UTF-8 lead byte, followed by the ASCII '4', must simply fail to match.
  non_ascii[3] = '\xc3';
  const Case cases[] = {
      {"exact", std::string(kToken), true},
      {"absent", std::nullopt, false},
      {"empty", std::string(), false},
      {"one byte off", one_off, false},
      {"one short", std::string(kToken.substr(1)), false},
      {"one long", std::string(kToken) + "0", false},
      {"other case", upper, false},
      {"non-ASCII byte", non_ascii, false},
  };
  for (const Case& c : cases) {
    // Stays empty for the absent case, which keeps a missing token distinct from an empty one. The
    // view borrows from the table row, which outlives the call.
    std::optional<std::string_view> presented;
    if (c.presented)
      presented = *c.presented;
    EXPECT_EQ(check_local_token(presented, kToken), c.passes) << c.name;
  }
}

TEST(AccountHeaderTest, NamesAnyUtf8AndRefusesTheRest) {
  // The result has two layers: the outer one says whether the header could be read, the inner one
  // whether it was there. No header is therefore a success holding nullopt, while an empty header
  // is a success holding an empty string.
  EXPECT_EQ(read_account_header({}).value(), std::nullopt);
  EXPECT_EQ(read_account_header({{"X-Quarvane-Account", ""}}).value(), std::string());
  EXPECT_EQ(read_account_header({{"x-quarvane-account", "srv|zoë"}}).value(), "srv|zoë");
  // The byte 0xff occurs nowhere in valid UTF-8, so the read itself fails instead of yielding a
  // name.
  EXPECT_FALSE(read_account_header({{"X-Quarvane-Account", "srv|\xff"}}));
  EXPECT_FALSE(read_account_header({{"X-Quarvane-Account", "\xc0\xaf"}}));  // overlong "/"
}

TEST(CommitDetectionTest, OnlyAPostToOneRepositorysCommit) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> repo;
  };
  // Exactly one segment may stand between "/api/files/" and "/commit", and the method is compared
  // with its case. An empty segment still counts as a match: "/api/files//commit" gives an empty
  // id, not nullopt, so callers must tell the two apart.
  const Case cases[] = {
      {"POST", "/api/files/abc/commit", "abc"},
      {"POST", "/api/files/7/commit", "7"},
      {"PUT", "/api/files/abc/commit", std::nullopt},
      {"POST", "/api/files/a/b/commit", std::nullopt},
      {"POST", "/api/files/commit", std::nullopt},
      {"POST", "/api/files//commit", std::string()},
      {"POST", "/api/files/abc/commits", std::nullopt},
      {"post", "/api/files/abc/commit", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commit_repo_from_path(c.method, c.path), c.repo) << c.method << " " << c.path;
  EXPECT_EQ(target_path("/api/files/abc/commit?x=1"), "/api/files/abc/commit");
}

TEST(RelayPathTest, RefusesWhatCouldLeaveTheApiAndTheSignInRoutes) {
  struct Case {
    const char* path;
    RelayPath verdict;
  };
  // Dots matter only as a whole segment, so "x..y" and ".hidden" pass while "." and ".." do not,
  // even percent-encoded. Escapes are not refused as such: "%41" is a plain 'A' and passes, but an
  // encoded slash or a backslash in either form is invalid. The sign-in routes are matched after
  // decoding, without regard to case and past empty segments, so "%61uth" and "//auth" are still
  // forbidden. The match covers a whole segment, which leaves "/api/authors" allowed.
  const Case cases[] = {
      {"/api/repositories", RelayPath::kAllowed},
      {"/api/files/3/content", RelayPath::kAllowed},
      {"/api/files/a.b/x..y/.hidden", RelayPath::kAllowed},
      {"/api/files/%41", RelayPath::kAllowed},
      {"/api/../__test/faults", RelayPath::kInvalid},
      {"/api/./repositories", RelayPath::kInvalid},
      {"/api/files/..", RelayPath::kInvalid},
      {"/api/%2e%2e/__test", RelayPath::kInvalid},
      {"/api/%2E%2e/__test", RelayPath::kInvalid},
      {"/api/.%2E/__test", RelayPath::kInvalid},
      {"/api/%2e/x", RelayPath::kInvalid},
      {"/api/files%2f..%2f__test", RelayPath::kInvalid},
      {"/api/files\\..\\x", RelayPath::kInvalid},
      {"/api/files%5c..", RelayPath::kInvalid},
      {"/api/auth/refresh", RelayPath::kForbidden},
      {"/api/auth/login", RelayPath::kForbidden},
      {"/api/AUTH/logout", RelayPath::kForbidden},
      {"/api//auth/refresh", RelayPath::kForbidden},
      {"/api/%61uth/refresh", RelayPath::kForbidden},
      {"/api/auth", RelayPath::kForbidden},
      {"/API/auth/login", RelayPath::kForbidden},
      {"/%41pi/Auth", RelayPath::kForbidden},
      {"/api/authors", RelayPath::kAllowed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_relay_path(c.path), c.verdict) << c.path;
}

TEST(RelayHeadersTest, DropsHopByHopAndFramingKeepsOrderAndRepeats) {
  // X-Hop is dropped only because the Connection header names it; no fixed list could know it.
  // Host, the local token, Authorization and the account header belong to the plugin's own hop and
  // must not travel on either.
  const HeaderList request = {
      {"Host", "127.0.0.1:1"},
      {"X-Local-Token", "t"},
      {"Authorization", "Bearer plugin"},
      {"X-Quarvane-Account", "k"},
      {"Accept", "a"},
      {"Connection", "keep-alive, X-Hop"},
      {"X-Hop", "1"},
      {"Keep-Alive", "timeout=5"},
      {"Proxy-Connection", "x"},
      {"Proxy-Authorization", "x"},
      {"TE", "trailers"},
      {"Trailer", "x"},
      {"Transfer-Encoding", "chunked"},
      {"Upgrade", "h2c"},
      {"Content-Length", "3"},
      {"Expect", "100-continue"},
      {"X-Multi", "1"},
      {"Content-Type", "application/json"},
      {"x-multi", "2"},
  };
  // Four of the nineteen headers remain. Content-Type sits between the two X-Multi entries, so
  // merging or regrouping repeats would fail the comparison.
  const HeaderList forwarded = {
      {"Accept", "a"}, {"X-Multi", "1"}, {"Content-Type", "application/json"}, {"x-multi", "2"}};
  EXPECT_EQ(forwarded_request_headers(request), forwarded);

  // X-Private again falls through the Connection header. Both Set-Cookie lines must survive
  // separately, because cookies cannot be joined into one comma-separated value.
  const HeaderList reply = {{"Content-Type", "application/json"},
                            {"Connection", "X-Private"},
                            {"X-Private", "1"},
                            {"Keep-Alive", "timeout=5"},
                            {"Proxy-Authenticate", "Basic"},
                            {"Trailer", "x"},
                            {"Trailers", "x"},
                            {"Transfer-Encoding", "chunked"},
                            {"Upgrade", "h2c"},
                            {"Content-Length", "10"},
                            {"Set-Cookie", "a=1"},
                            {"Set-Cookie", "b=2"}};
  const HeaderList passed = {
      {"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(passed_reply_headers(reply), passed);
}

}  // namespace
}  // namespace quarvane::desktop
