// The rule for a file holding a local edit, which a download must not
// overwrite: a file in the checkout records, or one that exists writable and
// differs from its snapshot (size or last-write time) or has none. A read-only
// file holds no edit of the user's: files nobody checked out stay read-only,
// so it holds what a download or check-in last wrote there.
//
// Read once from the checkout records and snapshots, then asked per file; an
// instance is immutable and safe to share between threads.
#ifndef QUARVANE_WORKSPACE_LOCAL_EDITS_H_
#define QUARVANE_WORKSPACE_LOCAL_EDITS_H_

#include <filesystem>
#include <string_view>

#include "workspace/checkouts.h"
#include "workspace/snapshots.h"

namespace quarvane::workspace {

class LocalEdits {
 public:
  static LocalEdits load(const std::filesystem::path& workspace_root,
                         std::string_view workspace_id);

  // Whether <root>/<path> holds an edit. A path safe_join refuses holds none
  // here: whoever would write it refuses it too.
  bool protects(std::string_view path) const;

 private:
  std::filesystem::path root_;
  CheckedOutSet checked_out_;
  FileSnapshots snapshots_;
};

// LocalEdits::load(...).protects(path), for one file.
bool is_local_edit(const std::filesystem::path& workspace_root, std::string_view workspace_id,
                   std::string_view path);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_LOCAL_EDITS_H_
