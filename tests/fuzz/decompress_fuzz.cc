// Downloaded Zstandard bodies: decompress_bounded, the streaming decoder the
// desktop's downloads and comparison view read with, and the command line's
// sink over it must agree on every input, fed in pieces of any size: the
// same bytes, or each a decompression failure (whose detail may differ when
// a body is both too large and corrupt).
#include <algorithm>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>

#include "cli/api/download_sink.h"
#include "fuzz_input.h"
#include "storage/compression.h"
#include "storage/zstd_stream.h"

using namespace quarvane;

namespace {
// Small, so a bomb is found in a few steps and each run stays quick.
constexpr std::uint64_t kLimit = 1 << 16;

class MemorySink final : public cli::BodySink {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> bytes_;
};

// A frame whose window the decoders accept makes each of them allocate it
// whole. Under the sanitizers a 100 MiB window takes seconds, a hang to the
// fuzzer, while nothing of ours depends on its size: such bodies are passed
// over. Windows past what the decoders accept still run (they fail at once).
constexpr std::uint64_t kWindowCap = 1 << 20;
constexpr std::uint64_t kDecoderWindowMax = std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT;

bool allocates_a_large_window(std::span<const std::uint8_t> body) {
  std::size_t at = 0;
  while (at < body.size()) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, body.data() + at, body.size() - at) != 0)
      return false;  // no header, or a cut one: the decoders stop here
    if (header.windowSize > kWindowCap && header.windowSize <= kDecoderWindowMax)
      return true;
    const std::size_t frame = ZSTD_findFrameCompressedSize(body.data() + at, body.size() - at);
    if (ZSTD_isError(frame))
      return false;
    at += frame;
  }
  return false;
}

std::vector<std::span<const std::uint8_t>> pieces(std::span<const std::uint8_t> body,
                                                  std::size_t piece) {
  std::vector<std::span<const std::uint8_t>> out;
  for (std::size_t at = 0; at < body.size(); at += piece)
    out.push_back(body.subspan(at, std::min(piece, body.size() - at)));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses the piece sizes, the rest is the body.
  const std::size_t piece = 1 + data[0] % 64 * 37;
  const std::size_t other_piece = 1 + data[0] / 64 * 509;
  std::span<const std::uint8_t> body = fuzz::as_bytes(data + 1, size - 1);
  if (allocates_a_large_window(body))
    return 0;

  auto whole = storage::decompress_bounded(body, kLimit);
  if (whole)
    fuzz::require(whole->size() <= kLimit, "the limit holds");

  MemorySink out;
  cli::ZstdDecodeSink sink(out, kLimit);
  bool ok = true;
  for (auto part : pieces(body, piece))
    ok = ok && sink.write(part);
  ok = ok && sink.finish();
  fuzz::require(out.bytes_.size() <= kLimit, "the sink's limit holds");
  fuzz::require(ok == whole.has_value(), "the sink and the whole-body decoder agree");
  if (ok)
    fuzz::require(out.bytes_ == *whole, "both decoders give the same bytes");
  else
    fuzz::require(sink.error() && sink.error()->text().starts_with("Decompression failed: "),
                  "the sink fails with a decompression text");

  // The stream itself, in other pieces, to an output that takes half of
  // what the body holds: it stops the body as its own failure, and is not
  // called again once it has refused.
  if (!whole || whole->empty())
    return 0;
  storage::ZstdStream stream(kLimit);
  std::size_t taken = 0;
  bool refused = false;
  auto take = [&](std::span<const std::uint8_t> run) {
    fuzz::require(!refused, "a refusing output is not called again");
    refused = taken + run.size() > whole->size() / 2;
    taken += refused ? 0 : run.size();
    return !refused;
  };
  bool stream_ok = true;
  for (auto part : pieces(body, other_piece))
    stream_ok = stream.write(part, take) && stream_ok;
  stream_ok = stream.finish() && stream_ok;
  fuzz::require(refused && !stream_ok && !stream.error(), "a refusing output is its own failure");
  return 0;
}
