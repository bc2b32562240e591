/*
 * Checks path and chunk-name text alone, without consulting a file system or any store.
 */
#include "repositories/repo_path.h"

namespace quarvane::test_server {

bool is_valid_repo_path(std::string_view path) {
  if (path.empty() || path.size() > 4096)
    return false;
  if (path.front() == '/')
    return false;
  if (path.size() >= 2 && path[1] == ':')
    return false;  // "C:..." names a drive
  for (char c : path) {
    if (c == '\0' || c == '\\')
      return false;
  }
  std::size_t start = 0;
  // `<=` gives a trailing slash one more pass: for "a/", start reaches 2, equal to the size, and
  // the empty last component is refused. For "a", start becomes 2, past size 1, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = end + 1;
  }
  return true;
}

bool is_chunk_hash(std::string_view text) {
  if (text.size() != 64)
    return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    if (!digit && !lower)
      return false;
  }
  return true;
}

}  // namespace quarvane::test_server
