// The one check every repository-relative path from a client passes before
// the server keeps it: 1 to 4,096 bytes, "/" separators, no NUL, no
// backslash, no leading "/" or drive letter, and no empty, "." or ".."
// component, so nothing a client sends can name a place outside the
// repository when it is later written into a workspace or the data folder.
#ifndef QUARVANE_TESTS_SERVER_REPOSITORIES_REPO_PATH_H_
#define QUARVANE_TESTS_SERVER_REPOSITORIES_REPO_PATH_H_

#include <string_view>

namespace quarvane::test_server {

bool is_valid_repo_path(std::string_view path);

// 64 lowercase hexadecimal digits: the name of a chunk.
bool is_chunk_hash(std::string_view text);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_REPOSITORIES_REPO_PATH_H_
