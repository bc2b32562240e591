// The numeric ids in a route's path, and the repository check every
// repository-scoped family makes first.
#ifndef QUARVANE_TESTS_SERVER_CORE_ROUTE_IDS_H_
#define QUARVANE_TESTS_SERVER_CORE_ROUTE_IDS_H_

#include <charconv>
#include <cstdint>
#include <string>

#include "core/api_failure.h"
#include "repositories/repository_store.h"

namespace quarvane::test_server {

// A decimal id of a path segment; 404 `what` "not found" otherwise.
inline ApiResult<std::int64_t> path_id(const std::string& text, const char* what) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::unexpected(ApiFailure::not_found(std::string(what) + " not found"));
  return id;
}

// 404 unless the repository of that id text exists.
inline ApiResult<std::string> known_repository(const RepositoryStore& repos,
                                               const std::string& text) {
  if (!repos.has_repository(text))
    return std::unexpected(ApiFailure::not_found("Repository not found"));
  return text;
}

// The id of a known repository from its path segment; 404 otherwise.
inline ApiResult<std::int64_t> known_repository_id(const RepositoryStore& repos,
                                                   const std::string& text) {
  if (!repos.has_repository(text))
    return std::unexpected(ApiFailure::not_found("Repository not found"));
  return path_id(text, "Repository");
}

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_ROUTE_IDS_H_
