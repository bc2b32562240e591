/*
 * Decides by suffix alone, on a lower-cased copy, so "Main.CPP" counts and the file need not
 * exist.
 */
#include "desktop/workspace/code_files.h"

#include <string>

namespace quarvane::desktop {

bool is_code_file(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    // Folds ASCII letters only, independent of the locale.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view suffix :
       {".cpp", ".h", ".hpp", ".c", ".cs", ".build.cs", ".target.cs", ".uproject", ".uplugin"}) {
    if (text.ends_with(suffix))
      return true;
  }
  return false;
}

}  // namespace quarvane::desktop
