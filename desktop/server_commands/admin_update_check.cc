/*
 * Compares the version a server reports about itself with the one in the published release
 * manifest and answers whether an update is available. The command's coroutine gets the session's
 * API client, then hands the blocking work to run_check, which asks the server first and fetches
 * the manifest only once that reply has been decoded. A failure on the server's side fails the
 * command, while a manifest that cannot be had leaves one warning and an answer with check_failed
 * set. The manifest's bytes are turned into UTF-8 by their charset and stripped of byte-order
 * marks before they are parsed as JSON. Both versions are kept as received for the answer and
 * parsed into numbers and a pre-release just for the comparison.
 */
#include "desktop/server_commands/admin_update_check.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/log.h"
#include "desktop/api/api_client.h"
#include "desktop/api/api_error_map.h"
#include "desktop/api/api_reply.h"
#include "desktop/core/command_context.h"
#include "desktop/net/http_clients.h"
#include "desktop/server_commands/log_targets.h"
#include "json/json.h"

namespace quarvane::desktop {
namespace {

// What the check reads of the server's self-description.
struct ServerIdentity {
  // This is not optional: a reply without a version does not decode, and the whole command fails
  // with a network error.
  std::string version;
  std::optional<std::string> update_status;
};
QUARVANE_JSON_RECORD_NAMED(ServerIdentity, "Info", QUARVANE_JSON_FIELD(version),
                           QUARVANE_JSON_FIELD(update_status));

// What the check reads of the published release manifest.
struct ReleaseManifest {
  // This is required as text: a manifest without it, or with a number such as 2, fails to parse
  // and sets check_failed.
  std::string version;
};
QUARVANE_JSON_RECORD_NAMED(ReleaseManifest, "Manifest", QUARVANE_JSON_FIELD(version));

// The answer.
struct ServerUpdateCheck {
  std::string current;
  // This repeats `current` when the manifest could not be had, so it means a published version
  // only while check_failed is false.
  std::string latest;
  bool update_available = false;
  std::optional<std::string> status;
  bool check_failed = false;
};
QUARVANE_JSON_RECORD(ServerUpdateCheck, QUARVANE_JSON_FIELD(current), QUARVANE_JSON_FIELD(latest),
                     QUARVANE_JSON_FIELD(update_available), QUARVANE_JSON_FIELD(status),
                     QUARVANE_JSON_FIELD(check_failed));

// ---- versions ----

bool is_blank(char c) {
  // The blanks are spelled out so that the result depends neither on the locale nor on the sign of
  // a char, as std::isspace would.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Decimal digits as a number; 0 when empty or beyond 64 bits.
std::uint64_t number_of(std::string_view digits) {
  std::uint64_t value = 0;
  // An empty range gives invalid_argument and 18446744073709551616 gives result_out_of_range; both
  // end up as 0.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return 0;
  return value;
}

// The pre-release that starts `text`: up to a "+" (build metadata).
std::string pre_release_of(std::string_view text) {
  // Without a "+", find returns npos and substr takes the whole rest. "rc.1+build" gives "rc.1".
  return std::string(trimmed(text.substr(0, text.find('+'))));
}

// The pieces are views into `text`, which must outlive them. There is at least one piece, and
// empty ones are kept: "" gives one empty piece and "a..b" gives three.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos)
      return out;
    text.remove_prefix(dot + 1);
  }
}

bool is_numeric(std::string_view id) {
  // An empty identifier does not count as a number, so it is compared as text.
  return !id.empty() && std::ranges::all_of(id, is_digit);
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a);
  const bool nb = is_numeric(b);
  if (na && nb) {
    // Numerically, at any length: without leading zeros, the longer is larger.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    // For "0" or "00" find_first_not_of returns npos, which min turns into the full length. Both
    // become empty and compare equal.
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
      return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A number ranks below text, so "alpha.1" comes before "alpha.beta".
  if (na != nb)
    return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
  // An empty pre-release means a release, which ranks above any pre-release of the same numbers.
  // This has to be settled before splitting: identifiers("") gives one empty piece, which would
  // sort below "rc".
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty())
      return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::vector<std::string_view> ia = identifiers(a);
  std::vector<std::string_view> ib = identifiers(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (auto order = compare_identifiers(ia[i], ib[i]); order != 0)
      return order;
  }
  // With all shared identifiers equal, the one with more of them is larger: "alpha" has one and
  // "alpha.1" two, so "alpha" comes first.
  return ia.size() <=> ib.size();
}

// ---- the manifest's text ----

