// The editor plugin's archive reader over any bytes: opening, listing and
// inflating every entry never crashes, every entry that is not skipped maps
// onto a relative path that stays below the extraction folder, and no entry
// inflates past what the reader hands out.
#include <array>
#include <string>

#include "desktop/plugin_updater/plugin_entry_path.h"
#include "desktop/plugin_updater/zip_reader.h"
#include "fuzz_input.h"

using namespace quarvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = desktop::ZipReader::open(fuzz::as_text(data, size));
  if (!reader)
    return 0;
  const std::filesystem::path staging = "/project/Plugins/.Quarvane.new";
  // The install's own limits are far larger; these keep one input quick.
  constexpr std::uint64_t kEntries = 64;
  constexpr std::uint64_t kBytes = 8 << 20;
  std::uint64_t inflated = 0;
  std::array<char, 16 * 1024> buffer;
  for (std::uint64_t i = 0; i < reader->entry_count() && i < kEntries; ++i) {
    auto entry = reader->entry(i);
    if (!entry)
      continue;
    if (auto where = desktop::plugin_entry_path(entry->name())) {
      fuzz::require(!where->relative.empty() && where->relative.is_relative(),
                    "an entry path is relative and not empty");
      for (const auto& piece : where->relative)
        fuzz::require(piece != ".." && piece != "." && !piece.empty(), "no dot pieces remain");
      fuzz::require(desktop::lies_below(staging, staging / where->relative),
                    "an entry stays below the staging folder");
    }
    while (inflated < kBytes) {
      auto got = entry->read(buffer);
      if (!got || *got == 0)
        break;
      fuzz::require(*got <= buffer.size(), "a read fits its buffer");
      inflated += *got;
    }
  }
  return 0;
}
