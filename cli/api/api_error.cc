/*
 * Turns a failed reply or a failed transfer into one CliError and builds the wording for it.
 * map_api_error chooses by status, takes its message from decode_api_error when the body parses,
 * and otherwise joins http_status_text with the body. It does not pass the body through
 * utf8_lossy, so a caller that needs valid UTF-8 in the message must convert the body first.
 * format_error_chain covers failures that carry causes instead of a status. The functions share
 * only constant data.
 */
#include "cli/api/api_error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "json/json.h"
#include "json/record.h"

namespace quarvane::cli {

namespace {

// The body of a failed reply as the command line reads it.
struct ApiError {
  std::string error;
};
QUARVANE_JSON_RECORD(ApiError, QUARVANE_JSON_FIELD(error));

struct ReasonPhrase {
  std::uint16_t status;
  const char* text;
};

// The reason phrases the HTTP standards register, sorted by status.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Binary search, so the table must stay sorted by status with no status listed twice.
std::string http_status_text(std::uint16_t status) {
  const auto* end = std::end(kReasonPhrases);
  const auto* it =
      std::lower_bound(std::begin(kReasonPhrases), end, status,
                       [](const ReasonPhrase& p, std::uint16_t s) { return p.status < s; });
  // lower_bound gives the first entry not below the status, which may be a neighbour: 306 lands on
  // 307 and fails the equality test, while 599 reaches the end, which must be ruled out before it
  // is read.
  const char* phrase = it != end && it->status == status ? it->text : "<unknown status code>";
  return std::to_string(status) + " " + phrase;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte can grow into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (RFC 3629 table).
    std::size_t length = 0;
    // The narrowed bounds below shut out overlong forms (after E0 and F0), surrogates (after ED)
    // and values above U+10FFFF (after F4).
    unsigned char low = 0x80, high = 0xBF;
    // A lead that matches no branch (80 to C1, F5 to FF) keeps length 0 and is replaced on its
    // own.
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead == 0xE0)
      length = 3, low = 0xA0;
    else if (lead == 0xED)
      length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
      length = 3;
    else if (lead == 0xF0)
      length = 4, low = 0x90;
    else if (lead == 0xF4)
      length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
      length = 4;
    // The longest valid prefix of a broken sequence becomes one U+FFFD.
    std::size_t taken = 1;
    // For ED A0 80, A0 exceeds the 9F bound, so taken stays 1; A0 and 80 are then read as leads
    // and fail too, giving three U+FFFD. A cut-off E2 82 is taken whole and gives one.
    while (length != 0 && taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool ok = taken == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
      if (!ok)
        break;
      ++taken;
    }
    if (length != 0 && taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    // taken is at least 1, so the loop always advances. The byte that broke a sequence is not
    // counted and is read again as a lead.
    i += taken;
  }
  return out;
}

std::optional<std::string> decode_api_error(std::string_view body) {
  auto decoded = json::decode_json<ApiError>(body);
  if (!decoded)
    return std::nullopt;
  return std::move(decoded->error);
}

CliError map_api_error(std::uint16_t status, std::string_view body) {
  // 401 and 429 return before the body is looked at, so the server's own text is dropped for them.
  if (status == 401)
    return CliError::not_authenticated();
  if (status == 429)
    return CliError::server(std::string(kTooManyRequestsText));
  std::string message;
  if (auto error = decode_api_error(body)) {
    message = std::move(*error);
  } else if (body.empty()) {
    message = "HTTP " + http_status_text(status);
  } else {
    // A body of blanks is not empty and is kept as it came, after the colon.
    message = "HTTP " + http_status_text(status) + ": " + std::string(body);
  }
  // The prefix goes on last, so it covers a decoded text and a built one alike.
  if (status == 403)
    return CliError::server("Permission denied: " + message);
  return CliError::server(std::move(message));
}

CliError format_error_chain(HttpFailure failure) {
  std::string text = std::move(failure.text);
  for (const auto& cause : failure.causes)
    text += ": " + cause;
  return CliError::http(std::move(text));
}

}  // namespace quarvane::cli
