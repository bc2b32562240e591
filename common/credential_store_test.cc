/*
 * Covers the building of entries, the UTF-16 length count and the in-memory store as seen through
 * the public interface. Limits are tested on both sides of the boundary, and refusals by their
 * error kind, not their message.
 */
#include "common/credential_store.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvane::common {
namespace {

using Kind = CredentialError::Kind;

// The limit counts bytes and includes 513 itself; 514 is the first length refused.
TEST(CredentialEntryTest, UserNameLimitIs513Bytes) {
  EXPECT_TRUE(credential_entry("https://a", std::string(513, 'u')).has_value());
  auto refused = credential_entry("https://a", std::string(514, 'u'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::kTooLong);
}

// Only slashes at the end go: those after the scheme and the port number stay.
TEST(CredentialEntryTest, ServerUrlLosesTrailingSlashes) {
  EXPECT_EQ(credential_entry("https://a:8443//", "alice")->server, "https://a:8443");
}

TEST(CredentialStoreTest, Utf16LengthCountsCodeUnits) {
  struct Case {
    std::string text;
    std::size_t bytes;
  };
  // The last three texts are one character each, of two, three and four UTF-8 bytes. Only the
  // four-byte one needs two units, hence 4 bytes.
  const Case cases[] = {
      {"", 0}, {"abc", 6}, {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 2}, {"\xF0\x9F\x98\x80", 4}};
  for (const auto& c : cases)
    EXPECT_EQ(utf16_byte_length(c.text), c.bytes) << c.text;
}

// The same user on two servers must have two separate secrets, and deleting one must leave the
// other. A second delete reports the missing entry instead of succeeding quietly.
TEST(CredentialStoreTest, MemoryStoreKeysByServerAndUser) {
  auto store = make_memory_credential_store();
  const auto a = *credential_entry("https://one", "alice");
  const auto b = *credential_entry("https://two", "alice");
  ASSERT_TRUE(store->write_secret(a, "token-one").has_value());
  ASSERT_TRUE(store->write_secret(b, "token-two").has_value());
  EXPECT_EQ(*store->read_secret(a), "token-one");
  EXPECT_EQ(*store->read_secret(b), "token-two");
  ASSERT_TRUE(store->delete_credential(a).has_value());
  EXPECT_EQ(store->read_secret(a).error().kind(), Kind::kNoEntry);
  EXPECT_EQ(store->delete_credential(a).error().kind(), Kind::kNoEntry);
  EXPECT_EQ(*store->read_secret(b), "token-two");
}

TEST(CredentialStoreTest, SecretLimitIs1280Utf16Units) {
  auto store = make_memory_credential_store();
  const auto entry = *credential_entry("https://one", "alice");
  EXPECT_TRUE(store->write_secret(entry, std::string(1280, 't')).has_value());
  // 1281 ASCII characters make 2562 bytes in UTF-16, just over 2560. The different letter would
  // show if the refused secret had replaced the first.
  auto refused = store->write_secret(entry, std::string(1281, 'x'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::kTooLong);
  EXPECT_EQ(*store->read_secret(entry), std::string(1280, 't'));  // nothing written
}

}  // namespace
}  // namespace quarvane::common
