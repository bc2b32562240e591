/*
 * Loads the ignore rules of a folder and writes the loader's notes as warning lines to the given
 * stream. The rules are returned in any case, since a bad pattern is reported but stops nothing.
 */
#include "cli/workspace/ignore_warnings.h"

#include <ostream>
#include <string>
#include <string_view>

#include "cli/output/output.h"

namespace quarvane::cli {
namespace {

// A pattern as a warning quotes it: at most 80 bytes, cut between characters.
std::string shortened(std::string_view pattern) {
  constexpr std::size_t kShown = 80;
  if (pattern.size() <= kShown)
    return std::string(pattern);
  std::size_t cut = kShown;
  // Steps back over UTF-8 continuation bytes. If a three-byte character starts at index 79, the
  // cut moves from 80 to 79 and the character is dropped whole.
  while (cut > 0 && (static_cast<unsigned char>(pattern[cut]) & 0xC0) == 0x80)
    --cut;
  return std::string(pattern.substr(0, cut)) + "...";
}

}  // namespace

workspace::IgnoreRules load_ignore_rules(const std::filesystem::path& root,
                                         std::ostream& warnings) {
  workspace::IgnoreLoadNotes notes;
  workspace::IgnoreRules rules = workspace::load_ignore_rules(root, &notes);
  if (notes.used_default_text)
    warnings << "Warning: no .quarvaneignore found, using default UE5 patterns\n";
  for (const workspace::InvalidIgnorePattern& bad : notes.invalid) {
    // Shortening comes first, so the limit counts bytes of the pattern itself and not of what
    // terminal_text makes of it.
    warnings << "Warning: " << workspace::kIgnoreFileName << " line " << bad.line
             << ": invalid pattern " << terminal_text(shortened(bad.pattern))
             << " is passed over\n";
  }
  return rules;
}

}  // namespace quarvane::cli
