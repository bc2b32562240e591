/*
 * Refuses a bad path by its text alone first, then asks the file system where the rest really
 * leads and checks that result again. The text pass splits the path into plain names, so the later
 * steps never meet "..", an empty name or a separator. The second check is needed because a
 * harmless-looking name can be a link. Both sides are compared in canonical form, component by
 * component, and the metadata folder is tested once on the names and once on the resolved target.
 */
#include "desktop/transfer/safe_join.h"

#include <string>
#include <system_error>
#include <vector>

namespace quarvane::desktop {
namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The letter is enough, with or without a separator after it: "c:x" is refused like "C:\x", while
// "1:x" is not a drive.
bool has_drive_prefix(std::string_view rel) {
  return rel.size() >= 2 && rel[1] == ':' &&
         ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'));
}

// An error of any kind counts as absent, a denied lookup as well as a missing name.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec;
}

// The workspace's metadata folder, as Windows would open it: letter case
// and trailing dots and blanks do not matter there.
bool is_metadata_folder_name(std::string_view name) {
  // ".quarvane. " loses the blank and then the dot, leaving the nine characters that are compared.
  while (!name.empty() && (name.back() == '.' || name.back() == ' '))
    name.remove_suffix(1);
  constexpr std::string_view kFolder = ".quarvane";
  // Equal lengths keep kFolder[i] in range below and rule out longer names such as ".quarvanes".
  if (name.size() != kFolder.size())
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != kFolder[i])
      return false;
  }
  return true;
}

// Compares whole components, so "/ws/game2" is not taken to lie under "/ws/game" as a string
// prefix would have it. A target equal to the base passes.
bool starts_with_components(const std::filesystem::path& target,
                            const std::filesystem::path& base) {
  auto t = target.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b)
      return false;
  }
  return true;
}

CommandError metadata_path_error(std::string_view rel) {
  return CommandError::invalid_path("workspace metadata path not allowed: " + std::string(rel));
}

}  // namespace

CommandResult<std::filesystem::path> safe_join(const std::filesystem::path& base,
                                               std::string_view rel) {
  using std::filesystem::path;
  if (rel.empty())
    return std::unexpected(CommandError::invalid_path("empty path"));
  // System calls take NUL-terminated strings, so the path opened would end earlier than the one
  // checked.
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(CommandError::invalid_path("null byte in path"));
  }
  // front() relies on the empty path having been refused above.
  if (is_separator(rel.front()) || has_drive_prefix(rel)) {
    return std::unexpected(
        CommandError::invalid_path("absolute path not allowed: " + std::string(rel)));
  }
  std::vector<std::string> names;
  std::size_t start = 0;
  // The bound includes size(): for "a/" the last round sees an empty name at position 2, which is
  // dropped.
  while (start <= rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !is_separator(rel[end]))
      ++end;
    std::string_view name = rel.substr(start, end - start);
    // Refused even where it would stay inside, as in "a/../b".
    if (name == "..") {
      return std::unexpected(
          CommandError::invalid_path("path traversal not allowed: " + std::string(rel)));
    }
    // Dropping "." and empty names makes names.front() the real first folder, so "./.quarvane/x"
    // is caught below.
    if (!name.empty() && name != ".")
      names.emplace_back(name);
    start = end + 1;
  }

  // The metadata folder is the programs' own: no outside path may write there.
  if (!names.empty() && is_metadata_folder_name(names.front()))
    return std::unexpected(metadata_path_error(rel));

  std::error_code ec;
  path canonical_base = std::filesystem::canonical(base, ec);
  if (ec) {
    return std::unexpected(CommandError::invalid_path("base path not accessible (" + base.string() +
                                                      "): " + ec.message()));
  }
  path joined = canonical_base;
  for (const std::string& name : names)
    joined /= name;

  path target;
  if (path_exists(joined)) {
    target = std::filesystem::canonical(joined, ec);
    if (ec)
      return std::unexpected(
          CommandError::invalid_path("canonicalize " + joined.string() + ": " + ec.message()));
  } else {
    // With only "/ws/a" present, "/ws/a/b/c" leaves c, then b in pending; appending them in
    // reverse to the resolved "/ws/a" restores the order.
    std::vector<path> pending;
    path current = joined;
    while (!path_exists(current)) {
      // The root is its own parent, so without this stop the climb could go on forever.
      if (!current.has_filename() || current == current.root_path()) {
        return std::unexpected(CommandError::invalid_path("cannot resolve " + joined.string()));
      }
      pending.push_back(current.filename());
      current = current.parent_path();
    }
    target = std::filesystem::canonical(current, ec);
    if (ec)
      return std::unexpected(
          CommandError::invalid_path("canonicalize " + current.string() + ": " + ec.message()));
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      target /= *it;
  }
  if (!starts_with_components(target, canonical_base)) {
    return std::unexpected(CommandError::invalid_path("path escapes workspace: " + target.string() +
                                                      " (base: " + canonical_base.string() + ")"));
  }
  // Also when a link inside the workspace leads into it.
  auto below =
      std::next(target.begin(), std::distance(canonical_base.begin(), canonical_base.end()));
  // The prefix check above guarantees that the target has at least as many components as the base,
  // so the step to below is valid. It equals end() when the target is the base itself, as for ".".
  if (below != target.end() && is_metadata_folder_name(below->native()))
    return std::unexpected(metadata_path_error(rel));
  return target;
}

}  // namespace quarvane::desktop
