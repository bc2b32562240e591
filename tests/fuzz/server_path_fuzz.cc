// Server paths: the validity rule and safe_join under a real folder. A joined
// path is always inside the folder, never in its metadata.
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz_input.h"
#include "workspace/safe_join.h"
#include "workspace/server_path.h"

using namespace quarvane;
namespace fs = std::filesystem;

namespace {
// A folder with a few entries, removed when the run ends.
struct Base {
  Base() : path(fs::temp_directory_path() / ("quarvane-fuzz-base-" + std::to_string(getpid()))) {
    fs::create_directories(path / "Content" / "Maps");
    fs::create_directories(path / ".quarvane");
    path = fs::canonical(path);
  }
  ~Base() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Base folder;
  const fs::path& base = folder.path;
  std::string_view text = fuzz::as_text(data, size);
  (void)workspace::server_path_fault(text);
  auto joined = workspace::safe_join(base, text);
  if (joined) {
    fuzz::require(workspace::is_within_folder(*joined, base), "a joined path stays inside");
    fuzz::require(!workspace::is_within_folder(*joined, base / ".quarvane"),
                  "a joined path is never metadata");
  }
  return 0;
}
