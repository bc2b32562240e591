// DownloadProgressMeter: when a download run reports a written file, and
// with what speed and remaining time. At most one report per 200 ms, except
// the one of the file that completes the list; the speed is network bytes
// per second, sampled at least one second apart and smoothed (0.7 of the
// previous value, 0.3 of the new sample). Times are whole milliseconds since
// the run started, passed in, so the rules can be checked without a clock.
// Safe for any number of threads.
#ifndef QUARVANE_DESKTOP_TRANSFER_DOWNLOAD_PROGRESS_METER_H_
#define QUARVANE_DESKTOP_TRANSFER_DOWNLOAD_PROGRESS_METER_H_

#include <cstdint>
#include <mutex>
#include <optional>

namespace quarvane::desktop {

class DownloadProgressMeter {
 public:
  // `files` in the run; `total_bytes_hint` the caller's total size, 0 when
  // unknown.
  DownloadProgressMeter(std::uint64_t files, std::uint64_t total_bytes_hint)
      : files_(files), hint_(total_bytes_hint) {}

  struct Report {
    double speed_bytes_per_sec = 0;
    double eta_seconds = 0;
  };

  // File number `done` was written at `elapsed_ms`, the run's counters being
  // `network` bytes received and `written` bytes written. Nothing when the
  // report is held back.
  std::optional<Report> file_written(std::int64_t elapsed_ms, std::uint64_t done,
                                     std::uint64_t network, std::uint64_t written);

 private:
  const std::uint64_t files_;
  const std::uint64_t hint_;
  std::mutex mu_;
  std::int64_t last_report_ms_ = 0;
  std::int64_t sample_ms_ = 0;
  std::uint64_t sample_bytes_ = 0;
  double speed_ = 0;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_DOWNLOAD_PROGRESS_METER_H_
