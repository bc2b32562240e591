// Fixture of the file commands: the workspace commands' fixture with a
// workspace of the test repository open as ana's active tab.
#ifndef QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_TEST_SUPPORT_H_

#include <sys/stat.h>

#include "common/file_attributes.h"
#include "desktop/workspace/workspace_commands_test_support.h"

namespace quarvane::desktop {

class FileCommandsTest : public WorkspaceCommandsTest {
 protected:
  // A workspace folder open as the active tab on `server_url` (the first
  // server by default).
  Repository open_workspace(const std::string& name, const std::string& server_url = "") {
    const std::filesystem::path root =
        workspace_with(name, "[repository]\nid = \"" + repo_id_ + "\"\n");
    Repository repo{"ws-" + name,
                    state_->unlocked().active_account.value_or(""),
                    name,
                    repo_id_,
                    "game",
                    server_url.empty() ? server_->url() : server_url,
                    root.string(),
                    {},
                    0};
    AppState& state = state_->unlocked();
    state.open_tabs.push_back(repo);
    state.current_repo = repo;
    root_ = root;
    return repo;
  }

  // Writes `bytes` to <root>/<path>, read-only when asked.
  void put(const std::string& path, const std::string& bytes, bool readonly = false) {
    const std::filesystem::path file = root_ / path;
    std::filesystem::create_directories(file.parent_path());
    if (std::filesystem::exists(file))
      (void)common::set_readonly(file, false);
    std::ofstream(file, std::ios::binary) << bytes;
    if (readonly) {
      ASSERT_TRUE(common::set_readonly(file, true));
    }
  }
  bool is_readonly(const std::string& path) {
    auto readonly = common::is_readonly(root_ / path);
    return readonly && *readonly;
  }

  std::filesystem::path root_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_FILE_COMMANDS_TEST_SUPPORT_H_
