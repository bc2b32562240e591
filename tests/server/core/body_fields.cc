/*
 * Reads typed members of a JSON body with three outcomes: an empty optional when the key is absent
 * or null, the value when its type fits, and a 400 naming the key when it does not. The readers
 * share member for the lookup, which finds nothing in a body that is not an object, so body_object
 * has to run first to tell a wrong body from an empty one.
 */
#include "core/body_fields.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

ApiFailure wrong_type(const char* key, const char* expected) {
  return ApiFailure::bad_request(std::string(key) + " must be " + expected);
}

// The pointer refers into body, so it holds only while body lives unchanged.
const json* member(const json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

ApiResult<const json*> body_object(const json& body) {
  if (!body.is_object())
    return std::unexpected(ApiFailure::bad_request("Body must be an object"));
  return &body;
}

ApiResult<std::optional<std::string>> text_field(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr)
    return std::optional<std::string>();
  if (!value->is_string())
    return std::unexpected(wrong_type(key, "text"));
  return std::optional<std::string>(value->get<std::string>());
}

ApiResult<std::optional<std::int64_t>> int_field(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr)
    return std::optional<std::int64_t>();
  // The library stores a number with a fraction as a float, so 3 passes and 3.0 is refused.
  if (!value->is_number_integer())
    return std::unexpected(wrong_type(key, "an integer"));
  return std::optional<std::int64_t>(value->get<std::int64_t>());
}

ApiResult<std::optional<bool>> bool_field(const json& body, const char* key) {
  const json* value = member(body, key);
  if (value == nullptr)
    return std::optional<bool>();
  if (!value->is_boolean())
    return std::unexpected(wrong_type(key, "true or false"));
  return std::optional<bool>(value->get<bool>());
}

ApiResult<std::optional<std::vector<std::string>>> text_list_field(const json& body,
                                                                   const char* key) {
  const json* value = member(body, key);
  if (value == nullptr)
    return std::optional<std::vector<std::string>>();
  if (!value->is_array())
    return std::unexpected(wrong_type(key, "a list of text"));
  std::vector<std::string> items;
  // One wrong item refuses the whole list. An empty list passes and gives an optional that holds
  // no items, which is not the same as an absent key.
  for (const json& item : *value) {
    if (!item.is_string())
      return std::unexpected(wrong_type(key, "a list of text"));
    items.push_back(item.get<std::string>());
  }
  return std::optional(std::move(items));
}

ApiResult<std::optional<std::vector<std::int64_t>>> int_list_field(const json& body,
                                                                   const char* key) {
  const json* value = member(body, key);
  if (value == nullptr)
    return std::optional<std::vector<std::int64_t>>();
  if (!value->is_array())
    return std::unexpected(wrong_type(key, "a list of integers"));
  std::vector<std::int64_t> items;
  for (const json& item : *value) {
    // A null inside the list is refused, as in [1, null], though a null in place of the list
    // counts as absent.
    if (!item.is_number_integer())
      return std::unexpected(wrong_type(key, "a list of integers"));
    items.push_back(item.get<std::int64_t>());
  }
  return std::optional(std::move(items));
}

}  // namespace quarvane::test_server
