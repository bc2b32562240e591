/*
 * Runs the session functions against the test server and an in-memory credential store, so that
 * requests, stored tokens and config.toml can each be inspected. Most tests first store a token,
 * through sign_in or store_token, then restore a session and check the kind of error, whether the
 * token survived and whether the server was asked at all. Others write a config.toml with legacy
 * keys to see when the fallback token is used and when it is scrubbed. Server faults must be set
 * after sign-in and before the session call they are meant to hit.
 */
#include "cli/session/session.h"

#include <gtest/gtest.h>

#include "cli/api/server_test_env.h"
#include "cli/session/user_config.h"
#include "cli/trust/pinned_verifier.h"
#include "common/atomic_file.h"

namespace quarvane::cli {
namespace {

using Kind = CliError::Kind;

// GoogleTest builds a new fixture for each test, so each one begins with an empty store_. The base
// SetUp runs first because pin() and the tests rely on the server it prepares.
class SessionTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    pin();
  }
  // Signs alice in and stores her token the way login does.
  std::string sign_in() {
    // The EXPECT checks don't stop the helper, so a failed login is reported with the server's
    // message. The token is returned for tests that compare it with what the store holds later.
    ApiClient api = build_pinned_client(server().url());
    auto user = api.login("alice", "pw");
    EXPECT_TRUE(user) << (user ? "" : user.error().message());
    EXPECT_TRUE(store_token(*store_, server().url(), "alice", *api.token()));
    return *api.token();
  }
  std::unique_ptr<common::CredentialStore> store_ = common::make_memory_credential_store();
};

TEST_F(SessionTest, StoredTokenRestoresTheSession) {
  sign_in();
  // The token was stored under the URL without a slash; the added one must still lead to the same
  // entry and must not reach base_url.
  auto session = require_session(*store_, server().url() + "/", "alice");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->user.username, "alice");
  EXPECT_EQ(session->api.base_url(), server().url());
  // Restoring costs exactly one validating request; the login before it used another route.
  EXPECT_EQ(requests_to("GET", "/api/repositories").size(), 1u);
}

TEST_F(SessionTest, TokensAreKeptPerServer) {
  sign_in();
  // No token is stored for this address and there is no config.toml to fall back on, so the call
  // ends before any connection is tried. An attempted request would give another kind of error.
  auto other = require_session(*store_, "https://127.0.0.1:1", "alice");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), Kind::kNotAuthenticated);
  EXPECT_TRUE(requests_to("GET", "/api/repositories").empty());
}

TEST_F(SessionTest, RejectedTokenIsDeleted) {
  sign_in();
  // The fault answers the validating request with 401, the one status that makes require_session
  // delete the entry.
  ASSERT_TRUE(server().set_faults(
      {{"rules", {{{"route", "GET /api/repositories"}, {"fault", "status"}, {"status", 401}}}}}));
  auto session = require_session(*store_, server().url(), "alice");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), Kind::kNotAuthenticated);
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), std::nullopt);
}

TEST_F(SessionTest, OtherFailuresKeepTheToken) {
  const std::string token = sign_in();
  // A 500 says nothing about the token, so the error passes through and the entry stays: a server
  // in trouble must not sign users out.
  ASSERT_TRUE(server().set_faults(
      {{"rules", {{{"route", "GET /api/repositories"}, {"fault", "status"}, {"status", 500}}}}}));
  auto session = require_session(*store_, server().url(), "alice");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), Kind::kServer);
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), token);
}

TEST_F(SessionTest, DefaultsComeFromTheUserConfig) {
  // With no config.toml both defaults are empty, and restore_session gives up before it looks at
  // the store.
  EXPECT_EQ(restore_session(*store_).error().kind(), Kind::kNotAuthenticated);
  sign_in();
  std::filesystem::create_directories(config_dir());
  ASSERT_TRUE(common::replace_file_atomic(
      config_dir() / "config.toml",
      "default_server_url = \"" + server().url() + "\"\ndefault_username = \"alice\"\n", "c.tmp"));
  auto session = restore_session(*store_);
  ASSERT_TRUE(session) << session.error().message();
  // An empty user name is replaced by default_username from the file just written, here alice.
  EXPECT_EQ(require_session(*store_, server().url(), "")->user.username, "alice");
}

