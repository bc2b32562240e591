/*
 * Builds the CommandError for a failed HTTP reply from its status and body. map_login_error
 * settles its own 401 and hands other statuses to map_api_error; both take their wording from
 * server_message, which prefers the error text in a JSON body and otherwise composes a line
 * through status_text and status_reason. utf8_lossy stands apart and is called by none of them.
 * The functions share no state, so they may be called in any order.
 */
#include "desktop/api/api_error_map.h"

#include <cstdint>
#include <cstring>

#include "desktop/api/api_reply.h"

namespace quarvane::desktop {

// The views point at string literals, so they stay valid for the whole run and a caller may keep
// them without copying.
std::string_view status_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // An empty view marks a status without a phrase, such as 306 or 599. status_text tests for
      // exactly this, so a new case must not return an empty text.
      return {};
  }
}

std::string status_text(int status) {
  std::string_view reason = status_reason(status);
  return std::to_string(status) + " " +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// At the top of the loop i stands at the start of a sequence, and the bytes from run up to i are
// checked but not yet copied. Valid input only moves i; a broken sequence flushes the run, adds
// the replacement and restarts run behind it.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  // Valid bytes are copied a run at a time, up to each broken sequence: a
  // valid text of megabytes is one copy.
  std::size_t run = 0;
  while (i < n) {
    // Eight bytes without a high bit are all ASCII and are skipped together; byte order does not
    // matter to the mask. memcpy is used because p + i may be unaligned, and the bound keeps the
    // read inside the input.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      length = 2, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4, min = 0x10000;
    }
    // Take the longest valid prefix; a broken sequence becomes one U+FFFD.
    std::size_t taken = 1;
    // A length of 0 means c cannot begin a sequence: a stray continuation byte such as 0x80, the
    // leads 0xC0 and 0xC1 that could form only overlong text, or 0xF5 and above.
    bool valid = length > 0;
    // Drops the length marker from the lead byte. For C3 A9 the mask is 0x1F, leaving 3, and the
    // next byte makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length > 0 ? c & (0x7f >> length) : 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      // The bound comes first, so a sequence cut off by the end of the input is never read past
      // it.
      if (i + k >= n || (p[i + k] & 0xc0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (p[i + k] & 0x3f);
      // Reject overlong forms, surrogates and values past U+10FFFF as soon as
      // the second byte shows them.
      if (k == 1) {
        // Refusing here leaves taken at 1, so the second byte is examined again by itself: ED A0
        // 80 yields three replacements.
        if ((c == 0xe0 && p[i + 1] < 0xa0) || (c == 0xed && p[i + 1] > 0x9f) ||
            (c == 0xf0 && p[i + 1] < 0x90) || (c == 0xf4 && p[i + 1] > 0x8f)) {
          valid = false;
          break;
        }
      }
      // Counts the bytes accepted so far. E2 82 at the end of the text reaches 2 and is replaced
      // once, not twice.
      taken = k + 1;
    }
    if (valid && code >= min) {
      i += length;
    } else {
      out.append(bytes.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      i += taken;
      run = i;
    }
  }
  // Copies what follows the last replacement, or the whole input if there was none. run may equal
  // the size, for which substr gives an empty view.
  out.append(bytes.substr(run));
  return out;
}

namespace {

std::string server_message(int status, std::string_view body) {
  std::string message;
  // A body that is valid JSON but has no error field, or has text after the object, does not
  // decode and is quoted whole below.
  if (json::JsonResult<ApiError> error = decode_json_text<ApiError>(body)) {
    message = std::move(error->error);
  } else if (body.empty()) {
    message = "HTTP " + status_text(status);
  } else {
    message = "HTTP " + status_text(status) + ": " + std::string(body);
  }
  return message;
}

}  // namespace

CommandError map_api_error(int status, std::string_view body) {
  // Composed before the switch, although the 401 and 429 branches do not use it; the branches that
  // do can move it, since each returns at once.
  std::string message = server_message(status, body);
  switch (status) {
    case 401:
      return CommandError::not_authenticated();
    case 403:
      return CommandError::permission_denied(std::move(message));
    case 429:
      return CommandError::server_error("Too many requests - please wait a moment and retry");
    default:
      return CommandError::server_error(std::move(message));
  }
}

CommandError map_login_error(int status, std::string_view body) {
  // Must be tested before delegating, because map_api_error would drop the server's text for a
  // 401.
  if (status == 401)
    return CommandError::authentication_failed(server_message(status, body));
  return map_api_error(status, body);
}

}  // namespace quarvane::desktop
