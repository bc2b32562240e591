#include "common/large_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvane::common {
namespace {

// The advice may only ever change how memory arrives, never what it holds:
// sizes around the threshold, buffers starting off a page boundary, and
// content written before and after.
TEST(LargeBufferTest, AdviceKeepsWhatTheBufferHolds) {
  for (std::size_t size : {std::size_t{0}, std::size_t{4096}, kLargeBufferBytes - 1,
                           kLargeBufferBytes, kLargeBufferBytes * 3 + 12345}) {
    std::vector<char> bytes(size + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 31);
    advise_large_buffer(bytes.data() + 3, size);
    for (std::size_t i = 0; i < bytes.size(); i += 4093)
      ASSERT_EQ(bytes[i], static_cast<char>(i * 31)) << size;
  }
  advise_large_buffer(nullptr, kLargeBufferBytes * 2);
}

TEST(LargeBufferTest, ReservedRoomKeepsTheContentAndTakesWrites) {
  std::string text = "head";
  reserve_large(text, kLargeBufferBytes * 2);
  EXPECT_EQ(text, "head");
  EXPECT_GE(text.capacity(), kLargeBufferBytes * 2);
  text.append(kLargeBufferBytes, 'x');
  EXPECT_EQ(text.size(), kLargeBufferBytes + 4);
  EXPECT_EQ(text.substr(0, 5), "headx");

  std::vector<int> numbers{1, 2, 3};
  reserve_large(numbers, kLargeBufferBytes);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(numbers.capacity(), kLargeBufferBytes);
  const std::size_t room = numbers.capacity();
  reserve_large(numbers, 10);  // never shrinks
  EXPECT_EQ(numbers.capacity(), room);
}

}  // namespace
}  // namespace quarvane::common
