// The ignore-rule and glob compiler: an ignore text, then the same text as
// paths matched against its rules, one glob at a time and as one set.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "workspace/glob.h"
#include "workspace/ignore_rules.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::vector<workspace::InvalidIgnorePattern> invalid;
  std::vector<workspace::Glob> globs = workspace::compile_ignore_patterns(text, &invalid);
  workspace::GlobSet set(globs);

  std::size_t start = 0;
  for (int lines = 0; start <= text.size() && lines < 64; ++lines) {
    std::size_t end = text.find('\n', start);
    std::string_view path = text.substr(start, end == std::string_view::npos ? end : end - start);
    bool any = false;
    for (const workspace::Glob& glob : globs)
      any = any || glob.matches(path);
    fuzz::require(set.matches_any(path) == any, "the set agrees with its globs");
    if (auto glob = workspace::Glob::compile(path))
      (void)glob->matches(text);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return 0;
}
