#include "desktop/unreal/output_lines.h"

#include <cstring>
#include <vector>

#include <boost/asio/redirect_error.hpp>

#include "desktop/core/command_helpers.h"

namespace quarvane::desktop {

namespace {

constexpr std::size_t kReadBuffer = 256 * 1024;

// Where to cut an overlong line: at most `limit` bytes, backing off so that
// a UTF-8 sequence is not split (unless the bytes hold no sequence start).
std::size_t cut_point(std::string_view text, std::size_t limit) {
  std::size_t cut = limit;
  for (std::size_t back = 0; back < 4 && cut > 0; ++back, --cut) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80)
      return cut;
  }
  return limit;
}

}  // namespace

void LineSplitter::deliver(std::string_view line) {
  if (is_valid_utf8(line)) {
    on_line_(line);
    return;
  }
  scratch_ = lossy_utf8(line);
  on_line_(scratch_);
}

void LineSplitter::cut_overlong(std::size_t keep) {
  std::size_t start = 0;
  while (pending_.size() - start > keep) {
    std::string_view rest(pending_.data() + start, pending_.size() - start);
    std::size_t cut = cut_point(rest, max_line_);
    deliver(rest.substr(0, cut));
    start += cut;
  }
  pending_.erase(0, start);
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    if (found == nullptr) {
      pending_.append(bytes);
      // One byte more may wait: it may be the carriage return of a line end.
      if (pending_.size() > max_line_ + 1)
        cut_overlong(max_line_ + 1);
      return;
    }
    std::size_t end = static_cast<const char*>(found) - bytes.data();
    std::string_view piece = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (pending_.empty() && piece.size() <= max_line_ + 1) {
      if (piece.ends_with('\r'))
        piece.remove_suffix(1);
      if (piece.size() <= max_line_) {
        deliver(piece);
        continue;
      }
    }
    pending_.append(piece);
    if (pending_.ends_with('\r'))
      pending_.pop_back();
    if (pending_.size() > max_line_)
      cut_overlong(max_line_);
    deliver(pending_);
    pending_.clear();
  }
}

void LineSplitter::finish() {
  if (pending_.empty())
    return;
  deliver(pending_);
  pending_.clear();
}

asio::awaitable<void> forward_output_lines(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<PipeDescriptor> pipe,
                                           std::string stream) {
  UeBuildOutput event{stream, {}};
  LineSplitter splitter([&](std::string_view line) {
    event.data.assign(line);
    (void)emit_ue_build_output(*events, event);
  });
  std::vector<char> buffer(kReadBuffer);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe->async_read_some(asio::buffer(buffer),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0)
      splitter.feed(std::string_view(buffer.data(), n));
    // Closed by the run that gave up waiting: what is left is dropped.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
      co_return;
    if (ec)
      break;
  }
  splitter.finish();
}

}  // namespace quarvane::desktop
