/*
 * Checks loading and saving on real files, then the verdicts of the certificate checks on a store
 * filled in memory. Each file test passes its own temporary folder, so the user's configuration is
 * not touched and no test sees the files of another.
 */
#include "cli/trust/trust_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/trust/pinned_verifier.h"
#include "common/atomic_file.h"
#include "temp_dir.h"
#include "user_config/fingerprint.h"

namespace quarvane::cli {
namespace {

// The fingerprint is taken over raw bytes, so the tests need no well-formed certificate.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(TrustStoreTest, SaveAndLoadRoundTrip) {
  testing::TempDir dir;
  PinStore store;
  store.insert("server.example", "aa:bb");
  store.insert("127.0.0.1", "cc:dd");
  // The "nested" folder does not exist yet, so saving has to create it.
  ASSERT_TRUE(save_trusted_servers(store, dir.path() / "nested").has_value());
  auto loaded = load_trusted_servers(dir.path() / "nested");
  EXPECT_EQ(loaded->pin_of("server.example"), "aa:bb");
  // A bare TOML key with dots would be split into nested tables, so this also shows that hosts are
  // written as quoted keys.
  EXPECT_EQ(loaded->pin_of("127.0.0.1"), "cc:dd");
  EXPECT_FALSE(loaded->load_error());
  // The raw text is checked too, since the desktop client reads the same table name.
  auto text = common::read_file(dir.path() / "nested" / "trusted_servers.toml");
  EXPECT_NE(text->find("[pinned_fingerprints]"), std::string::npos);
}

TEST(TrustStoreTest, MissingFileIsAnEmptyStore) {
  testing::TempDir dir;
  auto store = load_trusted_servers(dir.path());
  EXPECT_TRUE(store->snapshot().empty());
  EXPECT_FALSE(store->load_error());
}

TEST(TrustStoreTest, FilesThatGiveNoPins) {
  struct Case {
    const char* text;
    std::optional<std::string> load_error;
  };
  // The first two files are valid and merely lack the table, so no error is expected. The other
  // two have a wrong type, once for the table and once for a pin, and must give both an error and
  // an empty store.
  const Case cases[] = {
      {"", std::nullopt},
      {"other = 1\n", std::nullopt},
      {"pinned_fingerprints = 3\n", "pinned_fingerprints is not a table"},
      {"[pinned_fingerprints]\nh = 3\n", "pin of h is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::TempDir dir;
    // A fixed temporary name is enough, as every case has a folder to itself.
    ASSERT_TRUE(
        common::replace_file_atomic(dir.path() / "trusted_servers.toml", c.text, "t").has_value());
    auto store = load_trusted_servers(dir.path());
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_EQ(store->load_error(), c.load_error);
  }
}

TEST(TrustStoreTest, DamagedFileIsKeptNotReplaced) {
  testing::TempDir dir;
  const auto path = dir.path() / "trusted_servers.toml";
  // The bracket is never closed, which makes this a syntax error rather than a wrong type.
  ASSERT_TRUE(common::replace_file_atomic(path, std::string_view("[pinned_fingerprints\nx"), "t")
                  .has_value());
  auto store = load_trusted_servers(dir.path());
  EXPECT_TRUE(store->snapshot().empty());
  ASSERT_TRUE(store->load_error());
  // Adding a pin does not clear the load error, so the save below must still be refused although
  // there is something to write.
  store->insert("server.example", "aa:bb");
  auto saved = save_trusted_servers(*store, dir.path());
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("does not parse"), std::string::npos);
  EXPECT_EQ(*common::read_file(path), "[pinned_fingerprints\nx");
}

TEST(PinnedVerifierTest, Outcomes) {
  const auto cert = bytes("certificate");
  const std::string presented = user_config::certificate_fingerprint(cert);
  auto store = std::make_shared<PinStore>();
  store->insert("good.example", presented);
  store->insert("bad.example", user_config::certificate_fingerprint(bytes("other")));
  std::string upper = presented;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store->insert("upper.example", upper);
  const PinnedVerifier verifier(store);

  EXPECT_EQ(verifier.verify_server_pin("good.example", cert), std::nullopt);
  // A host without a pin must be a failure. Its exact text matters, because scripts look for it.
  auto none = verifier.verify_server_pin("new.example", cert);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "quarvane-pinning: NO_PIN host=new.example");
  // The stored pin has the same digits in capitals and is still expected to fail: pins are
  // compared with letter case. The text then quotes the pin as stored.
  auto mismatch = verifier.verify_server_pin("upper.example", cert);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->kind, PinFailure::Kind::kFingerprintMismatch);
  EXPECT_EQ(mismatch->text(),
            "quarvane-pinning: FINGERPRINT_MISMATCH host=upper.example expected=" + upper +
                " got=" + presented);
  EXPECT_TRUE(verifier.verify_server_pin("bad.example", cert));
  EXPECT_EQ(AcceptAny().verify_server_pin("any.example", cert), std::nullopt);
}

}  // namespace
}  // namespace quarvane::cli
