// The [unreal] section of a workspace's .quarvane/config.toml: which engine
// installation the workspace uses (`engine_path`) and the project's engine
// association when it was recorded (`engine_association`).
//
// Readers forgive everything: a missing or damaged file, table or key reads
// as the empty text. The writer takes the workspace's configuration lock and
// replaces the file atomically; a file it cannot read or parse is left as it
// is, never replaced by one holding only [unreal].
#ifndef QUARVANE_DESKTOP_UNREAL_UNREAL_SECTION_H_
#define QUARVANE_DESKTOP_UNREAL_UNREAL_SECTION_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

struct UnrealSection {
  std::string engine_path;
  std::string engine_association;
};

UnrealSection read_unreal_section(const std::filesystem::path& workspace);
std::string read_engine_path(const std::filesystem::path& workspace);

// Sets both keys, keeping every other key and table. The document is written
// anew from its parsed form: comments go, keys come out in byte order.
// FILE_ERROR when the folder cannot be made or the file cannot be read as
// text or written; CONFIG_ERROR with the parser's message when it is not
// TOML, "Invalid [unreal] section" when `unreal` is no table.
CommandResult<void> save_unreal_section(const std::filesystem::path& workspace,
                                        std::string_view engine_path,
                                        std::string_view engine_association);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_UNREAL_UNREAL_SECTION_H_