void append_utf8(std::string& out, char32_t c) {
  // The caller must not pass a surrogate, since it would be encoded as three bytes that are not
  // valid UTF-8. from_utf16 replaces lone ones before it calls this.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For example 0xE9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits are 0x29, giving 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Only ASCII letters change, so the bytes of a multi-byte character pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The charset parameter of a Content-Type, lower-cased; empty when none.
std::string charset_of(const std::string* content_type) {
  if (content_type == nullptr)
    return {};
  std::string type = lower(*content_type);
  std::size_t at = type.find("charset=");
  if (at == std::string::npos)
    return {};
  // The value is a view into the local `type`, so it is copied into a string on return. The 8 is
  // the length of "charset=".
  std::string_view value = std::string_view(type).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trimmed(value);
  // The length check keeps a single quote character from counting as both the opening and the
  // closing one, which would make size() - 2 wrap around.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // This reads the two bytes at i and i + 1, so the caller must have checked that both exist.
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
  auto unit = [&](std::size_t i) -> char32_t {
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return static_cast<char32_t>((hi << 8) | lo);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate needs the two bytes after its own as well, hence i + 3. When the text ends
    // before them, it is handled as a lone one below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t next = unit(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // For example D83D DE00: 0x3D << 10 is 0xF400 and the low half adds 0x200, so the sum is
        // 0x1F600.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        // This skips the second unit of the pair; the loop's own step skips the first.
        i += 2;
        continue;
      }
    }
    // Only the lone surrogate is replaced. The unit after it is read on its own in the next round.
    append_utf8(out, (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : c);
  }
  // An odd last byte is half a unit and becomes one replacement character.
  if (i < bytes.size())
    append_utf8(out, U'\uFFFD');
  return out;
}

// The body as UTF-8 text, read by the charset the reply names; an unknown
// or absent one is UTF-8. What does not decode becomes U+FFFD.
std::string decoded_text(const HttpResponse& response) {
  const std::string charset = charset_of(response.header("content-type"));
  // Each byte is its own code point in Latin-1, and ASCII is a part of it. The cast to unsigned
  // char matters: a negative char would turn into a huge code point.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
      charset == "ascii") {
    std::string out;
    for (char c : response.body)
      append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  if (charset == "utf-16be")
    return from_utf16(response.body, true);
  // Plain "utf-16" is read as little-endian whatever its mark says. A leading FF FE decodes to
  // U+FEFF and is removed later as a UTF-8 byte-order mark.
  if (charset == "utf-16le" || charset == "utf-16")
    return from_utf16(response.body, false);
  return utf8_lossy(response.body);
}

std::string_view without_byte_order_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  // A loop, because a text may start with more than one mark.
  while (text.starts_with(kMark))
    text.remove_prefix(kMark.size());
  return text;
}

// The manifest's version, or nothing (and the one warning) when it cannot
// be had.
std::optional<std::string> published_version(const ServerManifestSource& source) {
  // Held to https, redirects included: a manifest read over plain http could
  // be anyone's. A client that cannot be built is not replaced by the
  // library's default one, which has no such rule.
  HttpClientSettings settings = source.client_settings.value_or(public_client_settings());
  // This is set after the source's own settings are copied, so those cannot switch it off.
  settings.https_only = true;
  if (source.ca_file)
    settings.ca_file = source.ca_file;
  std::expected<HttpClient, std::string> client = HttpClient::build(std::move(settings));
  if (!client) {
    log::warn(kAdminLogTarget, "server-update check: manifest fetch failed: " + client.error());
    return std::nullopt;
  }
  HttpRequest request;
  request.url = source.url;
  std::expected<HttpResponse, HttpError> response = client->send(request);
  if (!response) {
    log::warn(kAdminLogTarget,
              "server-update check: manifest fetch failed: " + response.error().text);
    return std::nullopt;
  }
  // A redirect that was not followed (to plain http, or one too many) is a
  // refused fetch, not the host's answer.
  if (response->status >= 300 && response->status <= 399 && response->body_error) {
    log::warn(kAdminLogTarget,
              "server-update check: manifest fetch failed: " + response->body_error->text);
    return std::nullopt;
  }
  if (response->body_error) {
    log::warn(kAdminLogTarget,
              "server-update check: manifest read failed: " + response->body_error->text);
    return std::nullopt;
  }
  // The status is not looked at: a 404 page fails here as a parse error, while a 500 that carries
  // a manifest counts. The decoded text is a temporary that lives until the end of this statement,
  // long enough for the view passed to the decoder.
  json::JsonResult<ReleaseManifest> manifest =
      decode_json_text<ReleaseManifest>(without_byte_order_marks(decoded_text(*response)));
  if (!manifest) {
    log::warn(kAdminLogTarget,
              "server-update check: manifest parse failed: " + manifest.error().text());
    return std::nullopt;
  }
  return std::move(manifest->version);
}

