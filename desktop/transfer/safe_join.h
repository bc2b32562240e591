// safe_join: a repository-relative path from the server or the web interface
// turned into an absolute path inside one workspace folder, refusing every
// path that could name something outside it (empty, NUL byte, absolute or
// drive-prefixed, any ".." component, or a symbolic link leading out), and
// every path into the workspace's own ".quarvane" folder, which only the
// programs write (so a server cannot plant metadata files). The target need
// not exist: a missing one is resolved through its nearest existing
// ancestor. Both "/" and "\" separate components.
//
// Stateless; reads attributes and resolves links, creates nothing.
#ifndef QUARVANE_DESKTOP_TRANSFER_SAFE_JOIN_H_
#define QUARVANE_DESKTOP_TRANSFER_SAFE_JOIN_H_

#include <filesystem>
#include <string_view>

#include "desktop/net/command_error.h"

namespace quarvane::desktop {

// The canonical target, or InvalidPath with "empty path", "null byte in
// path", "absolute path not allowed: {rel}", "path traversal not allowed:
// {rel}", "workspace metadata path not allowed: {rel}", "base path not
// accessible ({base}): {error}", "canonicalize {path}: {error}", "cannot
// resolve {path}" or "path escapes workspace: {target} (base: {base})".
CommandResult<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view rel);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_TRANSFER_SAFE_JOIN_H_
