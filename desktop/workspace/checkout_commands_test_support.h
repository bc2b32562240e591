// Fixture of the file commands: the workspace commands' fixture with an open
// workspace of the test server's repository, whose files can be brought in
// as a sync leaves them (read-only, with their snapshot and revision).
#ifndef QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_TEST_SUPPORT_H_
#define QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_TEST_SUPPORT_H_

#include "common/file_attributes.h"
#include "desktop/workspace/workspace_commands_test_support.h"
#include "workspace/atomic_write.h"
#include "workspace/checkouts.h"
#include "workspace/snapshot_files.h"

namespace quarvane::desktop {

class CheckoutCommandsTest : public WorkspaceCommandsTest {
 protected:
  // A workspace open as the current one, with `checked_out` in its records.
  Repository open_workspace(const std::string& name, const std::vector<std::string>& checked_out) {
    const std::filesystem::path root =
        workspace_with(name, "[repository]\nid = \"" + repo_id_ + "\"\n");
    Repository repo{"ws-" + name,
                    state_->unlocked().active_account.value_or(""),
                    name,
                    repo_id_,
                    "game",
                    server_->url(),
                    root.string(),
                    {},
                    0};
    workspace::update_checkouts(root, repo.workspace_id, checked_out, {});
    AppState& state = state_->unlocked();
    state.open_tabs.push_back(repo);
    state.current_repo = repo;
    open_ = repo;
    return repo;
  }

  // Writes `bytes` at `path` of the open workspace as a sync of `revision`
  // leaves it.
  void synced(const std::string& path, const std::string& bytes, std::int32_t revision) {
    const std::filesystem::path root = open_->local_path;
    ASSERT_TRUE(workspace::write_server_file(
        root, path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    const std::vector<workspace::SnapshotEntry> entries{{path, revision}};
    workspace::snapshot_files_with_revisions(root, entries);
  }
  // The server's current revision of `path`, 0 when it has none.
  std::int32_t revision_of(const std::string& path) {
    auto status = ana_->file_status(repo_id_, {path});
    EXPECT_TRUE(status && status->size() == 1u);
    return status && status->size() == 1u ? (*status)[0].version : 0;
  }
  // Who holds the server's lock on `path`, "" for nobody.
  std::string lock_holder(const std::string& path) {
    auto status = ana_->file_status(repo_id_, {path});
    EXPECT_TRUE(status && status->size() == 1u);
    return status && status->size() == 1u ? (*status)[0].locked_by.value_or("") : "";
  }
  bool writable(const std::string& path) {
    auto readonly = common::is_readonly(std::filesystem::path(open_->local_path) / path);
    EXPECT_TRUE(readonly) << path;
    return readonly && !*readonly;
  }
  workspace::CheckedOutSet records() {
    return workspace::load_checkouts(open_->local_path, open_->workspace_id);
  }
  std::string content(const std::string& path) {
    return read(std::filesystem::path(open_->local_path) / path);
  }
  void edit(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file = std::filesystem::path(open_->local_path) / path;
    ASSERT_TRUE(common::set_readonly(file, false));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::optional<Repository> open_;
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CHECKOUT_COMMANDS_TEST_SUPPORT_H_
