/*
 * Turns a metadata text into a MetadataJson tree and escapes strings for writing one.
 * parse_metadata_json checks the encoding first, then a Reader walks the text once by recursive
 * descent, all its methods sharing the cursor pos_. The first error returns nothing and is passed
 * straight up, so a half-read tree never reaches the caller. Numbers stay text in the tree until
 * as_u64 or as_i64 converts them.
 */
#include "cli/workspace/metadata_json.h"

#include <charconv>

#include "cli/workspace/unicode_text.h"

namespace quarvane::cli {
namespace {

class Reader {
 public:
  // Keeps only a view, so the text must outlive the Reader; the values it returns own their
  // strings.
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<MetadataJson> document() {
    auto value = parse_value(0);
    skip_blanks();
    // A value followed by anything but blanks is refused: "{} x" stops at offset 3 of 4.
    if (!value || pos_ != text_.size())
      return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        break;
      ++pos_;
    }
  }

  // Moves the cursor only on a full match, so after a failed try the next alternative starts at
  // the same place. Near the end substr gives a shorter view, which simply compares unequal.
  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  std::optional<MetadataJson> parse_value(int depth) {
    // The outermost value has depth 0 and each array or object adds one, so depth 128 is still
    // read and 129 is refused before recursing further.
    if (depth > kMetadataJsonMaxDepth)
      return std::nullopt;
    skip_blanks();
    if (pos_ >= text_.size())
      return std::nullopt;
    MetadataJson value;
    switch (text_[pos_]) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        auto s = parse_string();
        if (!s)
          return std::nullopt;
        value.kind = MetadataJson::Kind::kString;
        value.text = std::move(*s);
        return value;
      }
      case 't':
      case 'f':
        value.kind = MetadataJson::Kind::kBoolean;
        value.boolean = text_[pos_] == 't';
        // The first letter alone chose the word, so the rest is checked here: "tru" fails, and
        // "truex" leaves the "x" for the caller to refuse.
        if (!consume(value.boolean ? "true" : "false"))
          return std::nullopt;
        return value;
      case 'n':
        if (!consume("null"))
          return std::nullopt;
        return value;
      default:
        return parse_number();
    }
  }

  std::optional<MetadataJson> parse_object(int depth) {
    MetadataJson value;
    value.kind = MetadataJson::Kind::kObject;
    ++pos_;
    skip_blanks();
    if (consume("}"))
      return value;
    for (;;) {
      skip_blanks();
      // Also reached after a comma, which is why a trailing one, as in {"a":1,}, is refused.
      if (pos_ >= text_.size() || text_[pos_] != '"')
        return std::nullopt;
      auto key = parse_string();
      if (!key)
        return std::nullopt;
      skip_blanks();
      if (!consume(":"))
        return std::nullopt;
      auto member = parse_value(depth + 1);
      if (!member)
        return std::nullopt;
      value.members.emplace_back(std::move(*key), std::move(*member));
      skip_blanks();
      if (consume("}"))
        return value;
      if (!consume(","))
        return std::nullopt;
    }
  }

  std::optional<MetadataJson> parse_array(int depth) {
    MetadataJson value;
    value.kind = MetadataJson::Kind::kArray;
    ++pos_;
    skip_blanks();
    if (consume("]"))
      return value;
    for (;;) {
      // After a comma a "]" is no value: parse_number finds no digit there, so [1,] is refused.
      auto item = parse_value(depth + 1);
      if (!item)
        return std::nullopt;
      value.items.push_back(std::move(*item));
      skip_blanks();
      if (consume("]"))
        return value;
      if (!consume(","))
        return std::nullopt;
    }
  }

  std::optional<MetadataJson> parse_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
        ++pos_;
      return pos_ - from;
    };
    consume("-");
    // A leading zero is the whole integer part. "012" therefore reads as 0 and leaves "12", which
    // no caller accepts as the next token.
    if (consume("0")) {
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (consume(".") && digits() == 0)
      return std::nullopt;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!consume("+"))
        consume("-");
      if (digits() == 0)
        return std::nullopt;
    }
    MetadataJson value;
    value.kind = MetadataJson::Kind::kNumber;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  std::optional<unsigned> hex4() {
    // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < 4)
      return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  // Writes one to four bytes by the size of the code point; U+00E9 becomes C3 A9 (0xC0 | 3, 0x80 |
  // 0x29). Surrogates must not be passed in; parse_string refuses or combines them first.
  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // REQUIRES: text_[pos_] == '"'. The whole text was checked to be UTF-8.
  std::optional<std::string> parse_string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= text_.size())
        return std::nullopt;
      const char c = text_[pos_++];
      if (c == '"')
        return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return std::nullopt;
      if (c != '\\') {
        // Copying byte by byte keeps multi-byte characters whole, because none of their bytes can
        // equal a quote or a backslash.
        out += c;
        continue;
      }
      if (pos_ >= text_.size())
        return std::nullopt;
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp)
            return std::nullopt;
          if (*cp >= 0xDC00 && *cp <= 0xDFFF)
            return std::nullopt;  // lone trailing surrogate
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!consume("\\u"))
              return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
              return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_integer_text(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace

std::optional<std::uint64_t> MetadataJson::as_u64() const {
  // A minus sign is refused even for "-0", which as_i64 reads as 0.
  if (kind != Kind::kNumber || !is_integer_text(text) || text.starts_with('-')) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports a value beyond the range as an error, so 18446744073709551616 gives nothing
  // rather than a wrapped number.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return v;
}

std::optional<std::int64_t> MetadataJson::as_i64() const {
  if (kind != Kind::kNumber || !is_integer_text(text))
    return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return v;
}

std::optional<MetadataJson> parse_metadata_json(std::string_view text) {
  // Must come before reading, since parse_string copies bytes without checking them.
  if (!is_valid_utf8(text))
    return std::nullopt;
  return Reader(text).document();
}

// Does not check `value` for valid UTF-8; bytes from 0x80 up are copied unchanged.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace quarvane::cli
