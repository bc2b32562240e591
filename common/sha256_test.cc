/*
 * Checks SHA-256 against two published digests, for the empty message and abc, and the piecewise
 * form against the one-call form.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, IncrementalEqualsOneShotAndResets) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256 h;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The cut after ten bytes falls inside a 64-byte block, so the first part must be buffered until
  // the rest arrives.
  h.update(bytes.first(10));
  h.update(bytes.subspan(10));
  EXPECT_EQ(h.finish(), sha256(bytes));
  // Hashing the same text again would give another digest if state from the first message
  // remained.
  h.update(bytes);
  EXPECT_EQ(h.finish(), sha256(bytes)) << "finish() must leave the object ready for a new message";
}

}  // namespace
}  // namespace quarvane::common
