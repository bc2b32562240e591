#include "json/streamed_list.h"

#include <algorithm>
#include <utility>

#include "json/api_envelope.h"
#include "json/codec.h"
#include "json/record.h"

namespace quarvane::json {
namespace {

// The `data` of the envelope as the streamed reader decodes it: each element
// handed to the caller's decoder.
struct ElementsOf {
  const StreamedDataList::Element* element = nullptr;
};

}  // namespace

template <>
struct JsonCodec<ElementsOf> {
  static bool decode(JsonReader& reader, ElementsOf& out) {
    return detail::decode_sequence<ElementsOf>(reader,
                                               [&](JsonReader& r) { return (*out.element)(r); });
  }
  static void encode(JsonWriter& writer, const ElementsOf&) { writer.null(); }
};

// As for any optional value, but the decoder set beforehand is kept.
template <>
struct JsonCodec<std::optional<ElementsOf>> {
  static bool decode(JsonReader& reader, std::optional<ElementsOf>& out) {
    if (reader.peek() == 'n') {
      out.reset();
      return reader.read_null();
    }
    if (!out)
      return reader.fail_invalid_type("a sequence");  // never: the decoder is set first
    return JsonCodec<ElementsOf>::decode(reader, *out);
  }
  static void encode(JsonWriter& writer, const std::optional<ElementsOf>&) { writer.null(); }
};

namespace {

constexpr std::size_t kLongestHead = std::size_t{64} << 10;
// What is dropped of the text at once: the bytes read are let go of in
// stretches, not element by element.
constexpr std::size_t kDropAtLeast = std::size_t{64} << 10;

bool is_insignificant_whitespace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// A place a reader over text starting at `start` reports, in the whole text.
JsonError moved(JsonError error, std::size_t line, std::size_t column) {
  if (error.line == 1) {
    error.line = line;
    error.column += column;
  } else {
    error.line += line - 1;
  }
  return error;
}

}  // namespace

StreamedDataList::StreamedDataList(Element element, ReaderOptions options)
    : element_(std::move(element)), options_(options) {}

void StreamedDataList::feed(std::string_view piece) {
  length_ += piece.size();
  if (phase_ == Phase::kFailed)
    return;  // the rest is read by the transport and forgotten
  text_.append(piece);
  if (phase_ == Phase::kHead)
    scan_head();
  if (phase_ == Phase::kElements) {
    scan_elements();
    read_elements(false);
  }
}

JsonResult<bool> StreamedDataList::finish() {
  if (phase_ == Phase::kHead)
    phase_ = Phase::kWhole;
  if (phase_ == Phase::kElements)
    read_elements(true);
  switch (phase_) {
    case Phase::kWhole:
      return decode_envelope(text_, true);
    case Phase::kTail: {
      JsonResult<bool> outcome = decode_envelope(head_ + text_, false);
      if (outcome)
        return outcome;
      JsonError& error = outcome.error();
      // Every fault the head holds was found before the list was read.
      if (error.line == head_end_.line) {
        error.line = tail_.line;
        error.column = tail_.column + (error.column - head_end_.column);
      } else {
        error.line = tail_.line + (error.line - head_end_.line);
      }
      return outcome;
    }
    case Phase::kFailed:
      return std::unexpected(*error_);
    case Phase::kHead:
    case Phase::kElements:
      break;
  }
  return std::unexpected(JsonError{JsonErrorKind::kEof, "EOF while parsing a list", 0, 0});
}

// Follows the envelope's keys to the `[` of `data`, or gives up on the
// streamed reading (the whole text is then decoded at the end).
void StreamedDataList::scan_head() {
  while (head_at_ < text_.size()) {
    if (head_at_ >= kLongestHead) {
      phase_ = Phase::kWhole;
      return;
    }
    const char c = text_[head_at_];
    switch (head_step_) {
      case HeadStep::kStart:
        if (is_insignificant_whitespace(c))
          break;
        if (c != '{') {
          phase_ = Phase::kWhole;
          return;
        }
        head_step_ = HeadStep::kKey;
        break;
      case HeadStep::kKey:
        if (is_insignificant_whitespace(c))
          break;
        if (c != '"') {
          phase_ = Phase::kWhole;  // the end of the envelope, or a fault
          return;
        }
        key_start_ = head_at_ + 1;
        head_step_ = HeadStep::kInKey;
        break;
      case HeadStep::kInKey:
        if (c == '\\') {
          phase_ = Phase::kWhole;
          return;
        }
        if (c == '"') {
          key_is_data_ =
              std::string_view(text_).substr(key_start_, head_at_ - key_start_) == "data";
          head_step_ = HeadStep::kColon;
        }
        break;
      case HeadStep::kColon:
        if (is_insignificant_whitespace(c))
          break;
        if (c != ':') {
          phase_ = Phase::kWhole;
          return;
        }
        head_step_ = HeadStep::kValue;
        break;
      case HeadStep::kValue:
        if (is_insignificant_whitespace(c))
          break;
        if (key_is_data_) {
          if (c != '[') {
            phase_ = Phase::kWhole;
            return;
          }
          start_elements(head_at_ + 1);
          return;
        }
        if (c == '"') {
          head_step_ = HeadStep::kSkipString;
        } else if (c == '[' || c == '{') {
          nested_ = 1;
          in_string_ = false;
          escaped_ = false;
          head_step_ = HeadStep::kSkipNested;
        } else {
          head_step_ = HeadStep::kSkipScalar;
        }
        break;
      case HeadStep::kSkipString:
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          head_step_ = HeadStep::kAfterValue;
        }
        break;
      case HeadStep::kSkipNested:
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '[' || c == '{') {
          ++nested_;
        } else if ((c == ']' || c == '}') && --nested_ == 0) {
          head_step_ = HeadStep::kAfterValue;
        }
        break;
      case HeadStep::kSkipScalar:
        if (!is_insignificant_whitespace(c) && c != ',' && c != '}')
          break;
        head_step_ = HeadStep::kAfterValue;
        continue;  // the same byte, after the value
      case HeadStep::kAfterValue:
        if (is_insignificant_whitespace(c))
          break;
        if (c != ',') {
          phase_ = Phase::kWhole;
          return;
        }
        head_step_ = HeadStep::kKey;
        break;
    }
    ++head_at_;
  }
}

