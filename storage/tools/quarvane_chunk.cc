// quarvane-chunk FILE: prints the chunk list of FILE as both programs would
// upload it (offset, length, SHA-256 id) and a one-line summary.
#include <cstdio>
#include <map>

#include "storage/streaming_chunker.h"

// Gets the whole chunk list before printing anything, so a failure leaves stdout empty; exits with
// 2 for wrong arguments, 1 when chunking fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvane-chunk FILE\n");
    return 2;
  }
  auto chunks = quarvane::storage::chunk_file_streaming(argv[1]);
  if (!chunks) {
    std::fprintf(stderr, "Error: Failed to chunk %s: %s\n", argv[1],
                 chunks.error().message().c_str());
    return 1;
  }
  std::printf("%-6s %12s %9s  %s\n", "chunk", "offset", "length", "sha256");
  std::uint64_t total = 0;
  // Keyed by hash, so its size counts different contents: 10 MiB of zeros gives three chunks but
  // two keys.
  std::map<std::string, int> distinct;
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    const auto& c = (*chunks)[i];
    std::printf("%-6zu %12llu %9llu  %s\n", i, static_cast<unsigned long long>(c.offset),
                static_cast<unsigned long long>(c.length), c.hash.c_str());
    total += c.length;
    ++distinct[c.hash];
  }
  // An empty file has no chunks, hence the guard against dividing by zero; otherwise the average
  // rounds down, as 10485760 / 3 gives 3495253.
  std::printf("%zu chunks (%zu distinct), %llu bytes, average %llu bytes\n", chunks->size(),
              distinct.size(), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(chunks->empty() ? 0 : total / chunks->size()));
  return 0;
}
