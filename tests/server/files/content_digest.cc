/*
 * Keeps one digest text that is set once, either at creation or by hashing the stored chunks on
 * first demand. The once flag makes simultaneous callers of resolve wait for a single computation,
 * while value only looks at an atomic flag and never waits for it. resolve_all shares several
 * digests out among threads, the calling one included.
 */
#include "files/content_digest.h"

#include <algorithm>
#include <thread>

#include "common/hex.h"
#include "common/sha256.h"

namespace quarvane::test_server {

std::shared_ptr<ContentDigest> ContentDigest::known(std::string hex) {
  std::shared_ptr<ContentDigest> digest(new ContentDigest({}));
  // Using up the once flag here makes a later resolve return this text instead of hashing.
  std::call_once(digest->once_, [&] {
    digest->hex_ = std::move(hex);
    digest->ready_.store(true, std::memory_order_release);
  });
  return digest;
}

std::shared_ptr<ContentDigest> ContentDigest::of_chunks(std::vector<std::string> chunk_hashes) {
  // A stored chunk was checked to hash to its name.
  if (chunk_hashes.size() == 1)
    return known(std::move(chunk_hashes.front()));
  return std::shared_ptr<ContentDigest>(new ContentDigest(std::move(chunk_hashes)));
}

std::optional<std::string> ContentDigest::value() const {
  // Acquire pairs with the release store, so hex_ is completely written before it is copied.
  if (!ready_.load(std::memory_order_acquire))
    return std::nullopt;
  return hex_;
}

const std::string& ContentDigest::resolve(const ChunkStore& chunks) {
  std::call_once(once_, [&] {
    common::Sha256 hasher;
    bool whole = std::all_of(chunk_hashes_.begin(), chunk_hashes_.end(), [&](const auto& hash) {
      return chunks.read(hash, [&](std::span<const std::uint8_t> piece) {
        hasher.update(piece);
        return true;
      });
    });
    hex_ = whole ? common::to_hex(hasher.finish()) : std::string();
    chunk_hashes_ = {};
    ready_.store(true, std::memory_order_release);
  });
  return hex_;
}

void resolve_all(std::span<const std::shared_ptr<ContentDigest>> digests,
                 const ChunkStore& chunks) {
  if (digests.empty())
    return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < digests.size(); i = next++)
      digests[i]->resolve(chunks);
  };
  // The caller works too, hence the minus one: 8 cores and 3 digests give 2 helpers.
  const std::size_t helpers =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), digests.size()) - 1;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < helpers; ++t)
    threads.emplace_back(work);
  work();
}

}  // namespace quarvane::test_server
