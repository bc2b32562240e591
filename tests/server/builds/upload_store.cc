/*
 * Moves each upload from partial_, where its bytes grow, to done_, where they are immutable and
 * shared with readers. status, chunk and finalize look in done_ first, so a step repeated after
 * completion reports the finished file instead of starting over. The mutex is held for the whole
 * of each step, hashing included, so requests for one hash cannot interleave.
 */
#include "builds/upload_store.h"

#include "common/sha256.h"

namespace quarvane::test_server {

using nlohmann::json;

json UploadStore::status(const std::string& hash) const {
  std::lock_guard lock(mu_);
  if (auto it = done_.find(hash); it != done_.end())
    return {{"complete", true}, {"received", it->second->size()}};
  auto it = partial_.find(hash);
  return {{"complete", false}, {"received", it == partial_.end() ? 0 : it->second.size()}};
}

ApiResult<json> UploadStore::chunk(const std::string& hash, std::uint64_t offset,
                                   std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  // A late chunk for a finished hash is ignored whatever its offset, and the stored content stays
  // as it is.
  if (auto it = done_.find(hash); it != done_.end())
    return json{{"complete", true}, {"received", it->second->size()}};
  // Creates an empty entry for a new hash, so its first chunk must have offset 0. Once 4096 bytes
  // are held, only offset 4096 is accepted; a chunk sent twice gets the conflict.
  std::string& held = partial_[hash];
  if (offset != held.size()) {
    return std::unexpected(ApiFailure::conflict(
        "Offset " + std::to_string(offset) + " does not match " + std::to_string(held.size()),
        "OFFSET_MISMATCH"));
  }
  held.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return json{{"complete", false}, {"received", held.size()}};
}

ApiResult<json> UploadStore::finalize(const std::string& hash) {
  std::lock_guard lock(mu_);
  if (auto it = done_.find(hash); it != done_.end())
    return json{{"hash", hash}, {"size", it->second->size()}, {"deduped", true}};
  auto it = partial_.find(hash);
  // The bytes leave partial_ before the digest is checked, so after a mismatch the upload restarts
  // at offset 0. With no chunks sent, the content counts as empty, which lets a zero-byte file be
  // finalized directly.
  std::string held = it == partial_.end() ? std::string() : std::move(it->second);
  if (it != partial_.end())
    partial_.erase(it);
  if (common::sha256_hex(std::string_view(held)) != hash)
    return std::unexpected(ApiFailure::bad_request("Hash mismatch", "HASH_MISMATCH"));
  // Read before the move below, which leaves held without its content.
  std::uint64_t size = held.size();
  done_[hash] = std::make_shared<const std::string>(std::move(held));
  return json{{"hash", hash}, {"size", size}, {"deduped", false}};
}

std::shared_ptr<const std::string> UploadStore::blob(const std::string& hash) const {
  std::lock_guard lock(mu_);
  auto it = done_.find(hash);
  return it == done_.end() ? nullptr : it->second;
}

void UploadStore::plant(const std::string& hash, std::string bytes) {
  std::lock_guard lock(mu_);
  // Replaces any earlier content of this hash; readers already holding the old blob keep it.
  done_[hash] = std::make_shared<const std::string>(std::move(bytes));
}

ApiResult<std::string> upload_hash(const std::string& text) {
  // Only one spelling is accepted because the hash is a map key and is compared as text with the
  // computed digest.
  bool ok = text.size() == 64;
  for (char c : text)
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok)
    return std::unexpected(ApiFailure::bad_request("Invalid hash"));
  return text;
}

}  // namespace quarvane::test_server
