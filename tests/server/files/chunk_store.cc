#include "files/chunk_store.h"

// For the frame header reader of the library this is built with.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/sha256.h"
#include "repositories/repo_path.h"
#include "storage/compression.h"

namespace quarvane::test_server {

namespace {

// Room for the largest chunk either client cuts, so such a frame decodes in
// one pass straight into the buffer; larger ones stream through it.
constexpr std::size_t kDecodeBuffer = 4 << 20;

// The plain length of `body` when it is exactly one Zstandard frame of
// stored blocks alone: no checksum or dictionary, every block within the
// frame's block size, at most `limit` bytes in all, the content size the
// header gives if it gives one. The blocks' bytes are then handed to
// `hasher` where they lie. Anything else gives nothing (and nothing to
// `hasher`): the decoder reads it and has the last word, and these are
// frames it turns into exactly those bytes.
std::optional<std::uint64_t> stored_blocks_size(std::span<const std::uint8_t> body,
                                                std::uint64_t limit, common::Sha256& hasher) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, body.data(), body.size()) != 0)
    return std::nullopt;
  if (header.frameType != ZSTD_frame || header.dictID != 0 || header.checksumFlag != 0 ||
      header.windowSize > (std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
    return std::nullopt;
  }
  auto walk = [&](bool hash) -> std::optional<std::uint64_t> {
    std::size_t pos = header.headerSize;
    std::uint64_t size = 0;
    for (bool last = false; !last;) {
      if (body.size() - pos < 3)
        return std::nullopt;
      const std::uint32_t block = body[pos] | body[pos + 1] << 8 | body[pos + 2] << 16;
      pos += 3;
      last = (block & 1) != 0;
      const std::uint32_t type = (block >> 1) & 3;  // 0: stored
      const std::size_t length = block >> 3;
      if (type != 0 || length > header.blockSizeMax || length > body.size() - pos)
        return std::nullopt;
      size += length;
      if (size > limit)
        return std::nullopt;
      if (hash)
        hasher.update(body.subspan(pos, length));
      pos += length;
    }
    if (pos != body.size() ||
        (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN && header.frameContentSize != size)) {
      return std::nullopt;
    }
    return size;
  };
  if (!walk(false))
    return std::nullopt;
  return walk(true);
}

std::string bomb_text(std::uint64_t limit) {
  return "decompressed output exceeds " + std::to_string(limit) +
         " byte limit (possible decompression bomb)";
}

}  // namespace

// A Zstandard decoder and the buffer it decodes into, both reused from one
// chunk to the next.
class ChunkStore::Decoder {
 public:
  struct Result {
    std::uint64_t size = 0;
    bool stopped = false;  // the sink asked to stop
    std::string error;     // empty: decoded
  };

  // Decodes every frame in `input`, one after another, handing the plain
  // bytes to `sink` in pieces. More than `limit` bytes, a broken frame or
  // input that ends inside a frame is an error, worded as
  // decompress_bounded words it.
  Result decode(std::span<const std::uint8_t> input, std::uint64_t limit, const ByteSink& sink) {
    Result result;
    if (!dctx_) {
      dctx_.reset(ZSTD_createDCtx());
      if (!dctx_) {
        result.error = "out of memory";
        return result;
      }
      out_.reset(kDecodeBuffer);
    }
    ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_only);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t pending = 1;  // non-zero while a frame is open
    for (;;) {
      // One byte past the limit is all it takes to prove a bomb.
      const std::uint64_t room = std::min<std::uint64_t>(kDecodeBuffer, limit + 1 - result.size);
      ZSTD_outBuffer out{out_.data(), static_cast<std::size_t>(room), 0};
      const std::size_t before = in.pos;
      const std::size_t rc = ZSTD_decompressStream(dctx_.get(), &out, &in);
      if (ZSTD_isError(rc)) {
        result.error = ZSTD_getErrorName(rc);
        return result;
      }
      pending = rc;
      result.size += out.pos;
      if (result.size > limit) {
        result.error = bomb_text(limit);
        return result;
      }
      if (out.pos > 0 && !sink({out_.data(), out.pos})) {
        result.stopped = true;
        return result;
      }
      // All input taken and a frame just ended, or room left over: the
      // decoder has nothing more.
      if (in.pos == in.size && (pending == 0 || out.pos < out.size))
        break;
      if (in.pos == before && out.pos == 0)
        break;  // no progress possible
    }
    if (pending != 0)
      result.error = "incomplete frame";
    return result;
  }

 private:
  struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
  };
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
  ScratchBuffer out_;
};

ChunkStore::ChunkStore(std::filesystem::path folder)
    : folder_(std::move(folder)), buffers_(usual_scratch) {
  if (folder_.empty())
    return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  for (auto it = std::filesystem::directory_iterator(folder_, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_chunk_hash(name))
      continue;
    auto bytes = common::read_file(it->path());
    if (!bytes || common::sha256_hex(*bytes) != name)
      continue;
    std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                        bytes->size());
    if (auto extent = file_.append(plain))
      chunks_.emplace(name, Entry{*extent, std::nullopt, plain.size()});
  }
}

ChunkStore::~ChunkStore() = default;

std::optional<ChunkStore::Entry> ChunkStore::find(std::string_view hash) const {
  std::shared_lock lock(mu_);
  auto it = chunks_.find(std::string(hash));
  if (it == chunks_.end())
    return std::nullopt;
  return it->second;
}

bool ChunkStore::contains(std::string_view hash) const {
  return find(hash).has_value();
}

