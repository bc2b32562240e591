// ContentDigest: the SHA-256 of a file's whole content, as the API reports it
// (`content_hash` in listings, `server_hash` in status replies). A one-chunk
// file's is its chunk's name, known at once; a longer file's is worked out
// from its stored chunks the first time a reply needs it and kept from then
// on, so a check-in that nobody asks about costs no second pass over its
// bytes (the upload already hashed each chunk). Safe to share between threads.
#ifndef QUARVANE_TESTS_SERVER_FILES_CONTENT_DIGEST_H_
#define QUARVANE_TESTS_SERVER_FILES_CONTENT_DIGEST_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/chunk_store.h"

namespace quarvane::test_server {

class ContentDigest {
 public:
  // A digest already worked out (64 lowercase hex digits).
  static std::shared_ptr<ContentDigest> known(std::string hex);
  // The digest of the chunks named, in file order.
  static std::shared_ptr<ContentDigest> of_chunks(std::vector<std::string> chunk_hashes);

  // The digest when it has been worked out.
  std::optional<std::string> value() const;
  // Works the digest out from `chunks` on the first call; every later call,
  // on any thread, answers the same text. A chunk the store lacks (its folder
  // lost files between runs) gives an empty text.
  const std::string& resolve(const ChunkStore& chunks);

 private:
  explicit ContentDigest(std::vector<std::string> chunk_hashes)
      : chunk_hashes_(std::move(chunk_hashes)) {}

  std::vector<std::string> chunk_hashes_;
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::string hex_;
};

// Works out every digest given, several side by side: a listing may be the
// first to ask about many large files.
void resolve_all(std::span<const std::shared_ptr<ContentDigest>> digests, const ChunkStore& chunks);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_FILES_CONTENT_DIGEST_H_
