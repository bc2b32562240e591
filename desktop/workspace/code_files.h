// Whether a path is source the editor binaries are built from: a check-in
// that adds such a file publishes the binaries, and the builds side counts
// them among a workspace's checkouts.
#ifndef QUARVANE_DESKTOP_WORKSPACE_CODE_FILES_H_
#define QUARVANE_DESKTOP_WORKSPACE_CODE_FILES_H_

#include <string_view>

namespace quarvane::desktop {

// A path whose lower-cased text ends in ".cpp", ".h", ".hpp", ".c", ".cs",
// ".build.cs", ".target.cs", ".uproject" or ".uplugin".
bool is_code_file(std::string_view path);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_WORKSPACE_CODE_FILES_H_
