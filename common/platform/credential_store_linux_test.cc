// Runs against a real Secret Service: scripts/with-keyring starts a private
// gnome-keyring for the test run.
#include <gtest/gtest.h>

#include <string>

#include "common/credential_store.h"
#include "common/uuid.h"

namespace quarvane::common {
namespace {

using Kind = CredentialError::Kind;

// One entry goes through write, overwrite, read and delete while its neighbour must keep its own
// secret throughout.
TEST(SecretServiceStoreTest, RoundTripKeyedByServerAndUser) {
  auto store = make_system_credential_store();
  // A server of its own per run, so nothing else in the keyring is touched.
  const std::string server = "https://test-" + uuid_v4() + ".invalid";
  // The two entries share the user and differ only in the :1 or :2 at the end of the server, so a
  // store that looked at the user alone would let token-two replace token-one.
  const auto one = *credential_entry(server + ":1", "alice");
  const auto two = *credential_entry(server + ":2", "alice");

  // Reading before the first write also probes the service: kUnavailable skips the test, while an
  // error other than kNoEntry fails it.
  auto absent = store->read_secret(one);
  ASSERT_FALSE(absent.has_value());
  if (absent.error().kind() == Kind::kUnavailable) {
    GTEST_SKIP() << "no Secret Service reachable (run under scripts/with-keyring): "
                 << absent.error().message();
  }
  ASSERT_EQ(absent.error().kind(), Kind::kNoEntry) << absent.error().message();

  auto written = store->write_secret(one, "token-one");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  ASSERT_TRUE(store->write_secret(two, "token-two").has_value());
  // Writing to an existing entry must replace its secret. The renewal comes after the write to the
  // second entry, so a renewal that landed there would show in the reads below.
  ASSERT_TRUE(store->write_secret(one, "token-one-renewed").has_value());
  // value_or turns a failed read into a plain mismatch with "?", so the test reports it and goes
  // on to the deletes.
  EXPECT_EQ(store->read_secret(one).value_or("?"), "token-one-renewed");
  EXPECT_EQ(store->read_secret(two).value_or("?"), "token-two");

  ASSERT_TRUE(store->delete_credential(one).has_value());
  EXPECT_EQ(store->read_secret(one).error().kind(), Kind::kNoEntry);
  // Deleting an entry that is already gone is reported as kNoEntry, not as success.
  EXPECT_EQ(store->delete_credential(one).error().kind(), Kind::kNoEntry);
  EXPECT_EQ(store->read_secret(two).value_or("?"), "token-two");
  EXPECT_TRUE(store->delete_credential(two).has_value());
}

// Both entries carry the same user, and neither may answer for the other, whichever is written or
// deleted first.
TEST(SecretServiceStoreTest, TheUserOnlyEntryIsApartFromTheServersEntries) {
  auto store = make_system_credential_store();
  // A user of its own per run, so nothing else in the keyring is touched.
  const std::string user = "test-" + uuid_v4();
  const auto server = *credential_entry("https://test.invalid", user);
  const auto user_only = *user_only_credential_entry(user);
  auto absent = store->read_secret(user_only);
  ASSERT_FALSE(absent.has_value());
  if (absent.error().kind() == Kind::kUnavailable)
    GTEST_SKIP() << "no Secret Service reachable: " << absent.error().message();

  ASSERT_TRUE(store->write_secret(user_only, "old-form").has_value());
  // Only the user-only entry exists at this point, so a lookup by server and user that fell back
  // to the user alone would find old-form here.
  EXPECT_EQ(store->read_secret(server).error().kind(), Kind::kNoEntry);
  ASSERT_TRUE(store->write_secret(server, "keyed").has_value());
  EXPECT_EQ(store->read_secret(user_only).value_or("?"), "old-form");
  ASSERT_TRUE(store->delete_credential(user_only).has_value());
  // The user-only delete must match just its own entry, although the keyed one holds the same
  // user.
  EXPECT_EQ(store->read_secret(server).value_or("?"), "keyed");
  EXPECT_TRUE(store->delete_credential(server).has_value());
}

// There is no skip for kUnavailable here: with no service reachable, the test passes only if the
// length is checked before the service is contacted.
TEST(SecretServiceStoreTest, OverlongSecretIsRefusedBeforeTheStore) {
  auto store = make_system_credential_store();
  const auto entry = *credential_entry("https://test-" + uuid_v4() + ".invalid", "alice");
  auto refused = store->write_secret(entry, std::string(2000, 't'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::kTooLong);
}

}  // namespace
}  // namespace quarvane::common
