#include "workspace/local_edits.h"

#include <sys/stat.h>

#include <string>

#include "common/file_attributes.h"
#include "workspace/safe_join.h"

namespace quarvane::workspace {

LocalEdits LocalEdits::load(const std::filesystem::path& workspace_root,
                            std::string_view workspace_id) {
  LocalEdits edits;
  edits.root_ = workspace_root;
  edits.checked_out_ = load_checkouts(workspace_root, workspace_id);
  edits.snapshots_ = load_snapshots(workspace_root);
  return edits;
}

bool LocalEdits::protects(std::string_view path) const {
  if (checked_out_.contains(std::string(path)))
    return true;
  WorkspaceResult<std::filesystem::path> target = safe_join(root_, path);
  if (!target)
    return false;
  struct stat st {};
  if (::stat(target->c_str(), &st) != 0)
    return false;  // nothing there to lose
  // Even when the download that wrote it (one that records no snapshot)
  // left it unlike its snapshot.
  common::IoResult<bool> readonly = common::is_readonly(*target);
  if (readonly && *readonly)
    return false;
  auto snapshot = snapshots_.files.find(std::string(path));
  if (snapshot == snapshots_.files.end())
    return true;
  // On the snapshots' own scale: times before 1970 are recorded as 0.
  const std::int64_t mtime_ms =
      st.st_mtim.tv_sec < 0
          ? 0
          : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return static_cast<std::uint64_t>(st.st_size) != snapshot->second.size ||
         mtime_ms != snapshot->second.mtime_ms;
}

bool is_local_edit(const std::filesystem::path& workspace_root, std::string_view workspace_id,
                   std::string_view path) {
  return LocalEdits::load(workspace_root, workspace_id).protects(path);
}

}  // namespace quarvane::workspace
