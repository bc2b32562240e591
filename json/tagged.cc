/*
 * Reads two parts of a tagged value: the variant's name, looked up in a table, and the brace that
 * closes the object. Failures are reported through the reader.
 */
#include "json/tagged.h"

#include <string>

namespace quarvane::json {
namespace detail {

bool read_variant_name(JsonReader& reader, std::span<const VariantName> variants,
                       std::size_t& index) {
  std::string_view name;
  if (!reader.read_string(name))
    return false;
  // The match is exact and the first of two equal names wins; index is left untouched when none
  // matches.
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == name) {
      index = i;
      return true;
    }
  }
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  if (variants.empty()) {
    message = "unknown variant `" + std::string(name) + "`, there are no variants";
  } else if (variants.size() == 1) {
    message += "`" + std::string(variants[0].name) + "`";
  } else if (variants.size() == 2) {
    message += "`" + std::string(variants[0].name) + "` or `" + std::string(variants[1].name) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i != 0)
        message += ", ";
      message += "`" + std::string(variants[i].name) + "`";
    }
  }
  reader.fail_data(std::move(message));
  reader.fix_position();
  return false;
}

bool end_tagged_object(JsonReader& reader) {
  // Anything but the closing brace is refused, a comma included, so no further key can follow. A
  // negative value means the text has ended.
  const int c = reader.peek();
  if (c == '}') {
    reader.bump();
    return true;
  }
  if (c < 0)
    return reader.fail_eof("EOF while parsing an object", false);
  return reader.fail_syntax("expected value", false);
}

}  // namespace detail
}  // namespace quarvane::json
