/*
 * Runs the first-contact flow against a live test server, with string streams in place of the
 * console, and checks what was printed, which error came back and whether a pin was saved. The run
 * helper drives the flow, while pinned loads the trust store again on each call, so it sees what
 * reached the file and not what the flow held in memory.
 */
#include "cli/trust/first_contact.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/api/api_client.h"
#include "cli/api/server_test_env.h"
#include "cli/trust/pinned_verifier.h"

namespace quarvane::cli {
namespace {

class FirstContactTest : public ServerTest {
 protected:
  // Both buffers are emptied first, so a test that calls this several times sees the output of its
  // last run only. The slash added to the URL makes each run cover a URL that ends in one.
  CliResult<void> run(bool yes, bool json, const std::string& answer) {
    std::istringstream in(answer);
    out_.str("");
    err_.str("");
    return trust_server_flow(server().url() + "/", yes, json, ConsoleStreams{in, out_, err_});
  }
  // The key is the bare address without the port, because pins are kept per host.
  std::optional<std::string> pinned() { return load_trusted_servers()->pin_of("127.0.0.1"); }
  std::ostringstream out_, err_;
};

TEST_F(FirstContactTest, PinsThePresentedCertificateAfterConfirmation) {
  // Blanks around the answer and its letter case must not matter.
  auto trusted = run(false, true, "  YES \n");
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(pinned(), server().fingerprint());
  EXPECT_EQ(out_.str(), R"({"fingerprint":")" + server().fingerprint() +
                            R"(","host":"127.0.0.1","trusted":true})"
                            "\n");
  EXPECT_NE(err_.str().find("  Fingerprint: " + server().fingerprint()), std::string::npos);
  EXPECT_NE(err_.str().find("Trust this server? [y/N]: "), std::string::npos);
  // The pin lets a pinned client through.
  EXPECT_TRUE(build_pinned_client(server().url()).login("alice", "pw"));
}

TEST_F(FirstContactTest, AnswersOtherThanYesDecline) {
  // "ye" shows that a part of the word is not enough, and the last case is an empty stream, so end
  // of input must decline too.
  for (const char* answer : {"ye\n", "no\n", "\n", ""}) {
    auto declined = run(false, false, answer);
    ASSERT_FALSE(declined) << answer;
    EXPECT_EQ(declined.error().text(), "Trust declined. The server fingerprint was not pinned.");
  }
  EXPECT_EQ(pinned(), std::nullopt);
}

TEST_F(FirstContactTest, YesSkipsThePrompt) {
  ASSERT_TRUE(run(true, false, ""));
  // The whole of err is compared, so an identity block or a prompt would fail here. The empty
  // input would also decline if it were read.
  EXPECT_EQ(err_.str(), "\nPinned 127.0.0.1 -> " + server().fingerprint() + "\n");
  EXPECT_TRUE(out_.str().empty());
}

TEST_F(FirstContactTest, ReportedFingerprintMustMatchThePresentedOne) {
  auto rotated = server().rotate_certificate("previous");
  ASSERT_TRUE(rotated) << rotated.error();
  // Passing yes skips the question but not the comparison of fingerprints.
  auto refused = run(true, false, "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("refusing to pin"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(pinned(), std::nullopt);
}

TEST_F(FirstContactTest, InvalidUrlAndUnreachableServer) {
  std::istringstream in;
  EXPECT_EQ(trust_server_flow("nope", true, false, ConsoleStreams{in, out_, err_}).error().text(),
            "invalid URL: nope");
  // Nothing is expected to listen on port 1 of the loopback address. Only the start of the message
  // is compared, since the reason after it comes from the transport.
  auto unreachable =
      trust_server_flow("https://127.0.0.1:1", true, false, ConsoleStreams{in, out_, err_});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().text().starts_with(
      "could not reach https://127.0.0.1:1/api/server-info: "));
}

}  // namespace
}  // namespace quarvane::cli
