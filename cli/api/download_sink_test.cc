/*
 * Checks the two sinks that take a downloaded body: one unpacks zstd under a size limit and passes
 * the result to another sink, the other writes to a file. Each is driven as a transfer would drive
 * it, with write() for the pieces and then finish(), and failures are read from error(). The zstd
 * table runs each body at two piece sizes, so the outcome must not depend on where the input is
 * cut.
 */
#include "cli/api/download_sink.h"

#include <gtest/gtest.h>

#include <string>

#include "common/atomic_file.h"
#include "storage/compression.h"
#include "temp_dir.h"

namespace quarvane::cli {
namespace {

class MemorySink final : public BodySink {
 public:
  // Accepts whatever it is given, so a failed decode comes from the decoder and not from the sink
  // behind it.
  bool write(std::span<const std::uint8_t> bytes) override {
    text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  std::string text;
};

std::vector<std::uint8_t> compressed(const std::string& text) {
  return *storage::compress({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 3);
}

// Feeds `input` in pieces of `step` bytes, as the network would.
bool feed(ZstdDecodeSink& sink, const std::vector<std::uint8_t>& input, std::size_t step) {
  // The last piece may be short: 2,500 bytes at a step of 1,000 go in as 1,000, 1,000 and 500.
  // Empty input skips the loop, which leaves finish() to report the incomplete frame.
  for (std::size_t i = 0; i < input.size(); i += step) {
    if (!sink.write(std::span(input).subspan(i, std::min(step, input.size() - i))))
      return false;
  }
  return sink.finish();
}

TEST(ZstdDecodeSinkTest, Table) {
  const std::string text(1'000'000, 'z');
  const auto frame = compressed(text);
  auto truncated = frame;
  truncated.resize(frame.size() / 2);
  // Incompressible bytes are stored as raw blocks that fill the decoder's
  // output buffer exactly, so the frame ends on a full buffer.
  std::string noise(256 * 1024, '\0');
  // The fixed seed repeats the same noise on each run; it must not be zero, since a zero state
  // stays zero.
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  const auto raw_frame = compressed(noise);
  // Two frames back to back must yield 2,000,000 bytes: decoding goes on after the first frame
  // ends.
  auto twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  struct Case {
    std::vector<std::uint8_t> input;
    std::uint64_t limit;
    // Compared as a prefix; empty means the decode must succeed.
    std::string error;
    std::size_t out;
  };
  // The limit is inclusive: 1,000,000 bytes pass under a limit of 1,000,000 and fail under
  // 999,999.
  const Case cases[] = {
      {frame, storage::kDecompressionLimit, "", text.size()},
      {twice, storage::kDecompressionLimit, "", 2 * text.size()},
      {raw_frame, storage::kDecompressionLimit, "", noise.size()},
      {frame, text.size(), "", text.size()},
      {frame, text.size() - 1,
       "Decompression failed: decompressed output exceeds 999999 byte limit (possible "
       "decompression bomb)",
       0},
      {truncated, storage::kDecompressionLimit, "Decompression failed: incomplete frame", 0},
      {{}, storage::kDecompressionLimit, "Decompression failed: incomplete frame", 0},
      {{'n', 'o', 't', ' ', 'z', 's', 't', 'd'},
       storage::kDecompressionLimit,
       "Decompression failed: ",
       0},
  };
  for (const auto& c : cases) {
    // In network-sized pieces, and in one piece as a fast body may come.
    for (const std::size_t step : {std::size_t{1000}, std::max<std::size_t>(c.input.size(), 1)}) {
      MemorySink out;
      ZstdDecodeSink sink(out, c.limit);
      const bool ok = feed(sink, c.input, step);
      EXPECT_EQ(ok, c.error.empty()) << c.error;
      if (ok) {
        EXPECT_EQ(out.text.size(), c.out);
      } else {
        ASSERT_TRUE(sink.error());
        EXPECT_EQ(sink.error()->kind(), CliError::Kind::kServer);
        EXPECT_EQ(sink.error()->text().substr(0, c.error.size()), c.error);
      }
    }
  }
}

TEST(FileSinkTest, WritesAndReportsFailures) {
  testing::TempDir dir;
  FileSink sink(dir / "a.qvtmp");
  const std::string text = "hello";
  ASSERT_TRUE(sink.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  ASSERT_TRUE(sink.finish());
  // The sink is still in scope, so finish() and not the destructor must have put the bytes in the
  // file.
  EXPECT_EQ(*common::read_file(dir / "a.qvtmp"), "hello");

  // The parent folders do not exist, so even an empty piece must fail.
  FileSink missing(dir / "no" / "such" / "folder");
  EXPECT_FALSE(missing.write({}));
  ASSERT_TRUE(missing.error());
  EXPECT_EQ(missing.error()->kind(), CliError::Kind::kIo);

  // A link in place of the file is refused, never written through.
  testing::TempDir elsewhere;
  ASSERT_TRUE(
      common::replace_file_atomic(elsewhere / "victim", std::string_view("precious"), "v.tmp"));
  std::filesystem::create_symlink(elsewhere / "victim", dir / "link.qvtmp");
  FileSink linked(dir / "link.qvtmp");
  EXPECT_FALSE(linked.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  EXPECT_TRUE(linked.error());
  EXPECT_EQ(*common::read_file(elsewhere / "victim"), "precious");
}

}  // namespace
}  // namespace quarvane::cli
