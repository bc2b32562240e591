/*
 * Compiles a glob into token sequences, one per combination of its brace choices, and matches
 * whole paths against them, case-sensitively. Parser builds the sequences in one pass from left to
 * right, and Matcher walks a single sequence by backtracking. GlobSet sorts the sequences of many
 * globs by shape into lookups and suffix tests, leaving the remaining shapes to Matcher, so its
 * answer has to equal trying the globs one by one. The shape tests depend on the parser merging
 * neighbouring tokens.
 */
#include "workspace/glob.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace quarvane::workspace {
namespace {

using Token = Glob::Token;
using Kind = Token::Kind;
using Sequence = Glob::Sequence;

// Joins neighbouring characters into one literal token. GlobSet::add relies on this: "{a,b}.c" has
// to give the single literals "a.c" and "b.c", not two tokens each.
void append_literal(Sequence& sequence, char c) {
  if (sequence.empty() || sequence.back().kind != Kind::kLiteral) {
    sequence.push_back(Token{Kind::kLiteral, {}, {}, false});
  }
  sequence.back().text += c;
}

void append_token(Sequence& sequence, Token token) {
  // "**" and "*" next to each other are one run.
  if (token.kind == Kind::kAnyRun && !sequence.empty() && sequence.back().kind == Kind::kAnyRun) {
    return;
  }
  sequence.push_back(std::move(token));
}

// Decodes one character at `pos`; an ill-formed byte counts as one character.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  // U8_NEXT gives a negative value for an ill-formed sequence. These all become U+FFFD, so a class
  // cannot tell one bad byte from another.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  std::optional<std::vector<Sequence>> parse() {
    auto sequences = parse_sequence(false);
    if (!sequences || pos_ != p_.size())
      return std::nullopt;
    return sequences;
  }

 private:
  // Applies `fn` to every expansion built so far.
  template <class Fn>
  void each(std::vector<Sequence>& out, Fn fn) {
    for (Sequence& s : out)
      fn(s);
  }

  std::optional<std::vector<Sequence>> parse_sequence(bool in_braces) {
    // Starts with one empty expansion, not with none: there must be something to append to, and
    // the empty choice in "a{,b}" must still yield "a".
    std::vector<Sequence> out(1);
    while (pos_ < p_.size()) {
      const char c = p_[pos_];
      // The delimiter is left for parse_choices, which has to see whether one choice or the whole
      // group ended. Outside braces both characters are literals, so "a}b" compiles.
      if (in_braces && (c == ',' || c == '}'))
        return out;
      if (c == '*') {
        parse_stars(out);
      } else if (c == '?') {
        ++pos_;
        each(out, [](Sequence& s) { append_token(s, Token{Kind::kAnyOne, {}, {}, false}); });
      } else if (c == '[') {
        auto token = parse_class();
        if (!token)
          return std::nullopt;
        each(out, [&](Sequence& s) { append_token(s, *token); });
      } else if (c == '{') {
        auto choices = parse_choices();
        if (!choices)
          return std::nullopt;
        // Checked before the product is built, because groups multiply: ten times "{a,b}" would
        // already make 1024 sequences.
        if (out.size() * choices->size() > Glob::kMaxAlternatives)
          return std::nullopt;
        std::vector<Sequence> product;
        for (const Sequence& head : out) {
          for (const Sequence& tail : *choices) {
            Sequence joined = head;
            // The tail is appended token by token, not copied, so that tokens meeting at the seam
            // merge: "x{a,b}" gives the literals "xa" and "xb".
            for (const Token& t : tail) {
              if (t.kind == Kind::kLiteral) {
                for (char ch : t.text)
                  append_literal(joined, ch);
              } else {
                append_token(joined, t);
              }
            }
            product.push_back(std::move(joined));
          }
        }
        out = std::move(product);
      } else {
        ++pos_;
        each(out, [&](Sequence& s) { append_literal(s, c); });
      }
    }
    return out;
  }

  void parse_stars(std::vector<Sequence>& out) {
    const bool doubled = p_.substr(pos_, 2) == "**";
    if (!doubled) {
      ++pos_;
      each(out, [](Sequence& s) { append_token(s, Token{Kind::kAnyRun, {}, {}, false}); });
      return;
    }
    const bool at_start = pos_ == 0;
    const bool after_slash = pos_ > 0 && p_[pos_ - 1] == '/';
    const bool at_end = pos_ + 2 == p_.size();
    const bool before_slash = pos_ + 2 < p_.size() && p_[pos_ + 2] == '/';
    Kind kind = Kind::kAnyRun;
    std::size_t consumed = 2;
    if (at_start && at_end) {
      kind = Kind::kRecursiveAll;
    } else if (at_start && before_slash) {
      kind = Kind::kRecursivePrefix;
      consumed = 3;
    } else if (after_slash && (at_end || before_slash)) {
      const Kind own = at_end ? Kind::kRecursiveSuffix : Kind::kRecursiveMiddle;
      pos_ += at_end ? 2 : 3;
      each(out, [own](Sequence& s) {
        if (s.empty() || s.back().kind != Kind::kLiteral) {
          // A "**/" or "/**/" just took the "/" ("**/**", "a/**/**/b"): a
          // second "**/" adds nothing and a final "**" is any run.
          if (own == Kind::kRecursiveSuffix)
            append_token(s, Token{Kind::kAnyRun, {}, {}, false});
          return;
        }
        // The "/" before belongs to the token.
        Token& last = s.back();
        last.text.pop_back();
        if (last.text.empty())
          s.pop_back();
        append_token(s, Token{own, {}, {}, false});
      });
      return;
    }
    pos_ += consumed;
    each(out, [&](Sequence& s) { append_token(s, Token{kind, {}, {}, false}); });
  }

  // Reads one class, with pos_ at its "[". A "]" in first place is a member, so "[]]" matches "]",
  // and a "-" just before the closing "]" is a member as well. A reversed range or a missing "]"
  // fails the whole pattern.
  std::optional<Token> parse_class() {
    ++pos_;  // '['
    Token token{Kind::kClass, {}, {}, false};
    if (pos_ < p_.size() && p_[pos_] == '!') {
      token.negated = true;
      ++pos_;
    }
    bool first = true;
    for (;;) {
      if (pos_ >= p_.size())
        return std::nullopt;
      if (p_[pos_] == ']' && !first) {
        ++pos_;
        return token;
      }
      first = false;
      const char32_t low = next_char(p_, pos_);
      char32_t high = low;
      if (pos_ + 1 < p_.size() && p_[pos_] == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        high = next_char(p_, pos_);
        if (high < low)
          return std::nullopt;
      }
      // A single character is stored as a range of one, so class_matches has one kind of entry to
      // test.
      token.ranges.emplace_back(low, high);
    }
  }

  // Returns the expansions of all choices in one flat list: "{a,{b,c}d}" gives "a", "bd" and "cd".
  // Each open group is a level of recursion through parse_sequence, which is what depth_ bounds. A
  // failure does not lower it again, because it ends the whole parse.
  std::optional<std::vector<Sequence>> parse_choices() {
    ++pos_;  // '{'
    if (++depth_ > Glob::kMaxNesting)
      return std::nullopt;
    std::vector<Sequence> choices;
    for (;;) {
      auto choice = parse_sequence(true);
      if (!choice)
        return std::nullopt;
      for (Sequence& s : *choice)
        choices.push_back(std::move(s));
      if (choices.size() > Glob::kMaxAlternatives)
        return std::nullopt;
      if (pos_ >= p_.size())
        return std::nullopt;  // unclosed
      // parse_sequence stops at a comma, a closing brace or the end, and the end is handled above.
      // Anything but "}" here is therefore a comma, and another choice follows, possibly an empty
      // one.
      if (p_[pos_++] == '}') {
        --depth_;
        return choices;
      }
    }
  }

  std::string_view p_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // choices open around pos_
};

