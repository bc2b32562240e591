// safe_join: a repository-relative path from the server or the web interface
// turned into an absolute path inside one workspace folder, refusing every
// path that breaks the server-path rule (server_path.h: among others empty,
// NUL byte, "\", absolute or drive-prefixed, any "." or ".." component, the
// workspace's own ".quarvane" folder, which only the programs write, so a
// server cannot plant metadata files) and every path that a symbolic link
// leads outside the workspace or into its metadata folder. The target need
// not exist: a missing one is resolved through its nearest existing ancestor.
//
// Stateless; reads attributes and resolves links, creates nothing.
#ifndef QUARVANE_WORKSPACE_SAFE_JOIN_H_
#define QUARVANE_WORKSPACE_SAFE_JOIN_H_

#include <filesystem>
#include <string_view>

#include "workspace/workspace_error.h"

namespace quarvane::workspace {

// The canonical target, or InvalidPath with "empty path", "null byte in
// path", "path too long: {n} bytes", "control character in path", "backslash
// in path not allowed: {rel}", "absolute path not allowed: {rel}", "empty or
// '.' path component not allowed: {rel}", "path traversal not allowed:
// {rel}", "workspace metadata path not allowed: {rel}", "base path not
// accessible ({base}): {error}", "canonicalize {path}: {error}", "cannot
// resolve {path}" or "path escapes workspace: {target} (base: {base})".
WorkspaceResult<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                                 std::string_view rel);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_SAFE_JOIN_H_
