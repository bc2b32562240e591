// StreamedDataList: a reply of the form {"success": ..., "data": [...]} read
// piece by piece as it arrives, each element of `data` handed on as soon as
// it is whole, so that no more of the text is held than the element being
// read. The outcome is exactly decode_json's over the whole text for
// ApiDataResponse<std::vector<T>>: the same elements in the same order, and
// for a text that breaks the rules the same first error at the same line and
// column.
//
// How: the envelope's head, up to the `[` of `data`, is read by the ordinary
// decoder; each element, with the `,` before it, by a reader over the text
// from where the one before ended, its place in the whole text added to what
// it reports; the envelope's tail after the list by the ordinary decoder
// again, over the head joined to the tail (an empty list in between), its
// places moved on by the list's length. A text whose envelope cannot be
// followed this way from its start (an array, a key written with escapes,
// `data` that is no list, a head longer than 64 KiB) is kept whole and
// decoded as usual once it has all arrived.
//
// One StreamedDataList reads one text, on one thread.
#ifndef QUARVANE_JSON_STREAMED_LIST_H_
#define QUARVANE_JSON_STREAMED_LIST_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_error.h"
#include "json/reader.h"

namespace quarvane::json {

class StreamedDataList {
 public:
  // Decodes one element at the reader's place (as JsonCodec<T>::decode does)
  // and keeps what it wants of it; false once the reader has an error.
  using Element = std::function<bool(JsonReader&)>;

  explicit StreamedDataList(Element element, ReaderOptions options = {});

  // The next piece of the text, of any size.
  void feed(std::string_view piece);
  // Once the whole text has been fed: the reply's `success`, or the error.
  JsonResult<bool> finish();

  // Bytes of the text held now.
  std::size_t held() const { return text_.size(); }

 private:
  enum class Phase { kHead, kElements, kTail, kWhole, kFailed };
  // A place in the whole text: its offset, and its line and column.
  struct Place {
    std::uint64_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 0;
  };

  void scan_head();
  void start_elements(std::size_t head_size);
  void scan_elements();
  // Reads what is whole of the list; `ended`: the text has all arrived.
  void read_elements(bool ended);
  bool step_is_safe() const;
  // Moves the place past `count` bytes of the text held, from `from`.
  void advance(Place& place, std::size_t from, std::size_t count) const;
  void drop_before(std::uint64_t offset);
  JsonResult<bool> decode_envelope(std::string_view text, bool whole);
  void fail(JsonError error);

  Element element_;
  ReaderOptions options_;
  Phase phase_ = Phase::kHead;
  std::string text_;          // the text from held_ on
  std::uint64_t held_ = 0;    // offset of text_[0] in the whole text
  std::uint64_t length_ = 0;  // bytes fed so far

  // The head: where its scan stands.
  enum class HeadStep {
    kStart,
    kKey,
    kInKey,
    kColon,
    kValue,
    kSkipString,
    kSkipNested,
    kSkipScalar,
    kAfterValue
  };
  HeadStep head_step_ = HeadStep::kStart;
  std::size_t head_at_ = 0;
  std::size_t key_start_ = 0;
  bool key_is_data_ = false;
  int nested_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::string head_;  // the envelope up to and with the `[` of `data`
  Place head_end_;    // the place just past it in head_ alone

  // The list: the next element's reader starts at next_.
  Place next_;
  bool first_ = true;
  std::uint64_t scanned_ = 0;  // offset the scan of the list has reached
  int depth_ = 0;              // brackets open inside the list
  // Offsets of the `,` `]` `}` met between elements, kCloses set on the last two.
  static constexpr std::uint64_t kCloses = std::uint64_t{1} << 63;
  std::deque<std::uint64_t> marks_;
  bool wait_for_end_ = false;  // an element ran past what has arrived

  Place tail_;  // where the `]` that ends the list is
  std::optional<JsonError> error_;
};

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_STREAMED_LIST_H_
