/*
 * Pins down the exact JSON text of the shapes that shape_of_type builds. One test takes scalars
 * and containers singly, the other a record holding a list of a second record, which must appear
 * written out in full at the place it is used. Since serialized text is compared, key order counts
 * as well as structure.
 */
#include "json/shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace quarvane::json {
namespace {

struct Pin {
  std::string path;
  std::optional<std::int64_t> revision;
  bool pinned = false;
  std::uint64_t size = 0;
  common::UtcTime at{};
};
// The expected fields come in this order. The initializers of size and at don't make their keys
// defaulted: both are still expected as required, while pinned gets its mark from its macro and
// revision from its optional type.
QUARVANE_JSON_RECORD(Pin, QUARVANE_JSON_FIELD_NAMED(path, "file_path"),
                     QUARVANE_JSON_FIELD(revision), QUARVANE_JSON_DEFAULTED(pinned),
                     QUARVANE_JSON_FIELD_WITH(size, UsizeCodec), QUARVANE_JSON_FIELD(at));

struct Shelf {
  std::vector<Pin> pins;
  std::map<std::string, double> weights;
  JsonValue extra;
};
QUARVANE_JSON_RECORD(Shelf, QUARVANE_JSON_FIELD(pins), QUARVANE_JSON_FIELD(weights),
                     QUARVANE_JSON_FIELD(extra));

TEST(ShapeTest, ScalarsAndContainersAreNamedByWhatTheyHold) {
  // Width and key type leave no trace: int32_t and uint8_t both give integer, and a map shows only
  // its value type.
  const std::vector<std::pair<JsonValue, std::string>> cases = {
      {shape_of_type<std::int32_t>(), R"("integer")"},
      {shape_of_type<double>(), R"("number")"},
      {shape_of_type<std::string>(), R"("string")"},
      {shape_of_type<bool>(), R"("boolean")"},
      {shape_of_type<Unit>(), R"("null")"},
      {shape_of_type<JsonValue>(), R"("any")"},
      {shape_of_type<std::optional<std::string>>(), R"({"nullable":"string"})"},
      {shape_of_type<std::vector<std::uint8_t>>(), R"({"list":"integer"})"},
      {shape_of_type<std::map<std::string, bool>>(), R"({"map":"boolean"})"},
  };
  for (const auto& [shape, text] : cases)
    EXPECT_EQ(to_json(shape), text);
}

TEST(ShapeTest, ARecordListsItsKeysTheirShapesAndMarksInOrder) {
  EXPECT_EQ(to_json(shape_of_type<Shelf>()),
            R"({"record":"Shelf","fields":[)"
            R"({"key":"pins","type":{"list":{"record":"Pin","fields":[)"
            R"({"key":"file_path","type":"string","mark":"required"},)"
            R"({"key":"revision","type":{"nullable":"integer"},"mark":"optional"},)"
            R"({"key":"pinned","type":"boolean","mark":"defaulted"},)"
            R"({"key":"size","type":"integer","mark":"required"},)"
            R"({"key":"at","type":"string","mark":"required"}]}},"mark":"required"},)"
            R"({"key":"weights","type":{"map":"number"},"mark":"required"},)"
            R"({"key":"extra","type":"any","mark":"required"}]})");
}

}  // namespace
}  // namespace quarvane::json
