// Sinks that stream a download to disk: FileSink writes the bytes as they
// come; ZstdDecodeSink decompresses them on the way with the same 4 GiB cap
// and error texts as storage::decompress_bounded. Each keeps the first
// failure as a CliError. One transfer per sink; not thread-safe.
#ifndef QUARVANE_CLI_API_DOWNLOAD_SINK_H_
#define QUARVANE_CLI_API_DOWNLOAD_SINK_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "cli/api/http_client.h"
#include "cli/cli_error.h"

namespace quarvane::cli {

class FileSink final : public BodySink {
 public:
  // Creates or truncates `path` (a link there is refused, never followed); a
  // failure shows in error().
  explicit FileSink(const std::filesystem::path& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override;
  // Flushes to stable storage and closes. REQUIRES: no earlier error.
  bool finish();

  std::uint64_t bytes_written() const { return written_; }
  const std::optional<CliError>& error() const { return error_; }

 private:
  bool fail(const char* what);
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::optional<CliError> error_;
};

class ZstdDecodeSink final : public BodySink {
 public:
  ZstdDecodeSink(BodySink& out, std::uint64_t limit);
  ~ZstdDecodeSink() override;
  ZstdDecodeSink(const ZstdDecodeSink&) = delete;
  ZstdDecodeSink& operator=(const ZstdDecodeSink&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override;
  // Fails with "incomplete frame" when the input ended inside a frame.
  bool finish();

  // Server("Decompression failed: {}") for the decoder's own failures; a
  // failure of `out` is left to `out` to report.
  const std::optional<CliError>& error() const { return error_; }

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
  std::optional<CliError> error_;
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_DOWNLOAD_SINK_H_
