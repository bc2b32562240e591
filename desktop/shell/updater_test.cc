/*
 * Tests the updater and the minisign check against keys made on the spot, a loopback HTTPS server
 * and a temporary directory. Signer builds public keys and signature files in the encoding
 * verify_minisign takes, and both the signature and the install tests use it. DownloadTest runs
 * real fetches against its own server thread while its observer records what was reported.
 * InstallTest starts from an old program file and checks what is left after a valid or a refused
 * update.
 */
#include "desktop/shell/updater.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <sodium.h>

#include "common/base64.h"
#include "desktop/net/tls_test_server.h"
#include "desktop/shell/minisign.h"
#include "temp_dir.h"

namespace quarvane::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string b64(const Bytes& bytes) {
  return common::base64_encode(std::span<const std::uint8_t>(bytes));
}
std::string b64(std::string_view text) {
  return common::base64_encode(text);
}

// A minisign key pair made for the test, and the two files as the updater
// receives them.
struct Signer {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  // Random for each Signer, so two signers differ in key id as well as in key.
  std::uint8_t id[8];

  // sodium_init gives 0 at first and 1 when already done, so only a negative result is a failure;
  // each Signer may call it.
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }

  // The key line encodes 42 bytes: the two letters, the 8-byte id and the 32-byte key. The whole
  // two-line text is then base64 encoded once more.
  std::string public_key() const {
    Bytes blob = {'E', 'd'};
    blob.insert(blob.end(), id, id + 8);
    blob.insert(blob.end(), pk, pk + 32);
    return b64("untrusted comment: minisign public key\n" + b64(blob) + "\n");
  }

  // Builds the four lines of a signature file: a comment, the signature line of 74 bytes (2
  // letters, 8 of id, 64 of signature), the trusted comment, and the global signature. Prehashed
  // signs the 64-byte BLAKE2b hash of the message and marks it 'D'; otherwise the message itself
  // is signed and marked 'd'.
  std::string sign(std::string_view message, bool prehashed = true,
                   std::string comment = "timestamp:1") const {
    Bytes signed_bytes(message.begin(), message.end());
    if (prehashed) {
      signed_bytes.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(signed_bytes.data(), signed_bytes.size(),
                         reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                         nullptr, 0);
    }
    std::uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, signed_bytes.data(), signed_bytes.size(), sk);
    Bytes line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id, id + 8);
    line.insert(line.end(), sig, sig + sizeof sig);
    // The global signature covers the first signature followed by the comment text, which is what
    // ties the trusted comment to this release.
    Bytes global_message(sig, sig + sizeof sig);
    global_message.insert(global_message.end(), comment.begin(), comment.end());
    std::uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), sk);
    return b64("untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + comment +
               "\n" + b64(Bytes(global, global + sizeof global)) + "\n");
  }
};

TEST(MinisignTest, AcceptsBothAlgorithms) {
  Signer signer;
  EXPECT_TRUE(verify_minisign("release", signer.sign("release", true), signer.public_key()));
  EXPECT_TRUE(verify_minisign("release", signer.sign("release", false), signer.public_key()));
}

TEST(MinisignTest, RefusesTamperingAndOtherKeys) {
  Signer signer, other;
  EXPECT_NE(verify_minisign("releasE", signer.sign("release"), signer.public_key())
                .error()
                .find("does not verify"),
            std::string::npos);
  EXPECT_NE(verify_minisign("release", signer.sign("release"), other.public_key())
                .error()
                .find("key id mismatch"),
            std::string::npos);
  // Same key id, different key: the signature itself fails.
  Signer impostor;
  // With the ids equal the id comparison can no longer tell the keys apart, so only the signature
  // check can refuse this one.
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
  // Swaps 11 characters for 11 others, leaving the file's layout and the release's own signature
  // intact. Only the global signature is broken, hence the error must name the trusted comment.
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_NE(
      verify_minisign("release", b64(text), signer.public_key()).error().find("trusted comment"),
      std::string::npos);
}

TEST(UpdaterTest, VersionsCompareSemantically) {
  EXPECT_TRUE(is_newer_version("1.6.87", "1.6.86"));
  EXPECT_TRUE(is_newer_version("v1.10.0", "1.6.86"));
  EXPECT_TRUE(is_newer_version("2.0.0", "1.6.86"));
  EXPECT_FALSE(is_newer_version("1.6.86", "1.6.86"));
  // 9 is less than 86 as a number, though "9" sorts after "86" as text.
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
  // The outer result says the manifest was readable; the inner optional is empty because nothing
  // newer is offered.
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto older = parse_update_manifest(manifest("1.5.0"), "1.6.86");
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
  EXPECT_FALSE(parse_update_manifest("not json", "1.6.86"));
  // The version is newer here, so the missing platform entry is reached and is an error.
  EXPECT_FALSE(parse_update_manifest(R"({"version":"9.0.0","platforms":{}})", "1.6.86"));
}

TEST(UpdaterTest, FetchesOverHttpsOnly) {
  // Nothing needs to listen on this port: the prefix check fails before any connection is tried.
  auto plain = fetch_https("http://127.0.0.1:1/latest.json", std::chrono::milliseconds(100));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Updates are fetched over https only");
}

