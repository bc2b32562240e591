// The JSON of the workspace metadata files (snapshots.json, checkouts_{id}.json):
// a small reader that keeps what those files' rules need and a general JSON
// library hides (members in file order with duplicates kept, numbers as their
// written text), and the writer's string escaping.
//
// The reader accepts exactly RFC 8259 JSON in valid UTF-8 with blanks, tabs,
// carriage returns and line feeds between tokens; nesting is limited to keep a
// hostile file from exhausting the stack.
#ifndef QUARVANE_CLI_WORKSPACE_METADATA_JSON_H_
#define QUARVANE_CLI_WORKSPACE_METADATA_JSON_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvane::cli {

struct MetadataJson {
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  // kString: the decoded text; kNumber: the number exactly as written.
  std::string text;
  std::vector<MetadataJson> items;                            // kArray
  std::vector<std::pair<std::string, MetadataJson>> members;  // kObject, in file order

  // For kNumber: the value when it is written as an integer (no fraction, no
  // exponent) within the type's range.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
};

inline constexpr int kMetadataJsonMaxDepth = 128;

// One JSON value filling the whole text (surrounding white space allowed), or
// nothing when the text is not that.
std::optional<MetadataJson> parse_metadata_json(std::string_view text);

// Appends `value` as a JSON string: '"' and '\' escaped, \b \t \n \f \r, other
// control characters below U+0020 as \u00xx (lowercase hex), everything else
// as its bytes.
void append_json_string(std::string& out, std::string_view value);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_WORKSPACE_METADATA_JSON_H_