TEST_F(SessionTest, UnreadableClaimsAreNotAuthenticatedButKept) {
  // store_token compares bytes and doesn't look at claims, so this text is stored like a real
  // token. It fails later, in user_from_token, before a client is built.
  ASSERT_TRUE(store_token(*store_, server().url(), "alice", "not-a-token"));
  EXPECT_EQ(require_session(*store_, server().url(), "alice").error().kind(),
            Kind::kNotAuthenticated);
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), "not-a-token");
}

TEST_F(SessionTest, StoringTokenScrubsLegacyKeysAndRefusesOverlongTokens) {
  std::filesystem::create_directories(config_dir());
  ASSERT_TRUE(
      common::replace_file_atomic(config_dir() / "config.toml",
                                  "default_server_url = \"" + server().url() +
                                      "\"\nauth_token = \"old\"\nauth_username = \"alice\"\n",
                                  "c.tmp"));
  // The store is still empty, so the legacy token answers: the file names this very server and its
  // auth_username is alice.
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), "old");
  // The store refuses 2000 bytes, so store_token returns before the scrub and the old token
  // remains usable.
  auto refused = store_token(*store_, server().url(), "alice", std::string(2000, 't'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::kOther);
  EXPECT_EQ(read_legacy_token("alice"), "old");  // nothing touched on failure
  ASSERT_TRUE(store_token(*store_, server().url(), "alice", "new"));
  EXPECT_EQ(read_legacy_token("alice"), std::nullopt);
  // The legacy keys are gone by now, so this value can only come from the store.
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), "new");
}

TEST_F(SessionTest, ALegacyTokenGoesOnlyToTheServerItsFileNames) {
  std::filesystem::create_directories(config_dir());
  ASSERT_TRUE(common::replace_file_atomic(
      config_dir() / "config.toml",
      std::string_view("default_server_url = \"https://vcs.example.com/\"\n"
                       "auth_token = \"legacy\"\nauth_username = \"alice\"\n"),
      "c.tmp"));
  // The file writes the server with a trailing slash and the caller without one; both are trimmed
  // before they are compared.
  EXPECT_EQ(read_stored_token(*store_, "https://vcs.example.com", "alice"), "legacy");
  EXPECT_EQ(read_stored_token(*store_, server().url(), "alice"), std::nullopt);
  EXPECT_EQ(require_session(*store_, server().url(), "alice").error().kind(),
            Kind::kNotAuthenticated);
  EXPECT_TRUE(requests_to("GET", "/api/repositories").empty()) << "no token went to this server";
}

// A store that gives back something else than it was given, as one that
// loses an encoding on the way would.
class ManglingStore final : public common::CredentialStore {
 private:
  // Drops the last byte of each secret it reads. The check for empty is needed because pop_back on
  // an empty string is undefined.
  common::CredentialResult<std::string> do_read(const common::CredentialEntry& entry) override {
    auto secret = inner_->read_secret(entry);
    if (secret && !secret->empty())
      secret->pop_back();
    return secret;
  }
  common::CredentialResult<void> do_write(const common::CredentialEntry& entry,
                                          std::string_view secret) override {
    // Writing succeeds and keeps the full secret, so only the read-back in store_token can reveal
    // the difference.
    return inner_->write_secret(entry, secret);
  }
  common::CredentialResult<void> do_delete(const common::CredentialEntry& entry) override {
    return inner_->delete_credential(entry);
  }
  std::unique_ptr<common::CredentialStore> inner_ = common::make_memory_credential_store();
};

TEST_F(SessionTest, ATokenThatDoesNotReadBackIsNotKept) {
  std::filesystem::create_directories(config_dir());
  const std::string config = "default_server_url = \"" + server().url() +
                             "\"\nauth_token = \"old\"\nauth_username = \"alice\"\n";
  ASSERT_TRUE(common::replace_file_atomic(config_dir() / "config.toml", config, "c.tmp"));
  ManglingStore mangling;
  // The store gives back "header.claims.signatur", one byte short, which fails the comparison.
  auto stored = store_token(mangling, server().url(), "alice", "header.claims.signature");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(),
            "Could not store the session token: the credential store gave back a different "
            "token");
  // The whole text is compared because even a scrub that kept other keys would write the document
  // anew.
  EXPECT_EQ(common::read_file(config_dir() / "config.toml").value(), config)
      << "the legacy keys stay until a token is really kept";
}

}  // namespace
}  // namespace quarvane::cli
