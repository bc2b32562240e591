// ApiFailure: a refused request as the server answers it, an HTTP status and
// the `error`/`code` pair of the JSON error body every client reads.
#ifndef QUARVANE_TESTS_SERVER_CORE_API_FAILURE_H_
#define QUARVANE_TESTS_SERVER_CORE_API_FAILURE_H_

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

struct ApiFailure {
  int status = 400;
  std::string error;  // the message a client shows
  std::string code;   // machine-readable, e.g. "INVALID_PATH"

  nlohmann::json body() const { return {{"error", error}, {"code", code}}; }

  static ApiFailure bad_request(std::string error, std::string code = "BAD_REQUEST") {
    return {400, std::move(error), std::move(code)};
  }
  static ApiFailure unauthorized(std::string error) {
    return {401, std::move(error), "UNAUTHORIZED"};
  }
  static ApiFailure forbidden(std::string error) { return {403, std::move(error), "FORBIDDEN"}; }
  static ApiFailure not_found(std::string error, std::string code = "NOT_FOUND") {
    return {404, std::move(error), std::move(code)};
  }
  static ApiFailure conflict(std::string error, std::string code = "CONFLICT") {
    return {409, std::move(error), std::move(code)};
  }
};

template <class T>
using ApiResult = std::expected<T, ApiFailure>;

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_API_FAILURE_H_
