/*
 * Turns the running totals of a download into spaced-out reports of speed and time left, under a
 * lock because the state is shared between calls.
 */
#include "desktop/transfer/download_progress_meter.h"

#include <algorithm>

namespace quarvane::desktop {
namespace {

constexpr std::int64_t kReportGapMs = 200;
constexpr std::int64_t kSampleGapMs = 1000;

}  // namespace

std::optional<DownloadProgressMeter::Report> DownloadProgressMeter::file_written(
    std::int64_t elapsed_ms, std::uint64_t done, std::uint64_t network, std::uint64_t written) {
  std::scoped_lock lock(mu_);
  // The last file reports even within the gap, so the end is not swallowed.
  if (elapsed_ms - last_report_ms_ < kReportGapMs && done != files_)
    return std::nullopt;
  last_report_ms_ = elapsed_ms;

  const std::int64_t interval = std::max<std::int64_t>(elapsed_ms - sample_ms_, 0);
  if (interval >= kSampleGapMs) {
    const double instant =
        static_cast<double>(network > sample_bytes_ ? network - sample_bytes_ : 0) /
        (static_cast<double>(interval) / 1000.0);
    // The first sample counts in full, later ones by 0.3: 10 followed by 20 gives 13.
    speed_ = speed_ <= 0 ? instant : 0.7 * speed_ + 0.3 * instant;
    sample_ms_ = elapsed_ms;
    sample_bytes_ = network;
  }

  Report report{speed_, 0};
  if (hint_ != 0 && speed_ > 0) {
    // The hint counts bytes on disk; the link carries them compressed.
    const double ratio =
        written != 0 ? static_cast<double>(network) / static_cast<double>(written) : 1.0;
    // With hint 1000, written 400 and network 200, 600 × 0.5 = 300 bytes remain to be received.
    report.eta_seconds =
        static_cast<double>(hint_ > written ? hint_ - written : 0) * ratio / speed_;
  } else if (done != 0) {
    // Without a hint or speed, the average time per file decides: 4 of 10 files in 2 s leaves 3 s.
    report.eta_seconds = static_cast<double>(files_ - std::min(done, files_)) *
                         (static_cast<double>(elapsed_ms) / 1000.0 / static_cast<double>(done));
  }
  return report;
}

}  // namespace quarvane::desktop
