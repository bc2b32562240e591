/*
 * Reduces archive entry names to relative paths and checks, as a second and independent test, that
 * a joined path is still below its base.
 */
#include "desktop/plugin_updater/plugin_entry_path.h"

#include <algorithm>
#include <string>

namespace quarvane::desktop {

std::optional<PluginEntryPath> plugin_entry_path(std::string_view name) {
  std::string slashed(name);
  std::ranges::replace(slashed, '\\', '/');
  PluginEntryPath out;
  // Read before splitting, since the loop drops the empty piece after a final slash.
  out.folder = slashed.ends_with('/');
  std::string_view rest = slashed;
  while (!rest.empty()) {
    std::size_t cut = rest.find('/');
    std::string_view piece = rest.substr(0, cut);
    // An empty `rest` ends the loop once no slash remains.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (piece.empty() || piece == ".")
      continue;
    if (piece == "..")
      return std::nullopt;
    out.relative /= std::string(piece);
  }
  if (out.relative.empty())
    return std::nullopt;
  return out;
}

bool lies_below(const std::filesystem::path& base, const std::filesystem::path& path) {
  // The base must match as a leading run of components, so "/p/ab" is not below "/p/a".
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b)
      return false;
  }
  if (p == path.end())
    return false;
  // The remainder could still climb back out, as in "base/../x", so those pieces are refused too.
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == "." || *p == ".." || p->has_root_directory())
      return false;
  }
  return true;
}

}  // namespace quarvane::desktop