// The head is whole: the ordinary decoder reads it, and must stop only for
// want of more text at its very end; any other fault is the text's first.
void StreamedDataList::start_elements(std::size_t head_size) {
  head_.assign(text_, 0, head_size);
  advance(head_end_, 0, head_size);
  in_string_ = false;
  escaped_ = false;
  JsonResult<bool> head = decode_envelope(head_, false);
  if (head || head.error().kind != JsonErrorKind::kEof || head.error().line != head_end_.line ||
      head.error().column != head_end_.column) {
    fail(head ? JsonError{JsonErrorKind::kEof, "EOF while parsing a list", head_end_.line,
                          head_end_.column}
              : head.error());
    return;
  }
  phase_ = Phase::kElements;
  next_ = head_end_;
  scanned_ = head_size;
}

// Marks, as the text arrives, where each element of the list ends: the `,`,
// `]` or `}` met outside any string and any bracket the list opened.
void StreamedDataList::scan_elements() {
  for (; scanned_ < length_; ++scanned_) {
    const char c = text_[static_cast<std::size_t>(scanned_ - held_)];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '[':
      case '{':
        ++depth_;
        break;
      case ']':
      case '}':
        if (depth_ > 0) {
          --depth_;
          break;
        }
        [[fallthrough]];
      case ',':
        if (depth_ == 0)
          marks_.push_back(scanned_ | (c == ',' ? 0 : kCloses));
        break;
      default:
        break;
    }
  }
}

// Whether the text held is sure to hold the next element whole: its `,` and
// the mark after it (or, for the first, the mark after it), or the `]`.
bool StreamedDataList::step_is_safe() const {
  if (marks_.empty())
    return false;
  if ((marks_.front() & kCloses) != 0)
    return true;
  return first_ || marks_.size() >= 2;
}

void StreamedDataList::read_elements(bool ended) {
  while (phase_ == Phase::kElements) {
    while (!marks_.empty() && (marks_.front() & ~kCloses) < next_.offset)
      marks_.pop_front();
    if (!ended && (wait_for_end_ || !step_is_safe()))
      return;
    const std::size_t from = static_cast<std::size_t>(next_.offset - held_);
    const std::string_view window = std::string_view(text_).substr(from);
    JsonReader reader(window, ReaderOptions{.max_depth = options_.max_depth - 2});
    const Step step = reader.next_element(first_);
    bool ok = step != Step::kFailed;
    if (step == Step::kItem)
      ok = element_(reader);
    if (!ok) {
      JsonError error = reader.take_error();
      if (error.kind == JsonErrorKind::kEof && !ended) {
        // It ran past what has arrived: the marks were no guide here.
        wait_for_end_ = true;
        return;
      }
      fail(moved(std::move(error), next_.line, next_.column));
      return;
    }
    if (step == Step::kEnd) {
      tail_ = next_;
      advance(tail_, from, reader.offset());
      phase_ = Phase::kTail;
      drop_before(tail_.offset);
      return;
    }
    first_ = false;
    advance(next_, from, reader.offset());
    if (next_.offset - held_ >= kDropAtLeast && next_.offset - held_ >= text_.size() / 2)
      drop_before(next_.offset);
  }
}

void StreamedDataList::advance(Place& place, std::size_t from, std::size_t count) const {
  const std::string_view bytes = std::string_view(text_).substr(from, count);
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) {
    place.column += count;
  } else {
    place.line += static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    place.column = count - last - 1;
  }
  place.offset += count;
}

void StreamedDataList::drop_before(std::uint64_t offset) {
  text_.erase(0, static_cast<std::size_t>(offset - held_));
  held_ = offset;
}

JsonResult<bool> StreamedDataList::decode_envelope(std::string_view text, bool whole) {
  JsonReader reader(text, options_);
  ApiDataResponse<ElementsOf> reply;
  // The list's elements: all of them from a text kept whole, none from the
  // head and tail around a list already read.
  const Element none = [](JsonReader& r) {
    return r.skip_value();
  };
  reply.data.emplace(ElementsOf{whole ? &element_ : &none});
  if (!JsonCodec<ApiDataResponse<ElementsOf>>::decode(reader, reply) || !reader.finish())
    return std::unexpected(reader.take_error());
  return reply.success;
}

void StreamedDataList::fail(JsonError error) {
  error_ = std::move(error);
  phase_ = Phase::kFailed;
  text_.clear();
  text_.shrink_to_fit();
}

}  // namespace quarvane::json
