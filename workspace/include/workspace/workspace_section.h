// The desktop's updates of the [workspace] table of ".quarvane/config.toml":
// the owner a first open records, and the id and name an open or a rename
// records. The whole document is parsed and written back, so every other
// table ([repository], the desktop's [unreal]) keeps its keys and values;
// comments and the layout are not kept. The file is replaced atomically, and
// a file that does not parse is left exactly as it is.
#ifndef QUARVANE_WORKSPACE_WORKSPACE_SECTION_H_
#define QUARVANE_WORKSPACE_WORKSPACE_SECTION_H_

#include <filesystem>
#include <string_view>

#include "workspace/workspace_error.h"

namespace quarvane::workspace {

// Sets `owner` in [workspace] of <root>/.quarvane/config.toml, adding the
// table when it is missing. Errors: Io (read, write, not UTF-8); Config with
// the TOML reader's text, or "Invalid workspace section" when `workspace` is
// not a table.
WorkspaceResult<void> set_workspace_owner(const std::filesystem::path& root,
                                          std::string_view owner);

// The same, setting `id` and `name`.
WorkspaceResult<void> update_workspace_section(const std::filesystem::path& root,
                                               std::string_view id, std::string_view name);

// The same in [repository], setting `id` (a workspace whose configuration
// lost its repository id takes the one the server lists under its name).
WorkspaceResult<void> set_repository_id(const std::filesystem::path& root, std::string_view id);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_WORKSPACE_SECTION_H_
