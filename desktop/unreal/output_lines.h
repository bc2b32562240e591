// A tool's output as the web interface receives it: one "ue-build-output"
// event per line. Output is taken as the tool wrote it; bytes that are not
// UTF-8 are shown as U+FFFD rather than ending the stream (the tool would
// otherwise die writing to a closed pipe), and a line that never ends is
// cut into pieces of kMaxLineBytes so that memory stays bounded.
#ifndef QUARVANE_DESKTOP_UNREAL_OUTPUT_LINES_H_
#define QUARVANE_DESKTOP_UNREAL_OUTPUT_LINES_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "desktop/core/asio.h"
#include "desktop/core/events.h"

namespace quarvane::desktop {

inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Cuts bytes, fed in any pieces, into lines: a line ends at a line feed,
// which is dropped with a carriage return just before it. Each line reaches
// the callback as valid UTF-8. Not thread-safe.
class LineSplitter {
 public:
  using LineFn = std::function<void(std::string_view)>;
  explicit LineSplitter(LineFn on_line, std::size_t max_line = kMaxLineBytes)
      : on_line_(std::move(on_line)), max_line_(max_line) {}

  void feed(std::string_view bytes);
  // The last line, when the output did not end with a line feed.
  void finish();

 private:
  void deliver(std::string_view line);
  // Hands out leading pieces of `pending_` while it is longer than `keep`.
  void cut_overlong(std::size_t keep);

  LineFn on_line_;
  std::size_t max_line_;
  std::string pending_;
  std::string scratch_;
};

using PipeDescriptor = asio::posix::stream_descriptor;

// Forwards one pipe, line by line, as "ue-build-output" events with `stream`
// ("stdout" or "stderr") until the pipe ends, fails or is closed.
asio::awaitable<void> forward_output_lines(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<PipeDescriptor> pipe,
                                           std::string stream);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_OUTPUT_LINES_H_