std::optional<std::uint64_t> ChunkStore::size(std::string_view hash) const {
  auto entry = find(hash);
  if (!entry)
    return std::nullopt;
  return entry->size;
}

std::optional<std::uint64_t> ChunkStore::frame_size(std::string_view hash) {
  auto entry = find(hash);
  if (!entry)
    return std::nullopt;
  if (entry->frame)
    return entry->frame->length;
  auto plain = buffers_.lease();
  if (!file_.read(*entry->plain, *plain))
    return std::nullopt;
  auto packed = storage::compress(plain->view(), 3);
  if (!packed)
    return std::nullopt;
  auto extent = file_.append(*packed);
  if (!extent)
    return std::nullopt;
  std::unique_lock lock(mu_);
  std::optional<Extent>& kept = chunks_.at(std::string(hash)).frame;
  if (!kept)
    kept = *extent;  // else another download made one first
  return kept->length;
}

bool ChunkStore::read_frame(std::string_view hash, const ByteSink& sink) const {
  auto entry = find(hash);
  if (!entry || !entry->frame)
    return false;
  auto frame = buffers_.lease();
  return file_.read(*entry->frame, *frame) && sink(frame->view());
}

bool ChunkStore::read(std::string_view hash, const ByteSink& sink) const {
  auto entry = find(hash);
  if (!entry)
    return false;
  auto bytes = buffers_.lease();
  if (!file_.read(entry->plain ? *entry->plain : *entry->frame, *bytes))
    return false;
  if (entry->plain)
    return sink(bytes->view());
  // The frame decoded when it was accepted; only memory could fail it now.
  Decoder::Result decoded = decoders_.lease()->decode(bytes->view(), entry->size, sink);
  return !decoded.stopped && decoded.error.empty() && decoded.size == entry->size;
}

std::size_t ChunkStore::count() const {
  std::shared_lock lock(mu_);
  return chunks_.size();
}

std::vector<std::string> ChunkStore::hashes() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(chunks_.size());
  for (const auto& [hash, entry] : chunks_)
    out.push_back(hash);
  return out;
}

std::uint64_t ChunkStore::erase(const std::vector<std::string>& hashes) {
  std::uint64_t erased = 0;
  {
    std::unique_lock lock(mu_);
    for (const std::string& hash : hashes)
      erased += chunks_.erase(hash);
  }
  if (!folder_.empty()) {
    for (const std::string& hash : hashes) {
      std::error_code ignored;
      std::filesystem::remove(folder_ / hash, ignored);
    }
  }
  return erased;
}

ApiResult<bool> ChunkStore::accept(std::string_view hash, std::span<const std::uint8_t> body,
                                   bool compressed, std::optional<std::uint64_t> declared_size) {
  if (!is_chunk_hash(hash)) {
    return std::unexpected(ApiFailure::bad_request(
        "Invalid chunk hash: expected 64 lowercase hexadecimal characters", "INVALID_HASH"));
  }
  if (declared_size && *declared_size > kMaxChunkSize) {
    return std::unexpected(ApiFailure::bad_request("Chunk too large", "CHUNK_TOO_LARGE"));
  }
  common::Sha256 hasher;
  std::uint64_t size = body.size();
  if (compressed) {
    const std::uint64_t limit = declared_size.value_or(kMaxChunkSize);
    // A frame of stored blocks (what an incompressible chunk becomes) holds
    // the chunk's bytes as they are: hashed where they lie, not copied out.
    if (auto stored = stored_blocks_size(body, limit, hasher)) {
      size = *stored;
    } else {
      Decoder::Result decoded =
          decoders_.lease()->decode(body, limit, [&](std::span<const std::uint8_t> piece) {
            hasher.update(piece);
            return true;
          });
      if (!decoded.error.empty()) {
        return std::unexpected(
            ApiFailure::bad_request("Invalid compressed chunk: " + decoded.error, "INVALID_CHUNK"));
      }
      size = decoded.size;
    }
  }
  if (declared_size && size != *declared_size) {
    return std::unexpected(ApiFailure::bad_request(
        "Chunk size mismatch: X-Chunk-Size is " + std::to_string(*declared_size) +
            " but the chunk holds " + std::to_string(size) + " bytes",
        "SIZE_MISMATCH"));
  }
  if (!compressed)
    hasher.update(body);
  if (common::to_hex(hasher.finish()) != hash) {
    return std::unexpected(ApiFailure::bad_request(
        "Chunk hash mismatch: content does not match " + std::string(hash), "HASH_MISMATCH"));
  }
  // A chunk sent again (a retry, a repeat within a file) costs no copy.
  if (contains(hash))
    return false;
  auto extent = file_.append(body);
  if (!extent)
    return std::unexpected(ApiFailure{500, extent.error(), "STORAGE"});
  Entry entry;
  (compressed ? entry.frame : entry.plain) = *extent;
  entry.size = size;
  {
    std::unique_lock lock(mu_);
    if (!chunks_.emplace(std::string(hash), entry).second)
      return false;  // the same chunk, uploaded side by side, won
  }
  persist(std::string(hash));
  return true;
}

void ChunkStore::persist(const std::string& hash) const {
  if (folder_.empty())
    return;
  // The folder keeps plain bytes, as it always has. A failed write only
  // costs the chunk after a restart; the upload itself was sound, so it is
  // not refused for it.
  std::vector<std::uint8_t> plain;
  if (read(hash, [&](std::span<const std::uint8_t> piece) {
        plain.insert(plain.end(), piece.begin(), piece.end());
        return true;
      })) {
    (void)common::replace_file_atomic(folder_ / hash, plain, hash + ".tmp");
  }
}

}  // namespace quarvane::test_server
