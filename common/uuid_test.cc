/*
 * Draws 100 ids and checks that each has the version 4 text form and that none repeats.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quarvane::common {
namespace {

TEST(UuidTest, VersionFourFormAndUniqueness) {
  // The literal 4 is the version digit; [89ab] is a digit whose top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quarvane::common
