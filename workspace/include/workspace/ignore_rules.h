// Which repository-relative paths a workspace leaves alone: the patterns of
// ".quarvaneignore" at the workspace root (or the built-in Unreal Engine 5
// defaults when it cannot be read), except that a path with a "ThirdParty"
// component, and the Binaries folder of an installed plugin that ships
// without source, are never ignored.
//
// Rules are loaded once per command and then tested for each path; an
// IgnoreRules is immutable after loading and safe to share between threads.
#ifndef QUARVANE_WORKSPACE_IGNORE_RULES_H_
#define QUARVANE_WORKSPACE_IGNORE_RULES_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "workspace/glob.h"

namespace quarvane::workspace {

inline constexpr std::string_view kIgnoreFileName = ".quarvaneignore";

// The built-in default text (62 lines, 716 bytes), also written by clone as
// the workspace's ".quarvaneignore" when it has none.
extern const std::string_view kDefaultIgnoreText;

// Writes the default text to <root>/.quarvaneignore, atomically, when there
// is no entry of that name: true when it wrote it. An existing entry, even an
// empty file or a dangling link, is the user's and never touched.
common::IoResult<bool> write_default_ignore_file(const std::filesystem::path& root);

class IgnoreRules {
 public:
  IgnoreRules() = default;
  IgnoreRules(GlobSet patterns, std::vector<std::string> whitelist)
      : patterns_(std::move(patterns)), whitelist_(std::move(whitelist)) {}

  // True inside a "Plugins/Quarvane" folder (the editor plugin the desktop
  // installs); else false when a component is exactly "ThirdParty" or the
  // path starts with a whitelist entry; otherwise whether any pattern matches.
  bool is_ignored(std::string_view path) const;

  const GlobSet& patterns() const { return patterns_; }
  // "{plugin folder}/Binaries/" entries, without duplicates.
  const std::vector<std::string>& whitelist() const { return whitelist_; }

 private:
  GlobSet patterns_;
  std::vector<std::string> whitelist_;
};

// A line of an ignore text whose pattern is not a valid glob.
struct InvalidIgnorePattern {
  std::size_t line = 0;  // from 1
  std::string pattern;   // trimmed
  bool operator==(const InvalidIgnorePattern&) const = default;
};

// The globs of an ignore text: per line (a "\r" before the line feed
// dropped), trimmed; empty and "#" lines skipped; "N/" gives "**/N/**" and
// "N/**"; any other line L gives "**/L" and L. Lines whose globs are invalid
// give none and are listed in `invalid` when it is given.
std::vector<Glob> compile_ignore_patterns(std::string_view text,
                                          std::vector<InvalidIgnorePattern>* invalid = nullptr);

// What loading the rules met that a program may want to tell its user.
struct IgnoreLoadNotes {
  bool used_default_text = false;  // .quarvaneignore could not be read as UTF-8
  std::vector<InvalidIgnorePattern> invalid;
};

// Reads <root>/.quarvaneignore, using the defaults when it cannot be read as
// UTF-8, and passes over each invalid pattern (both noted in `notes` when it
// is given); then whitelists installed plugins of every project (".uproject"
// files up to three levels down) and of the root's own Plugins folder. Never
// fails and writes nothing: each program reports the notes in its own words.
IgnoreRules load_ignore_rules(const std::filesystem::path& root, IgnoreLoadNotes* notes = nullptr);

// Adds "{relative plugin folder}/Binaries/" for every ".uplugin" below
// `plugins` (links not followed) whose top-level "Installed" is JSON true and
// whose folder holds no "Source" entry. Never fails; unreadable entries and
// plugins outside `root` are passed over.
void scan_plugin_whitelist(const std::filesystem::path& plugins, const std::filesystem::path& root,
                           std::vector<std::string>& whitelist);

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_IGNORE_RULES_H_