bool class_matches(const Token& token, char32_t c) {
  bool in = false;
  for (const auto& [low, high] : token.ranges) {
    if (c >= low && c <= high) {
      in = true;
      break;
    }
  }
  return in != token.negated;
}

// Backtracking over (token, position); remembers failures where more than one
// token can take a variable length, so no input makes it exponential.
class Matcher {
 public:
  Matcher(const Sequence& seq, std::string_view text) : seq_(seq), text_(text) {
    // Counts the tokens that may try several positions. The table has a cell for each token index
    // and position, both ends included: "*a*b" is four tokens, so a 10-byte path takes 5 * 11 = 55
    // cells.
    int variable = 0;
    for (const Token& t : seq_) {
      if (t.kind == Kind::kAnyRun || t.kind == Kind::kRecursivePrefix ||
          t.kind == Kind::kRecursiveMiddle) {
        ++variable;
      }
    }
    if (variable > 1)
      failed_.assign((seq_.size() + 1) * (text_.size() + 1), false);
  }

  bool run() { return match(0, 0); }

 private:
  // Tells whether the tokens from `ti` on can take the text from `pos` exactly to its end. Only
  // failures are stored, since a success returns straight through all the callers.
  bool match(std::size_t ti, std::size_t pos) {
    if (ti == seq_.size())
      return pos == text_.size();
    if (!failed_.empty() && failed_[ti * (text_.size() + 1) + pos])
      return false;
    const bool ok = step(ti, pos);
    if (!ok && !failed_.empty())
      failed_[ti * (text_.size() + 1) + pos] = true;
    return ok;
  }

