#include "desktop/shell/updater.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "common/base64.h"
#include "desktop/shell/minisign.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& bytes) { return common::base64_encode(std::span<const std::uint8_t>(bytes)); }
std::string b64(std::string_view text) { return common::base64_encode(text); }

// A minisign key pair made for the test, and the two files as the updater
// receives them.
struct Signer {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  std::uint8_t id[8];

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }

  std::string public_key() const {
    Bytes blob = {'E', 'd'};
    blob.insert(blob.end(), id, id + 8);
    blob.insert(blob.end(), pk, pk + 32);
    return b64("untrusted comment: minisign public key\n" + b64(blob) + "\n");
  }

  std::string sign(std::string_view message, bool prehashed = true, std::string comment = "timestamp:1") const {
    Bytes signed_bytes(message.begin(), message.end());
    if (prehashed) {
      signed_bytes.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(signed_bytes.data(), signed_bytes.size(),
                         reinterpret_cast<const std::uint8_t*>(message.data()), message.size(), nullptr, 0);
    }
    std::uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, signed_bytes.data(), signed_bytes.size(), sk);
    Bytes line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id, id + 8);
    line.insert(line.end(), sig, sig + sizeof sig);
    Bytes global_message(sig, sig + sizeof sig);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), sk);
    return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
               b64(Bytes(global, global + sizeof global)) + "\n");
  }
};

TEST(MinisignTest, AcceptsBothAlgorithms) {
  Signer signer;
  EXPECT_TRUE(verify_minisign("release", signer.sign("release", true), signer.public_key()));
  EXPECT_TRUE(verify_minisign("release", signer.sign("release", false), signer.public_key()));
}

TEST(MinisignTest, RefusesTamperingAndOtherKeys) {
  Signer signer, other;
  EXPECT_NE(verify_minisign("releasE", signer.sign("release"), signer.public_key()).error().find("does not verify"),
            std::string::npos);
  EXPECT_NE(verify_minisign("release", signer.sign("release"), other.public_key()).error().find("key id mismatch"),
            std::string::npos);
  // Same key id, different key: the signature itself fails.
  Signer impostor;
  std::memcpy(impostor.id, signer.id, 8);
  EXPECT_FALSE(verify_minisign("release", impostor.sign("release"), signer.public_key()));
  EXPECT_FALSE(verify_minisign("release", "not base64!", signer.public_key()));
  EXPECT_FALSE(verify_minisign("release", signer.sign("release"), "bm90IGEga2V5"));
}

TEST(MinisignTest, RefusesAnAlteredTrustedComment) {
  Signer signer;
  auto sig_file = common::base64_decode(signer.sign("release"));
  ASSERT_TRUE(sig_file);
  std::string text(sig_file->begin(), sig_file->end());
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_NE(verify_minisign("release", b64(text), signer.public_key()).error().find("trusted comment"),
            std::string::npos);
}

TEST(UpdaterTest, VersionsCompareSemantically) {
  EXPECT_TRUE(is_newer_version("1.6.87", "1.6.86"));
  EXPECT_TRUE(is_newer_version("v1.10.0", "1.6.86"));
  EXPECT_TRUE(is_newer_version("2.0.0", "1.6.86"));
  EXPECT_FALSE(is_newer_version("1.6.86", "1.6.86"));
  EXPECT_FALSE(is_newer_version("1.6.9", "1.6.86"));
  EXPECT_FALSE(is_newer_version("banana", "1.6.86"));
}

TEST(UpdaterTest, ManifestOffersOnlyNewerReleases) {
  auto manifest = [](std::string version) {
    return R"({"version":")" + version +
           R"(","pub_date":"2026-01-01T00:00:00Z","notes":"n","platforms":{"linux-x86_64":{"url":"https://d/q","signature":"c2ln"}}})";
  };
  auto newer = parse_update_manifest(manifest("1.7.0"), "1.6.86");
  ASSERT_TRUE(newer);
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "1.7.0");
  EXPECT_EQ((*newer)->url, "https://d/q");
  EXPECT_EQ((*newer)->date, "2026-01-01T00:00:00Z");
  auto same = parse_update_manifest(manifest("1.6.86"), "1.6.86");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto older = parse_update_manifest(manifest("1.5.0"), "1.6.86");
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
  EXPECT_FALSE(parse_update_manifest("not json", "1.6.86"));
  EXPECT_FALSE(parse_update_manifest(R"({"version":"9.0.0","platforms":{}})", "1.6.86"));
}

TEST(UpdaterTest, FetchesOverHttpsOnly) {
  auto plain = fetch_https("http://127.0.0.1:1/latest.json", std::chrono::milliseconds(100));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Updates are fetched over https only");
}

class InstallTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path target_ = dir_.path() / "quarvane-desktop";
  Signer signer_;
  void SetUp() override { std::ofstream(target_) << "old program"; }
  std::string contents() {
    std::ifstream in(target_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(InstallTest, ValidSignatureInstalls) {
  ASSERT_TRUE(install_update("new program", signer_.sign("new program"), signer_.public_key(), target_));
  EXPECT_EQ(contents(), "new program");
  struct stat st{};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(InstallTest, BadSignatureOrKeyMismatchIsRefusedAndChangesNothing) {
  Signer other;
  auto bad = install_update("new program", signer_.sign("other program"), signer_.public_key(), target_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Update refused: ")) << bad.error();
  auto mismatch = install_update("new program", other.sign("new program"), signer_.public_key(), target_);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().find("key id mismatch"), std::string::npos) << mismatch.error();
  EXPECT_EQ(contents(), "old program");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // no temp file left
}

}  // namespace
}  // namespace quarvane::desktop
