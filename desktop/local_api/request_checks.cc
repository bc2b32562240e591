/*
 * Judges a request by its method, path and headers, and filters the headers that cross the relay
 * in either direction. The checks keep no state between calls; they rest on shared helpers that
 * compare names without regard to ASCII case, split text at a separator and undo percent-encoding.
 * A relay path is split and decoded before it is classified, while a header list is copied without
 * a fixed set of names and without the names its own Connection lines give.
 */
#include "desktop/local_api/request_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "workspace/unicode_text.h"

namespace quarvane::desktop {
namespace {

// Folds ASCII letters only and ignores the locale, so bytes above 0x7f must match exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// "%xx" decoded once; a "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound lets an escape end at the last byte: in "%2F" i is 0 and i + 2 is 2, below the
    // size 3, and 2 * 16 + 15 gives 47, the "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Calls `fn` once more than there are separators, empty segments included: "a,,b" gives "a", ""
// and "b", and empty text gives one empty segment.
template <typename Fn>
void for_each_segment(std::string_view text, char separator, Fn fn) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    fn(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos)
      return;
    start = end + 1;
  }
}

// The names a Connection header lists: each is hop-by-hop for that message.
std::vector<std::string> connection_options(const HeaderList& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "connection"))
      continue;
    for_each_segment(value, ',', [&](std::string_view option) {
      option = trim(option);
      if (!option.empty())
        names.emplace_back(option);
    });
  }
  return names;
}

// The names are gathered from all Connection lines before the copy starts, so a header listed
// there is dropped even when it stands earlier in the message. With "Connection: close, X-Trace",
// an X-Trace line goes as well as the Connection line itself.
template <std::size_t N>
HeaderList without(const HeaderList& headers, const std::array<std::string_view, N>& fixed) {
  const std::vector<std::string> named = connection_options(headers);
  HeaderList out;
  for (const auto& header : headers) {
    auto same = [&](std::string_view n) {
      return iequals(header.first, n);
    };
    if (std::any_of(fixed.begin(), fixed.end(), same) ||
        std::any_of(named.begin(), named.end(), same))
      continue;
    out.push_back(header);
  }
  return out;
}

}  // namespace

// The view points into `headers`, so it must not outlive that list or a change to it.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name))
      return std::string_view(value);
  }
  return std::nullopt;
}

bool check_local_token(std::optional<std::string_view> presented, std::string_view token) {
  std::string_view value = presented.value_or(std::string_view());
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) {
      value = {};
      break;
    }
  }
  if (value.size() != token.size())
    return false;
  // Differing bits are gathered with OR, so a later equal byte cannot clear an earlier mismatch.
  // The lengths are equal by now, which keeps the index in range for both.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(value[i] ^ token[i]);
  return difference == 0;
}

std::expected<std::optional<std::string>, InvalidAccountHeader> read_account_header(
    const HeaderList& headers) {
  std::optional<std::string_view> value = find_header(headers, kAccountHeader);
  if (!value)
    return std::optional<std::string>();
  if (!workspace::is_valid_utf8(*value))
    return std::unexpected(InvalidAccountHeader{});
  // Copied, so the result does not depend on the header list. An empty value stays distinct from a
  // missing header.
  return std::optional<std::string>(std::string(*value));
}

std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> commit_repo_from_path(std::string_view method, std::string_view path) {
  constexpr std::string_view kPrefix = "/api/files/";
  constexpr std::string_view kSuffix = "/commit";
  // The length test keeps prefix and suffix from sharing a slash: "/api/files/commit" is 17 bytes,
  // below 11 + 7, though it starts and ends as required. It also keeps the subtraction below from
  // wrapping round. "/api/files//commit" passes and yields an empty repository.
  if (method != "POST" || path.size() < kPrefix.size() + kSuffix.size() ||
      !path.starts_with(kPrefix) || !path.ends_with(kSuffix))
    return std::nullopt;
  std::string_view repo =
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  if (repo.find('/') != std::string_view::npos)
    return std::nullopt;
  return std::string(repo);
}

RelayPath check_relay_path(std::string_view path) {
  if (path.find('\\') != std::string_view::npos)
    return RelayPath::kInvalid;
  // Each raw segment is decoded once, as a server would; an encoded "/"
  // then splits it further, and every piece must be a plain name.
  std::vector<std::string> pieces;
  // The lambdas can only set a flag, since a return inside them would not leave this function.
  bool invalid = false;
  for_each_segment(path, '/', [&](std::string_view raw) {
    std::string decoded = percent_decoded(raw);
    if (decoded.find('\\') != std::string::npos)
      invalid = true;
    for_each_segment(decoded, '/', [&](std::string_view piece) {
      if (piece == "." || piece == "..")
        invalid = true;
      // Empty pieces are left out so that doubled slashes cannot shift the first two names:
      // "//api/%61uth/x" gives "api", "auth" and "x" and is forbidden.
      if (!piece.empty())
        pieces.emplace_back(piece);
    });
  });
  // Tested before the sign-in names, so a path with both problems reports kInvalid.
  if (invalid)
    return RelayPath::kInvalid;
  // Both names without regard to case: a server that routes "/API/Auth/"
  // as "/api/auth/" must never see a relayed sign-in either.
  if (pieces.size() >= 2 && iequals(pieces[0], "api") && iequals(pieces[1], "auth"))
    return RelayPath::kForbidden;
  return RelayPath::kAllowed;
}

HeaderList forwarded_request_headers(const HeaderList& headers) {
  static constexpr std::array<std::string_view, 14> kDropped = {"host",
                                                                "x-local-token",
                                                                "authorization",
                                                                "x-quarvane-account",
                                                                "connection",
                                                                "keep-alive",
                                                                "proxy-connection",
                                                                "proxy-authorization",
                                                                "te",
                                                                "trailer",
                                                                "transfer-encoding",
                                                                "upgrade",
                                                                "content-length",
                                                                "expect"};
  return without(headers, kDropped);
}

HeaderList passed_reply_headers(const HeaderList& headers) {
  // Names such as "host" and "authorization", dropped from requests, are not listed here and pass
  // unless the reply's Connection names them.
  static constexpr std::array<std::string_view, 11> kDropped = {"connection",
                                                                "keep-alive",
                                                                "proxy-authenticate",
                                                                "proxy-authorization",
                                                                "proxy-connection",
                                                                "te",
                                                                "trailer",
                                                                "trailers",
                                                                "transfer-encoding",
                                                                "upgrade",
                                                                "content-length"};
  return without(headers, kDropped);
}

}  // namespace quarvane::desktop
