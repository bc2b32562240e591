// get_file_history's entries as the dispatcher hands them on.
#include "desktop/workspace/file_commands.h"
#include "desktop/workspace/file_commands_test_support.h"

namespace quarvane::desktop {
namespace {

class RevisionCommandsTest : public FileCommandsTest {
 protected:
  void SetUp() override {
    FileCommandsTest::SetUp();
    if (HasFatalFailure())
      return;
    commit({{"Doc.txt", "first"}});
    commit({{"Doc.txt", "second"}});
    sign_in_ana();
    open_workspace("w");
    (void)requests();
  }
};

// The request targets, the restore and the content tables run through the
// headless host (tests/e2e/listing_e2e_test.cc); the order of the keys the
// interface receives is seen only here, before any JSON reader sorts them.
TEST_F(RevisionCommandsTest, HistoryEntriesCarryTheInterfacesKeysInOrder) {
  Answer history = call("get_file_history", {{"path", "Doc.txt"}});
  ASSERT_TRUE(history.ok) << history.body.dump();
  ASSERT_EQ(history.body.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = history.body[0].begin(); it != history.body[0].end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"commit_hash", "message", "author", "created_at", "files"}));
  std::vector<std::string> file_keys;
  for (auto it = history.body[0]["files"][0].begin(); it != history.body[0]["files"][0].end(); ++it)
    file_keys.push_back(it.key());
  EXPECT_EQ(file_keys,
            (std::vector<std::string>{"path", "revision_number", "file_size", "is_delete"}));
  EXPECT_EQ(history.body[0]["files"][0]["is_delete"], false);
}

}  // namespace
}  // namespace quarvane::desktop
