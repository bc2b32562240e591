// ApiDataResponse<T>: the envelope of the server's successful replies, shared
// by both programs. `success` is required and never consulted; `data` absent
// or null is no data, and what that means is each request's own rule. For a
// request without a result use ApiDataResponse<Unit>: its `data` must then be
// absent or null, any other value fails as "invalid type: ..., expected unit".
#ifndef QUARVANE_JSON_API_ENVELOPE_H_
#define QUARVANE_JSON_API_ENVELOPE_H_

#include <optional>

#include "json/codec.h"
#include "json/record.h"

namespace quarvane::json {

template <class T>
struct ApiDataResponse {
  bool success = false;
  std::optional<T> data;
};

template <class T>
constexpr auto quarvane_json_record(const ApiDataResponse<T>*) {
  using Self = ApiDataResponse<T>;
  return describe_record<Self>("ApiDataResponse", QUARVANE_JSON_FIELD(success),
                               QUARVANE_JSON_FIELD(data));
}

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_API_ENVELOPE_H_
