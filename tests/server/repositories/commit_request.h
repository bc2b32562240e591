// The commit request both clients send, read and checked for shape before
// the store sees it: the chunks of each file it names, and the paths.
#ifndef QUARVANE_TESTS_SERVER_REPOSITORIES_COMMIT_REQUEST_H_
#define QUARVANE_TESTS_SERVER_REPOSITORIES_COMMIT_REQUEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_failure.h"

namespace quarvane::test_server {

struct ChunkRef {
  std::string hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A commit request after its body has been checked for shape.
struct CommitRequest {
  std::string commit_hash;  // empty: the server names the commit
  std::string message;
  struct File {
    std::string path;
    bool is_delete = false;
    std::vector<ChunkRef> chunks;
  };
  std::vector<File> files;
};

// Reads the commit body both clients send: `commit_hash` (text or null),
// `message` (text) and `files`, each with `path`, `action` ("upload" or
// "add" for new content, "delete") and `chunks` ({hash, offset, size,
// compressed_size}). 400 on any other shape or an unsafe path.
ApiResult<CommitRequest> parse_commit_request(const nlohmann::json& body);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_REPOSITORIES_COMMIT_REQUEST_H_
