// Downloaded Zstandard bodies: decompress_bounded and the command line's
// streaming sink must agree on every input, fed in pieces of any size.
#include <algorithm>
#include <vector>

#include "cli/api/download_sink.h"
#include "fuzz_input.h"
#include "storage/compression.h"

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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses the piece size, the rest is the body.
  std::size_t piece = 1 + data[0] % 64 * 37;
  std::span<const std::uint8_t> body = fuzz::as_bytes(data + 1, size - 1);

  auto whole = storage::decompress_bounded(body, kLimit);
  if (whole)
    fuzz::require(whole->size() <= kLimit, "the limit holds");

  MemorySink out;
  cli::ZstdDecodeSink sink(out, kLimit);
  bool ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += piece)
    ok = sink.write(body.subspan(at, std::min(piece, body.size() - at)));
  ok = ok && sink.finish();
  fuzz::require(out.bytes_.size() <= kLimit, "the sink's limit holds");
  if (ok && whole && !body.empty())
    fuzz::require(out.bytes_ == *whole, "both decoders give the same bytes");
  return 0;
}
