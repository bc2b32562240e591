/*
 * Validates and repairs UTF-8, trims Unicode white space and lowercases text, using ICU for
 * everything beyond ASCII. Validation, repair and trimming walk the text one code point at a time
 * and treat a negative result as an ill-formed sequence. Lowercasing repairs first, converts to
 * UTF-16 for ICU's case mapping and then converts back. Offsets and lengths are std::int32_t, as
 * ICU takes them, so input sizes must fit that type.
 */
#include "workspace/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarvane::workspace {
namespace {

// Decodes the code point at `i` and advances `i`; a negative result marks an
// ill-formed sequence (U8_NEXT's own convention).
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
  UChar32 c;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // Moves `i` forward by at least one byte even on an ill-formed sequence, which is what lets the
  // callers' loops end. `i` must be below the length on entry.
  U8_NEXT(s, i, length, c);
  return c;
}

bool is_ascii(std::string_view text) {
  // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::int32_t i = 0;
  while (static_cast<std::size_t>(i) < text.size()) {
    if (next_code_point(text, i) < 0)
      return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_ascii(text) || is_valid_utf8(text))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  while (static_cast<std::size_t>(i) < text.size()) {
    const std::int32_t start = i;
    if (next_code_point(text, i) < 0) {
      // U+FFFD takes three bytes, so the result can outgrow the reserved size: "a\xFF" has two
      // bytes and becomes four.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string_view trim_unicode_start(std::string_view text) {
  std::int32_t i = 0;
  while (static_cast<std::size_t>(i) < text.size()) {
    // Decoding moves a copy, so `i` still points at the first character to keep when the loop
    // breaks. An ill-formed sequence also stops the trimming and stays in the text.
    std::int32_t next = i;
    const UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    i = next;
  }
  return text.substr(static_cast<std::size_t>(i));
}

std::string_view trim_unicode_end(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  while (end > 0) {
    std::int32_t i = end;
    UChar32 c;
    // Steps back over a whole code point: a trailing U+3000 moves `i` by three bytes. `end`
    // follows only once the character proves to be white space.
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    end = i;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_unicode(std::string_view text) {
  return trim_unicode_end(trim_unicode_start(text));
}

void unicode_lowercase_into(std::string_view text, std::string& out) {
  if (!is_ascii(text)) {
    out = unicode_lowercase(text);
    return;
  }
  out.assign(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string unicode_lowercase(std::string_view text) {
  // ASCII has only A-Z to map and no context rules: the common case of
  // repository paths skips the conversion to UTF-16.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t utf16_length = 0;
  // This pass only measures. With no buffer ICU reports the length and an overflow error, so
  // status must be reset: ICU functions do nothing when entered with a failure.
  u_strFromUTF8(nullptr, 0, &utf16_length, valid.data(), static_cast<std::int32_t>(valid.size()),
                &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
  u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length, valid.data(),
                static_cast<std::int32_t>(valid.size()), &status);
  if (U_FAILURE(status))
    return valid;

  // "" is ICU's root locale: no Turkish or Lithuanian tailoring.
  std::vector<UChar> lower(utf16.size() * 3 + 1);
  status = U_ZERO_ERROR;
  std::int32_t lower_length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                           utf16.data(), utf16_length, "", &status);
  // Lowercase text can be longer than its source, as U+0130 becomes two units. On overflow
  // lower_length holds the length needed, so one retry is enough.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    lower_length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), utf16.data(),
                                utf16_length, "", &status);
  }
  if (U_FAILURE(status))
    return valid;

  std::int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
  std::string out(static_cast<std::size_t>(utf8_length), '\0');
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminator, which ICU reports as a warning, not a failure.
  u_strToUTF8(out.data(), utf8_length, &utf8_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
    return valid;
  return out;
}

}  // namespace quarvane::workspace
