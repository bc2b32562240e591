/*
 * Keeps chunks in memory under the SHA-256 of their uncompressed bytes, with a cache of compressed
 * frames beside them and, if a folder is given, a copy on disk. accept checks the hash, size and
 * digest before it stores anything, and the constructor reloads the folder under the same digest
 * rule. get and frame hand out shared bytes, frame compressing on first demand. Readers share mu_
 * and insertions take it exclusively, while hashing, compression and disk writes run outside it.
 */
#include "chunk_store.h"

#include <mutex>
#include <span>
#include <system_error>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "repo_path.h"
#include "storage/compression.h"

namespace quarvane::test_server {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

ChunkStore::ChunkStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  // An empty folder path means memory only: nothing is loaded here and persist writes nothing.
  if (folder_.empty())
    return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // The error_code overloads do not throw: an unreadable folder or a failed step ends the loop,
  // and the chunks loaded so far are kept.
  for (auto it = std::filesystem::directory_iterator(folder_, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Also passes over a ".tmp" file left by an interrupted persist.
    if (!is_chunk_hash(name))
      continue;
    auto bytes = common::read_file(it->path());
    // The file name is only a claim; a truncated or altered file no longer hashes to its name and
    // is left out.
    if (bytes && common::sha256_hex(*bytes) == name) {
      chunks_.emplace(
          name, std::make_shared<const std::vector<std::uint8_t>>(bytes->begin(), bytes->end()));
    }
  }
}

bool ChunkStore::contains(std::string_view hash) const {
  std::shared_lock lock(mu_);
  return chunks_.find(std::string(hash)) != chunks_.end();
}

ChunkBytes ChunkStore::get(std::string_view hash) const {
  std::shared_lock lock(mu_);
  auto it = chunks_.find(std::string(hash));
  return it == chunks_.end() ? nullptr : it->second;
}

ChunkBytes ChunkStore::frame(std::string_view hash) {
  std::string key(hash);
  ChunkBytes plain;
  {
    std::shared_lock lock(mu_);
    if (auto it = frames_.find(key); it != frames_.end())
      return it->second;
    auto it = chunks_.find(key);
    if (it == chunks_.end())
      return nullptr;
    // This reference keeps the bytes alive once the lock is released, so the compression below
    // holds up no other caller.
    plain = it->second;
  }
  auto packed = storage::compress(*plain, 3);
  if (!packed)
    return nullptr;
  auto frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*packed));
  std::unique_lock lock(mu_);
  // Two threads may have compressed the same chunk at once; emplace keeps the first frame and both
  // return that one.
  return frames_.emplace(key, frame).first->second;
}

std::size_t ChunkStore::count() const {
  std::shared_lock lock(mu_);
  return chunks_.size();
}

ApiResult<bool> ChunkStore::accept(std::string_view hash, std::string_view body, bool compressed,
                                   std::optional<std::uint64_t> declared_size) {
  if (!is_chunk_hash(hash)) {
    return std::unexpected(ApiFailure::bad_request(
        "Invalid chunk hash: expected 64 lowercase hexadecimal characters", "INVALID_HASH"));
  }
  // Checked before any decompression, because the declared size becomes the output bound below.
  if (declared_size && *declared_size > kMaxChunkSize) {
    return std::unexpected(ApiFailure::bad_request("Chunk too large", "CHUNK_TOO_LARGE"));
  }
  std::vector<std::uint8_t> plain;
  if (compressed) {
    auto decoded =
        storage::decompress_bounded(as_bytes(body), declared_size.value_or(kMaxChunkSize));
    if (!decoded) {
      return std::unexpected(ApiFailure::bad_request(
          "Invalid compressed chunk: " + decoded.error().message(), "INVALID_CHUNK"));
    }
    plain = std::move(*decoded);
  } else {
    auto bytes = as_bytes(body);
    plain.assign(bytes.begin(), bytes.end());
  }
  // The bound above only limits the output, so a chunk declared as 100 bytes that unpacks to 80 is
  // caught here.
  if (declared_size && plain.size() != *declared_size) {
    return std::unexpected(ApiFailure::bad_request(
        "Chunk size mismatch: X-Chunk-Size is " + std::to_string(*declared_size) +
            " but the chunk holds " + std::to_string(plain.size()) + " bytes",
        "SIZE_MISMATCH"));
  }
  // The digest covers the plain bytes, so a chunk has the same key whether it was sent compressed
  // or not.
  if (common::sha256_hex(plain) != hash) {
    return std::unexpected(ApiFailure::bad_request(
        "Chunk hash mismatch: content does not match " + std::string(hash), "HASH_MISMATCH"));
  }
  std::string key(hash);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(plain));
  ChunkBytes frame;
  // The body is only a view, so the frame is copied; kept, it spares frame from compressing this
  // chunk again.
  if (compressed) {
    auto packed = as_bytes(body);
    frame = std::make_shared<const std::vector<std::uint8_t>>(packed.begin(), packed.end());
  }
  {
    std::unique_lock lock(mu_);
    // False means the chunk was already held: the first copy stays, the new frame is dropped and
    // nothing is written to disk.
    if (!chunks_.emplace(key, bytes).second)
      return false;
    if (frame)
      frames_.emplace(key, std::move(frame));
  }
  // Runs after the lock is released, so a slow disk does not block readers, who can already see
  // the chunk.
  persist(key, *bytes);
  return true;
}

void ChunkStore::persist(const std::string& hash, const std::vector<std::uint8_t>& bytes) const {
  if (folder_.empty())
    return;
  // A failed write only costs the chunk after a restart; the upload itself
  // was sound, so it is not refused for it.
  (void)common::replace_file_atomic(folder_ / hash, bytes, hash + ".tmp");
}

}  // namespace quarvane::test_server
