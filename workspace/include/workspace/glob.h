// The glob dialect of ignore patterns, and a set of globs tested in one pass.
//
// A glob matches the whole path text. Letter case is significant; "*" (any run)
// and "?" (any one character) also match "/"; a backslash is an ordinary
// character. A leading "**/" matches nothing or any leading folders, a trailing
// "/**" everything below, "/**/" inside zero or more folders, a lone "**"
// everything; "**" anywhere else is a run like "*". "[...]" is a class (sets,
// ranges like a-z, negated by a leading "!"); "{a,b}" a choice, which may
// nest. Compiled globs are immutable and safe to share between threads.
#ifndef QUARVANE_WORKSPACE_GLOB_H_
#define QUARVANE_WORKSPACE_GLOB_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarvane::workspace {

class Glob {
 public:
  // One element of a compiled glob; public so the set can classify globs.
  struct Token {
    enum class Kind {
      kLiteral,          // `text`
      kAnyRun,           // *
      kAnyOne,           // ?
      kClass,            // [..]: `ranges` pairs of code points, `negated`
      kRecursivePrefix,  // **/ at the start
      kRecursiveSuffix,  // /** at the end
      kRecursiveMiddle,  // /**/ inside
      kRecursiveAll,     // the whole glob is **
    };
    Kind kind = Kind::kLiteral;
    std::string text;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool negated = false;
  };
  using Sequence = std::vector<Token>;

  // Nothing when the pattern is not a valid glob (an unclosed "[" or "{",
  // choices nested more than kMaxNesting deep, or more than kMaxAlternatives
  // spellings once choices are expanded).
  static std::optional<Glob> compile(std::string_view pattern);

  bool matches(std::string_view path) const;

  const std::string& pattern() const { return pattern_; }
  // The glob with its choices expanded: it matches when any sequence does.
  const std::vector<Sequence>& sequences() const { return sequences_; }

  static constexpr std::size_t kMaxAlternatives = 1024;
  // Each level of "{" is a level of the parser's recursion: deeper patterns
  // are refused rather than allowed to exhaust the stack.
  static constexpr std::size_t kMaxNesting = 32;

  // Whether one expanded sequence matches `path`.
  static bool matches_sequence(const Sequence& sequence, std::string_view path);

 private:
  std::string pattern_;
  std::vector<Sequence> sequences_;
};

// Many globs answering one question: does any of them match? Globs of the
// common shapes (a literal path, "*.ext", "**/name", "**/dir/**", "dir/**")
// are answered by hash lookups on parts of the path; only the rest are matched
// one by one, after a substring check of their longest literal.
class GlobSet {
 public:
  GlobSet() = default;
  explicit GlobSet(const std::vector<Glob>& globs);

  bool matches_any(std::string_view path) const;
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;
  struct General {
    Glob::Sequence sequence;
    std::string required;  // a literal every match contains
  };

  void add(const Glob::Sequence& sequence);

  std::size_t size_ = 0;
  bool match_all_ = false;
  Set exact_;                          // "Makefile"
  Set extensions_;                     // "*.sln", "**/*.sln": text after the last "."
  std::vector<std::string> suffixes_;  // "*x.y" and other "*literal"
  Set basenames_;                      // "**/Makefile"
  Set inner_folders_;                  // "**/Binaries/**": any component but the last
  Set first_folders_;                  // "Binaries/**": the first component, with more after
  std::vector<General> general_;
};

}  // namespace quarvane::workspace

#endif  // QUARVANE_WORKSPACE_GLOB_H_
