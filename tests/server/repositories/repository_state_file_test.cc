#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

TEST_F(TestServerTest, DataFolderKeepsRepositoriesAcrossRuns) {
  quarvane::testing::TempDir data;
  start([&](ServerOptions& o) { o.data_folder = data.path(); });
  std::string token = login("alice", "alice-pw");
  check_in(token, "kept.txt", "persistent bytes", 4);
  post(token, "/api/files/1/checkout", {{"paths", {"kept.txt"}}});
  start([&](ServerOptions& o) { o.data_folder = data.path(); });
  token = login("alice", "alice-pw");
  EXPECT_EQ(get(token, "/api/files/1/content?path=kept.txt")->body, "persistent bytes");
  // Its hash was never asked for before the restart, so it is worked out
  // from the chunks the folder kept.
  EXPECT_EQ(json::parse(get(token, "/api/files/1/list")->body)["data"][0]["content_hash"],
            common::sha256_hex(std::string("persistent bytes")));
  EXPECT_EQ(json::parse(get(token, "/api/locks/1/status")->body)["data"].size(), 1u);
  EXPECT_EQ(json::parse(get(token, "/api/repositories")->body)["data"].size(), 1u);
}

}  // namespace
}  // namespace quarvane::test_server