  bool step(std::size_t ti, std::size_t pos) {
    const Token& t = seq_[ti];
    switch (t.kind) {
      case Kind::kLiteral:
        // compare throws when `pos` is past the end, so every step must hand on a position no
        // greater than the text size.
        return text_.compare(pos, t.text.size(), t.text) == 0 &&
               pos + t.text.size() <= text_.size() && match(ti + 1, pos + t.text.size());
      case Kind::kAnyOne: {
        if (pos >= text_.size())
          return false;
        next_char(text_, pos);
        return match(ti + 1, pos);
      }
      case Kind::kClass: {
        if (pos >= text_.size())
          return false;
        const char32_t c = next_char(text_, pos);
        return class_matches(t, c) && match(ti + 1, pos);
      }
      case Kind::kAnyRun:
        // A run in last place takes whatever is left, even nothing. Otherwise the rest is tried at
        // each position up to and including the end.
        if (ti + 1 == seq_.size())
          return true;
        for (std::size_t p = pos; p <= text_.size(); ++p) {
          if (match(ti + 1, p))
            return true;
        }
        return false;
      case Kind::kRecursiveAll:
        return true;
      case Kind::kRecursiveSuffix:
        return pos < text_.size() && text_[pos] == '/';
      case Kind::kRecursivePrefix:
        // First no folder at all, then any number of whole folders.
        return match(ti + 1, pos) || after_each_slash(ti + 1, pos);
      case Kind::kRecursiveMiddle:
        return pos < text_.size() && text_[pos] == '/' &&
               (match(ti + 1, pos + 1) || after_each_slash(ti + 1, pos + 1));
    }
    return false;
  }

  // Tries the rest right after every "/" from `pos` on.
  bool after_each_slash(std::size_t ti, std::size_t pos) {
    for (std::size_t p = text_.find('/', pos); p != std::string_view::npos;
         p = text_.find('/', p + 1)) {
      if (match(ti, p + 1))
        return true;
    }
    return false;
  }

  const Sequence& seq_;
  std::string_view text_;
  std::vector<bool> failed_;
};

// Compares the kinds only; the caller checks the texts.
bool is(const Sequence& s, std::initializer_list<Kind> kinds) {
  if (s.size() != kinds.size())
    return false;
  std::size_t i = 0;
  for (Kind k : kinds) {
    if (s[i++].kind != k)
      return false;
  }
  return true;
}

bool has_slash(const std::string& text) {
  return text.find('/') != std::string::npos;
}

}  // namespace

std::optional<Glob> Glob::compile(std::string_view pattern) {
  auto sequences = Parser(pattern).parse();
  if (!sequences)
    return std::nullopt;
  Glob glob;
  glob.pattern_ = std::string(pattern);
  glob.sequences_ = std::move(*sequences);
  return glob;
}

