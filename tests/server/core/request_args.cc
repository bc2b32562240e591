/*
 * Turns the body and query of a request into typed values, reporting bad input as an ApiFailure in
 * the result. A route parses with json_body first and may pass the outcome to paths_of, which
 * relies on string_list for the items.
 */
#include "core/request_args.h"

#include <charconv>

namespace quarvane::test_server {

using nlohmann::json;

ApiResult<json> json_body(const httplib::Request& req) {
  json value = json::parse(req.body, nullptr, false);
  // With exceptions turned off, a failed parse yields a discarded value, and an empty body ends
  // here too.
  if (value.is_discarded()) {
    return std::unexpected(ApiFailure::bad_request("Invalid JSON body", "INVALID_JSON"));
  }
  return value;
}

std::optional<std::string> text_param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name))
    return std::nullopt;
  return req.get_param_value(name);
}

ApiResult<std::optional<std::int64_t>> int_param(const httplib::Request& req, const char* name) {
  if (!req.has_param(name))
    return std::optional<std::int64_t>();
  std::string text = req.get_param_value(name);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so 12x reads as 12 with end short of
  // the text and is refused. A value too large for 64 bits sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(
        ApiFailure::bad_request(std::string("Invalid ") + name + ": " + text, "INVALID_QUERY"));
  }
  return std::optional<std::int64_t>(value);
}

ApiResult<std::vector<std::string>> string_list(const json& value, const char* what) {
  if (!value.is_array()) {
    return std::unexpected(ApiFailure::bad_request(std::string(what) + " must be a list of text"));
  }
  std::vector<std::string> items;
  for (const json& item : value) {
    if (!item.is_string()) {
      return std::unexpected(
          ApiFailure::bad_request(std::string(what) + " must be a list of text"));
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

ApiResult<std::vector<std::string>> paths_of(const json& body) {
  // The key is checked first because operator[] on a const object requires it to exist.
  if (!body.is_object() || !body.contains("paths")) {
    return std::unexpected(ApiFailure::bad_request("Body must be an object with paths"));
  }
  return string_list(body["paths"], "paths");
}

}  // namespace quarvane::test_server
