// The bodies the request path reads: the server's error body `ApiError`
// (only `error` is ever shown; `code` is read and dropped) and, from the
// JSON library, the envelope `ApiDataResponse<T>` of successful replies.
#ifndef QUARVANE_DESKTOP_API_API_REPLY_H_
#define QUARVANE_DESKTOP_API_API_REPLY_H_

#include <optional>
#include <string>

#include "json/json.h"

namespace quarvane::desktop {

using json::ApiDataResponse;

struct ApiError {
  std::string error;
  std::optional<std::string> code;

  bool operator==(const ApiError&) const = default;
};
QUARVANE_JSON_RECORD(ApiError, QUARVANE_JSON_FIELD(error), QUARVANE_JSON_FIELD(code));

// Reads a whole text as one T: one value, only white space after it.
template <class T>
json::JsonResult<T> decode_json_text(std::string_view text) {
  return json::decode_json<T>(text);
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_API_API_REPLY_H_