// A loopback HTTPS server whose certificate (CN localhost) the fetch trusts
// in place of the system's store.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate_.cert);
    char* pem = nullptr;
    long size = BIO_get_mem_data(bio, &pem);
    // The PEM text belongs to the BIO, so it is copied before BIO_free.
    options_.trusted_pem.assign(pem, static_cast<std::size_t>(size));
    BIO_free(bio);
    options_.observer = &observer_;
    // These callbacks run inside fetch_https on the test's own thread, so the counters need no
    // lock; the server's handlers only read release_.
    observer_.started = [this](std::optional<std::uint64_t> length) {
      seen_.push_back(download_started_message(length));
    };
    observer_.progress = [this](std::size_t n) {
      received_ += n;
      ++pieces_;
    };

    server_.Get("/release", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(release_, "application/octet-stream");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/release");
    });
    server_.Get("/streamed", [this](const httplib::Request&, httplib::Response& res) {
      // A chunked reply carries no Content-Length, which is how the null length arises. The 300000
      // bytes go out as seven writes of 40000 and one of 20000, then done.
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset < release_.size())
              sink.write(release_.data() + offset,
                         std::min<std::size_t>(40000, release_.size() - offset));
            else
              sink.done();
            return true;
          });
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "text/plain");
    });
    server_.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such release", "text/plain");
    });
    // Binding happens before the thread starts, so the port is known here and can be used in the
    // urls.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the server runs, so that neither a request nor TearDown's stop gets ahead of it.
    while (!server_.is_running())
      std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    // stop makes listen_after_bind return. The join must follow, since destroying a joinable
    // std::thread ends the process.
    if (thread_.joinable())
      thread_.join();
  }
  std::string url(std::string_view path) const {
    // Uses the name localhost and not the bound address, because the host must match the
    // certificate's name.
    return "https://localhost:" + std::to_string(port_) + std::string(path);
  }

  // Much larger than one libcurl write, so a fetch has to report several pieces.
  std::string release_ = std::string(300000, 'q');
  // Declared before server_, whose constructor takes its certificate and key from here.
  desktop::tls_test::TestCertificate certificate_;
  httplib::SSLServer server_{certificate_.cert, certificate_.key};
  std::thread thread_;
  int port_ = 0;
  FetchOptions options_;
  DownloadObserver observer_;
  std::vector<std::string> seen_;
  std::size_t received_ = 0;
  int pieces_ = 0;
};

TEST_F(DownloadTest, ReportsTheLengthOnceThenEveryPiece) {
  struct Case {
    const char* path;
    std::string started;
  };
  const Case cases[] = {
      {"/release", R"({"data":{"contentLength":300000},"event":"Started"})"},
      {"/moved",
       R"({"data":{"contentLength":300000},"event":"Started"})"},  // the release's length, not the
                                                                   // redirect's
      {"/streamed", R"({"data":{"contentLength":null},"event":"Started"})"},
  };
  for (const Case& c : cases) {
    // The observer adds to these over the fixture's whole life, so each case starts them afresh.
    seen_.clear();
    received_ = 0;
    pieces_ = 0;
    auto body = fetch_https(url(c.path), options_);
    ASSERT_TRUE(body) << c.path << ": " << body.error();
    EXPECT_EQ(*body, release_) << c.path;
    EXPECT_EQ(seen_, std::vector<std::string>{c.started}) << c.path;
    EXPECT_EQ(received_, release_.size()) << c.path;
    EXPECT_GT(pieces_, 1) << c.path;
  }
}

TEST_F(DownloadTest, AnEmptyReleaseStartsAndAnErrorPageReportsNothing) {
  auto empty = fetch_https(url("/empty"), options_);
  ASSERT_TRUE(empty) << empty.error();
  // A known length of 0 is reported as 0, not as null, although no piece ever arrives.
  EXPECT_EQ(seen_, std::vector<std::string>{R"({"data":{"contentLength":0},"event":"Started"})"});
  seen_.clear();
  auto gone = fetch_https(url("/gone"), options_);
  ASSERT_FALSE(gone);
  // The 404 page has a body, so the status is caught in the write callback and its bytes are never
  // counted.
  EXPECT_EQ(gone.error(), "HTTP status 404");
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(received_, 0u);
}

TEST_F(DownloadTest, AnUntrustedCertificateFails) {
  options_.trusted_pem.clear();  // the system's store knows no such certificate
  auto refused = fetch_https(url("/release"), options_);
  ASSERT_FALSE(refused);
  // The TLS handshake fails before there is any reply, so nothing has started.
  EXPECT_TRUE(seen_.empty());
}

// The expected text has "data" ahead of "event", though the code that builds the message names
// them the other way round.
TEST(DownloadMessagesTest, ChannelMessagesAsThePageReadsThem) {
  EXPECT_EQ(download_progress_message(16384),
            R"({"data":{"chunkLength":16384},"event":"Progress"})");
  EXPECT_EQ(download_finished_message(), R"({"event":"Finished"})");
}

class InstallTest : public ::testing::Test {
 protected:
  quarvane::testing::TempDir dir_;
  std::filesystem::path target_ = dir_.path() / "quarvane-desktop";
  Signer signer_;
  // The old contents let a refused update be told apart from one that emptied or replaced the
  // file.
  void SetUp() override { std::ofstream(target_) << "old program"; }
  std::string contents() {
    std::ifstream in(target_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(InstallTest, ValidSignatureInstalls) {
  ASSERT_TRUE(
      install_update("new program", signer_.sign("new program"), signer_.public_key(), target_));
  EXPECT_EQ(contents(), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions alone.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(InstallTest, BadSignatureOrKeyMismatchIsRefusedAndChangesNothing) {
  Signer other;
  // The right key over a different message; the next case is the right message under another key,
  // which stops at the key id.
  auto bad =
      install_update("new program", signer_.sign("other program"), signer_.public_key(), target_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Update refused: ")) << bad.error();
  auto mismatch =
      install_update("new program", other.sign("new program"), signer_.public_key(), target_);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().find("key id mismatch"), std::string::npos) << mismatch.error();
  EXPECT_EQ(contents(), "old program");
  // The one entry is the target itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}),
            1);  // no temp file left
}

}  // namespace
}  // namespace quarvane::desktop
