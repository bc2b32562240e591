// What routes read from a request: its JSON body, integer query values and
// lists of text, each refused with the 400 a client reads.
#ifndef QUARVANE_TESTS_SERVER_CORE_REQUEST_ARGS_H_
#define QUARVANE_TESTS_SERVER_CORE_REQUEST_ARGS_H_

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

// The request body as JSON, or 400 "Invalid JSON body".
ApiResult<nlohmann::json> json_body(const httplib::Request& req);

// A query value that must be a decimal integer when present.
ApiResult<std::optional<std::int64_t>> int_param(const httplib::Request& req, const char* name);

// The query parameter `name` as given, or none when absent.
std::optional<std::string> text_param(const httplib::Request& req, const char* name);

// `value` as a list of text; `what` names it in the refusal.
ApiResult<std::vector<std::string>> string_list(const nlohmann::json& value, const char* what);

// {"paths": [...]}, as the lock, checkout and status requests send it.
ApiResult<std::vector<std::string>> paths_of(const nlohmann::json& body);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_REQUEST_ARGS_H_
