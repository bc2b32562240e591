/*
 * Turns a server-relative path into a local one below a base folder, or refuses it with a message.
 * The text is checked first, without the disk. Then links are resolved in the part that exists,
 * and the result is compared with the resolved base. Both stages are needed: the text rule cannot
 * see links, and the comparison relies on the rule having removed ".." from the names appended
 * unresolved.
 */
#include "workspace/safe_join.h"

#include <string>
#include <system_error>
#include <vector>

#include "workspace/server_path.h"

namespace quarvane::workspace {
namespace {

// Any failed lookup counts as not there, not just a missing entry. A single name of 4096 bytes
// passes the text rule but is too long for the file system; its lookup fails, and safe_join
// resolves the parent instead.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

// Compares whole components, so /ws2/a does not start with /ws. Equal paths pass.
bool starts_with_components(const std::filesystem::path& target,
                            const std::filesystem::path& base) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b)
      return false;
  }
  return true;
}

WorkspaceError metadata_path_error(std::string_view rel) {
  return WorkspaceError::invalid_path("workspace metadata path not allowed: " + std::string(rel));
}

// The refusal of a text that breaks the server-path rule.
WorkspaceError syntax_error(ServerPathFault fault, std::string_view rel) {
  const std::string text(rel);
  switch (fault) {
    case ServerPathFault::kEmpty:
      return WorkspaceError::invalid_path("empty path");
    case ServerPathFault::kNullByte:
      return WorkspaceError::invalid_path("null byte in path");
    case ServerPathFault::kTooLong:
      return WorkspaceError::invalid_path("path too long: " + std::to_string(rel.size()) +
                                          " bytes");
    case ServerPathFault::kControlCharacter:
      // The text itself is left out: it would carry the character into logs.
      return WorkspaceError::invalid_path("control character in path");
    case ServerPathFault::kBackslash:
      return WorkspaceError::invalid_path("backslash in path not allowed: " + text);
    case ServerPathFault::kAbsolute:
      return WorkspaceError::invalid_path("absolute path not allowed: " + text);
    case ServerPathFault::kEmptyOrDotPiece:
      return WorkspaceError::invalid_path("empty or '.' path component not allowed: " + text);
    case ServerPathFault::kTraversal:
      return WorkspaceError::invalid_path("path traversal not allowed: " + text);
    // safe_join does not call this with kNone, so what leaves the switch is the metadata refusal.
    case ServerPathFault::kMetadataFolder:
    case ServerPathFault::kNone:
      break;
  }
  return metadata_path_error(rel);
}

}  // namespace

WorkspaceResult<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                                 std::string_view rel) {
  using std::filesystem::path;
  // Must come before the join: appending an absolute path with the / operator would replace the
  // base.
  if (const ServerPathFault fault = server_path_fault(rel); fault != ServerPathFault::kNone)
    return std::unexpected(syntax_error(fault, rel));

  std::error_code ec;
  // The base is resolved too, otherwise a base reached through a link would not match its own
  // resolved children.
  path canonical_base = std::filesystem::canonical(base, ec);
  if (ec) {
    return std::unexpected(WorkspaceError::invalid_path("base path not accessible (" +
                                                        base.string() + "): " + ec.message()));
  }
  const path joined = canonical_base / path(std::string(rel));

  path target;
  if (path_exists(joined)) {
    target = std::filesystem::canonical(joined, ec);
    if (ec)
      return std::unexpected(
          WorkspaceError::invalid_path("canonicalize " + joined.string() + ": " + ec.message()));
  } else {
    // Climbs to the nearest existing parent, keeping the missing names. With Alias linking to
    // Content, "Alias/New/Deep.uasset" collects Deep.uasset and New, resolves Alias to Content,
    // and yields Content/New/Deep.uasset.
    std::vector<path> pending;
    path current = joined;
    while (!path_exists(current)) {
      if (!current.has_filename() || current == current.root_path()) {
        return std::unexpected(WorkspaceError::invalid_path("cannot resolve " + joined.string()));
      }
      pending.push_back(current.filename());
      current = current.parent_path();
    }
    target = std::filesystem::canonical(current, ec);
    if (ec)
      return std::unexpected(
          WorkspaceError::invalid_path("canonicalize " + current.string() + ": " + ec.message()));
    // The names were collected from the leaf upwards, so they go back on in reverse.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      target /= *it;
  }
  if (!starts_with_components(target, canonical_base)) {
    return std::unexpected(WorkspaceError::invalid_path(
        "path escapes workspace: " + target.string() + " (base: " + canonical_base.string() + ")"));
  }
  // The metadata folder is the programs' own: no outside path may write
  // there, also through a link inside the workspace that leads into it.
  auto below =
      std::next(target.begin(), std::distance(canonical_base.begin(), canonical_base.end()));
  // A link may resolve to the base itself; then there is no component below it to look at.
  if (below != target.end() && is_metadata_folder_name(below->native()))
    return std::unexpected(metadata_path_error(rel));
  return target;
}

}  // namespace quarvane::workspace
