/*
 * Converts bytes to base64 text and back, in the standard or the URL-safe alphabet. Encoding looks
 * up each group of six bits in a table. Decoding first strips the padding the chosen rule allows,
 * then maps the characters back and shifts their bits through an accumulator, refusing the whole
 * text at the first thing that does not fit.
 */
#include "common/base64.h"

namespace quarvane::common {
namespace {

// The index is the six-bit value, so the order must match the ranges in sextet. The two tables
// differ only at 62 and 63.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives 0 to 63, or -1 for a character outside the chosen alphabet: 'b' is 27, while '-' is 62
// only in the URL-safe one. "=" gives -1 too, which is how padding left in the text gets refused.
int sextet(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (alphabet == Base64Alphabet::kStandard) {
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
  } else {
    if (c == '-')
      return 62;
    if (c == '_')
      return 63;
  }
  return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool pad) {
  const char* table = alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
  std::string out;
  // Rounds up to whole groups, so 4 bytes reserve 8 characters; unpadded text may need fewer.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    out.push_back(table[v >> 6 & 63]);
    out.push_back(table[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero, so the unused low bits are zero, as base64_decode demands. "f"
    // is 0x66, which gives the values 25 and 32, "Zg".
    std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(table[v >> 18 & 63]);
    out.push_back(table[v >> 12 & 63]);
    if (rest == 2)
      out.push_back(table[v >> 6 & 63]);
    if (pad)
      out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                       alphabet, pad);
}

namespace {

// `text` without its padding, when `padding` allows what it ends with.
std::optional<std::string_view> without_padding(std::string_view text, Base64Padding padding) {
  const std::size_t size = text.size();
  switch (padding) {
    case Base64Padding::kOptional:
      while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
      return text;
    case Base64Padding::kNone:
      return text;
    case Base64Padding::kExact:
      // At most two "=" are stripped below. Of "Zm9v====" that leaves "Zm9v==", which the decoder
      // then refuses because "=" is in neither alphabet.
      if (size % 4 != 0)
        return std::nullopt;
      // One "=" follows three characters of a last group, two follow two.
      for (int pads = 0; pads < 2 && text.ends_with('='); ++pads)
        text.remove_suffix(1);
      if (text.size() != size && text.size() % 4 != 4 - (size - text.size()))
        return std::nullopt;
      return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       Base64Alphabet alphabet,
                                                       Base64Padding padding) {
  std::optional<std::string_view> data = without_padding(text, padding);
  // One character beyond whole groups holds six bits, too few for a byte.
  if (!data || data->size() % 4 == 1)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(data->size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : *data) {
    int v = sextet(c, alphabet);
    if (v < 0)
      return std::nullopt;
    // Bits already written out drift off the top of the unsigned value harmlessly: at most 12 low
    // bits are still needed here.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits & 0xFF));
    }
  }
  // Two or four bits may be left over and must be zero. "Zh" ends in 33, binary 100001, whose low
  // four bits are 0001, so it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  return out;
}

}  // namespace quarvane::common
