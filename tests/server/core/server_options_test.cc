/*
 * Exercises parse_server_options with whole command lines and no running server. Each case goes
 * through parse(), then checks either the resulting fields or that the arguments were refused.
 * Only the accounts case touches the disk, in a temporary folder.
 */
#include "core/server_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "temp_dir.h"

namespace quarvane::test_server {
namespace {

std::expected<ServerOptions, OptionsError> parse(std::vector<const char*> args) {
  // The parser takes the first element as the program name and skips it; without this the first
  // flag of each case would be lost.
  args.insert(args.begin(), "quarvane-test-server");
  return parse_server_options(static_cast<int>(args.size()), args.data());
}

TEST(ServerOptionsTest, DefaultsToAFreeLoopbackPortWithNoAccounts) {
  auto options = parse({});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 0);
  EXPECT_TRUE(options->users.empty());
  // Only the floor is fixed, since the count grows with the processors of the machine running the
  // test.
  EXPECT_GE(options->threads, 64);
  EXPECT_EQ(options->keep_alive_seconds, 5);
  EXPECT_EQ(parse({"--keep-alive", "3600"})->keep_alive_seconds, 3600);
  EXPECT_FALSE(parse({"--keep-alive", "0"}));
}

TEST(ServerOptionsTest, ListensOnLoopbackOnly) {
  EXPECT_TRUE(parse({"--listen", "127.0.0.1:8443"}));
  EXPECT_TRUE(parse({"--listen", "[::1]:0"}));
  EXPECT_TRUE(parse({"--listen", "localhost:0"}));
  // The first three fail on the host, the others on a missing port, a non-numeric one and one
  // above 65535.
  for (const char* bad : {"0.0.0.0:0", "192.168.1.2:0", "example.com:0", "127.0.0.1", "127.0.0.1:x",
                          "127.0.0.1:70000"}) {
    EXPECT_FALSE(parse({"--listen", bad})) << bad;
  }
}

TEST(ServerOptionsTest, UsersFromFlagsAndFile) {
  quarvane::testing::TempDir dir;
  {
    // The inner scope closes the stream, so the text is on disk before parse() reads it.
    std::ofstream out(dir / "users");
    out << "# accounts\n\nbob:pw:with:colons:admin\n";
  }
  std::string file = (dir / "users").string();
  auto options = parse({"--user", "alice:secret:user", "--users-file", file.c_str()});
  ASSERT_TRUE(options) << options.error().text;
  ASSERT_EQ(options->users.size(), 2u);
  EXPECT_EQ(options->users[0].username, "alice");
  EXPECT_EQ(options->users[0].password, "secret");
  EXPECT_EQ(options->users[1].password, "pw:with:colons");
  EXPECT_EQ(options->users[1].role, "admin");
  // Each entry lacks a field or leaves one empty: name, password or role.
  for (const char* bad : {"alice", "alice:pw", ":pw:user", "alice::user", "alice:pw:"}) {
    EXPECT_FALSE(parse({"--user", bad})) << bad;
  }
}

TEST(ServerOptionsTest, BenchModeSilencesLogs) {
  auto options = parse({"--bench", "--latency-ms", "20"});
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->quiet);
  EXPECT_EQ(options->faults["latency_ms"], 20);
  EXPECT_FALSE(parse({"--cert", "c.pem"}));  // --key missing
  EXPECT_TRUE(parse({"--help"}).error().help);
}

}  // namespace
}  // namespace quarvane::test_server