bool Glob::matches_sequence(const Sequence& sequence, std::string_view path) {
  return Matcher(sequence, path).run();
}

bool Glob::matches(std::string_view path) const {
  return std::any_of(sequences_.begin(), sequences_.end(),
                     [&](const Sequence& s) { return matches_sequence(s, path); });
}

GlobSet::GlobSet(const std::vector<Glob>& globs) {
  for (const Glob& glob : globs) {
    ++size_;
    for (const Glob::Sequence& s : glob.sequences())
      add(s);
  }
}

// Files a sequence under a cheaper test that gives the same answer as Matcher. A shape not
// recognised here goes to the general list, so a new token kind stays correct without a shortcut.
void GlobSet::add(const Glob::Sequence& s) {
  constexpr Kind kLit = Kind::kLiteral;
  if (s.empty()) {
    // An empty pattern or empty choice matches just the empty path.
    exact_.insert("");
  } else if (is(s, {kLit})) {
    exact_.insert(s[0].text);
  } else if (is(s, {Kind::kRecursiveAll})) {
    match_all_ = true;
  } else if (is(s, {Kind::kAnyRun, kLit}) || is(s, {Kind::kRecursivePrefix, Kind::kAnyRun, kLit})) {
    // "**/" before a run adds nothing: the run already crosses folders.
    const std::string& suffix = s.back().text;
    // ".sln" can be looked up by the text after the path's last dot. ".tar.gz" cannot, as that
    // text would be "gz", so it stays a suffix.
    if (suffix.size() > 1 && suffix[0] == '.' && suffix.find('.', 1) == std::string::npos) {
      extensions_.insert(suffix.substr(1));
    } else {
      suffixes_.push_back(suffix);
    }
  } else if (is(s, {Kind::kRecursivePrefix, kLit}) && !has_slash(s[1].text)) {
    basenames_.insert(s[1].text);
  } else if (is(s, {Kind::kRecursivePrefix, kLit, Kind::kRecursiveSuffix}) &&
             !has_slash(s[1].text)) {
    inner_folders_.insert(s[1].text);
  } else if (is(s, {kLit, Kind::kRecursiveSuffix}) && !has_slash(s[0].text)) {
    // Anchored to the first folder, unlike the inner folders, which may stand at any depth.
    first_folders_.insert(s[0].text);
  } else {
    // A matching path must contain each literal, so the longest one serves as a quick filter.
    // Without literals it stays empty, which is found in every path.
    General general{s, {}};
    for (const Token& t : s) {
      if (t.kind == kLit && t.text.size() > general.required.size())
        general.required = t.text;
    }
    general_.push_back(std::move(general));
  }
}

// The order of the tests affects only the cost: lookups come early and backtracking last.
bool GlobSet::matches_any(std::string_view path) const {
  if (match_all_)
    return true;
  if (exact_.contains(path))
    return true;
  if (!extensions_.empty()) {
    const std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && extensions_.contains(path.substr(dot + 1)))
      return true;
  }
  for (const std::string& suffix : suffixes_) {
    if (path.ends_with(suffix))
      return true;
  }
  const std::size_t last_slash = path.rfind('/');
  if (!basenames_.empty()) {
    const std::string_view base =
        last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
    if (basenames_.contains(base))
      return true;
  }
  if (last_slash != std::string_view::npos) {
    const std::string_view folders = path.substr(0, last_slash);
    const std::size_t first_end = folders.find('/');
    if (first_folders_.contains(folders.substr(0, first_end)))
      return true;
    if (!inner_folders_.empty()) {
      std::size_t begin = 0;
      for (;;) {
        const std::size_t end = folders.find('/', begin);
        // For the last folder `end` is npos, and substr cuts the oversized length down to what is
        // left.
        if (inner_folders_.contains(folders.substr(begin, end - begin)))
          return true;
        if (end == std::string_view::npos)
          break;
        begin = end + 1;
      }
    }
  }
  for (const General& g : general_) {
    if (path.find(g.required) == std::string_view::npos)
      continue;
    if (Glob::matches_sequence(g.sequence, path))
      return true;
  }
  return false;
}

}  // namespace quarvane::workspace
