// Small Unicode helpers over UTF-8 texts, shared by the workspace metadata
// code: validity, lossy conversion, white-space trimming by the Unicode
// White_Space property, and Unicode's default (locale-independent) full
// lowercase mapping. All functions are pure and thread-safe.
#ifndef QUARVANE_WORKSPACE_UNICODE_TEXT_H_
#define QUARVANE_WORKSPACE_UNICODE_TEXT_H_

#include <string>
#include <string_view>

namespace quarvane::workspace {

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The text without leading / trailing / both code points that Unicode counts
// as white space. REQUIRES: valid UTF-8 (ill-formed bytes are never trimmed).
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);

// Unicode's default lowercase mapping of the whole text, the same in every
// locale: full mappings (U+0130 becomes "i" + U+0307) and the Final_Sigma
// context for U+03A3. Not case folding: "ß" and "SS" stay different.
// Ill-formed input is lowercased after lossy conversion.
std::string unicode_lowercase(std::string_view text);
// The same into `out` (replacing its contents), reusing its storage for the
// common all-ASCII case.
void unicode_lowercase_into(std::string_view text, std::string& out);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_UNICODE_TEXT_H_
