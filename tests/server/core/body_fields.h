// Reading the members of a JSON request body, each refused with the 400 a
// client reads when it has the wrong type. A member that is absent or null
// gives no value.
#ifndef QUARVANE_TESTS_SERVER_CORE_BODY_FIELDS_H_
#define QUARVANE_TESTS_SERVER_CORE_BODY_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

// 400 unless `body` is an object.
ApiResult<const nlohmann::json*> body_object(const nlohmann::json& body);

ApiResult<std::optional<std::string>> text_field(const nlohmann::json& body, const char* key);
ApiResult<std::optional<std::int64_t>> int_field(const nlohmann::json& body, const char* key);
ApiResult<std::optional<bool>> bool_field(const nlohmann::json& body, const char* key);
ApiResult<std::optional<std::vector<std::string>>> text_list_field(const nlohmann::json& body,
                                                                   const char* key);
ApiResult<std::optional<std::vector<std::int64_t>>> int_list_field(const nlohmann::json& body,
                                                                   const char* key);
// A field that must be present (and not null).
template <class T>
ApiResult<T> required(ApiResult<std::optional<T>> field, const char* key) {
  if (!field)
    return std::unexpected(field.error());
  if (!*field)
    return std::unexpected(ApiFailure::bad_request(std::string(key) + " is required"));
  return std::move(**field);
}

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_BODY_FIELDS_H_
