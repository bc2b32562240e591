// What the loopback endpoint decides from a request's head alone, before it
// touches the state or the server: the endpoint token, the account header,
// whether a path may be relayed, whether it is a commit, and which headers
// cross the relay in each direction. Plain functions of their inputs, so
// they can be fed arbitrary bytes.
#ifndef QUARVANE_DESKTOP_LOCAL_API_REQUEST_CHECKS_H_
#define QUARVANE_DESKTOP_LOCAL_API_REQUEST_CHECKS_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvane::desktop {

// Header lines as received, in order, names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

inline constexpr std::string_view kTokenHeader = "x-local-token";
inline constexpr std::string_view kAccountHeader = "x-quarvane-account";
inline constexpr std::string_view kProxyErrorHeader = "X-Quarvane-Proxy-Error";

inline constexpr std::string_view kBadTokenText = "missing or invalid X-Local-Token header";
inline constexpr std::string_view kBadAccountHeaderText =
    "X-Quarvane-Account header is not valid UTF-8";

// True when `presented` (the header's value, none when absent) is the
// token. Every byte is looked at whatever the first difference, so the time
// taken tells nothing about how much of a guess was right. A value holding
// a byte outside visible ASCII and tab counts as empty.
bool check_local_token(std::optional<std::string_view> presented, std::string_view token);

// The account the request names: none without the header, else its value
// (possibly empty). Fails when the value is not UTF-8.
struct InvalidAccountHeader {};
std::expected<std::optional<std::string>, InvalidAccountHeader> read_account_header(
    const HeaderList& headers);

// The path part of a request target (before any "?").
std::string_view target_path(std::string_view target);

// The repository of a commit: POST "/api/files/{repo}/commit" (the path
// without its query), {repo} holding no "/". None for anything else.
std::optional<std::string> commit_repo_from_path(std::string_view method, std::string_view path);

enum class RelayPath {
  kAllowed,
  // A "." or ".." segment (raw or percent-encoded) or a backslash: it
  // could leave "/api/" once the transport or the server folds it.
  kInvalid,
  // The sign-in routes: their replies would hand a bearer token of the
  // desktop's own session to the caller.
  kForbidden,
};
inline constexpr std::string_view kInvalidPathText = "invalid request path";
inline constexpr std::string_view kForbiddenPathError = "forbidden-path";

// Whether the path part of a target under "/api/" may be relayed.
RelayPath check_relay_path(std::string_view path);

// The request headers sent on: all but Host, the endpoint's own two, the
// plugin's Authorization, every hop-by-hop header (those Connection names
// included) and the framing headers the transport sets itself. Order and
// repeats are kept.
HeaderList forwarded_request_headers(const HeaderList& headers);

// The reply headers passed back: all but the hop-by-hop ones (those the
// reply's Connection names included) and Content-Length, which the endpoint
// re-frames itself.
HeaderList passed_reply_headers(const HeaderList& headers);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_LOCAL_API_REQUEST_CHECKS_H_