CommandResult<ServerUpdateCheck> run_check(const ApiClient& api,
                                           const ServerManifestSource& source) {
  // No token: the self-description is public, and the token stays with
  // requests that need it.
  HttpRequest request;
  request.url = api.base_url() + "/api/server-info";
  std::expected<HttpResponse, HttpError> response = api.http().send(request);
  if (!response)
    return std::unexpected(CommandError::network_error(response.error().text));
  if (response->body_error)
    return std::unexpected(CommandError::network_error(response->body_error->text));
  // The status is not checked here either; any reply that decodes is taken as the server's
  // description.
  json::JsonResult<ServerIdentity> identity = decode_json_text<ServerIdentity>(response->body);
  if (!identity)
    return std::unexpected(CommandError::network_error("error decoding response body"));

  ServerUpdateCheck check;
  check.current = identity->version;
  check.status = std::move(identity->update_status);
  std::optional<std::string> latest = published_version(source);
  check.check_failed = !latest;
  // Falling back to the current version makes both sides of the comparison below equal, so a
  // failed fetch never reports an update. An empty version in the manifest is no failure: it
  // parses as 0.0.0.
  check.latest = latest ? std::move(*latest) : check.current;
  check.update_available =
      compare_versions(parse_version(check.latest), parse_version(check.current)) > 0;
  return check;
}

asio::awaitable<CommandResult<ServerUpdateCheck>> check_server_update(
    std::shared_ptr<const ServerManifestSource> source, CommandContext ctx) {
  CommandResult<ApiClient> api = co_await ctx.client();
  if (!api)
    co_return std::unexpected(std::move(api.error()));
  // The requests block, so they run off the coroutine's thread. The lambda may hold references
  // because `api` and `source` live in the coroutine's frame, which stays in place until the
  // awaited call is done.
  co_return co_await ctx.run_blocking([&] { return run_check(*api, *source); });
}

}  // namespace

std::strong_ordering compare_versions(const ServerVersion& a, const ServerVersion& b) {
  // The numbers decide in order of weight, so 1.10.0 is above 1.9.9. The pre-release counts only
  // when all three are equal.
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  return compare_pre_releases(a.pre_release, b.pre_release);
}

ServerVersion parse_version(std::string_view text) {
  ServerVersion version;
  // The loop below writes its three parts through these pointers. Parts it never reaches keep
  // their 0, so "2.0" gives 2, 0, 0.
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i]))
      ++i;
  };
  skip_blanks();
  if (i < text.size() && (text[i] == 'v' || text[i] == 'V'))
    ++i;
  for (int p = 0; p < 3; ++p) {
    skip_blanks();
    if (i < text.size() && text[i] == '+')
      ++i;
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i]))
      ++i;
    *parts[p] = number_of(text.substr(start, i - start));
    skip_blanks();
    if (p < 2) {
      // Whatever else the part holds is not a number of it.
      while (i < text.size() && text[i] != '.' && text[i] != '-')
        ++i;
      // The text ended within the first or second part.
      if (i == text.size())
        return version;
      // A "-" ends the numbers early: "2-beta" gives 2, 0, 0 with the pre-release "beta".
      if (text[i] == '-') {
        version.pre_release = pre_release_of(text.substr(i + 1));
        return version;
      }
      ++i;
      continue;
    }
    if (i == text.size() || text[i] == '+' || text[i] == '.')
      return version;  // build metadata and parts after the third are ignored
    // The hyphen is not part of the pre-release, but a letter is: "1.2.3-beta.4" gives "beta.4"
    // and "1.2.3rc1" gives "rc1".
    version.pre_release = pre_release_of(text.substr(text[i] == '-' ? i + 1 : i));
  }
  return version;
}

void register_server_update_check(CommandTable& table, ServerManifestSource source) {
  // The handler and every running check share this one immutable source. Each coroutine gets its
  // own shared_ptr, so the source lasts as long as a check that uses it.
  auto shared = std::make_shared<const ServerManifestSource>(std::move(source));
  table.add("check_server_update",
            [shared](CommandContext ctx) { return check_server_update(shared, std::move(ctx)); });
}

}  // namespace quarvane::desktop
