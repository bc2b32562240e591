/*
 * Checks and repairs UTF-8 text, and supplies small helpers for Unreal project files and command
 * errors. One decoding step, which returns a sequence's length or 0, serves both the strict check
 * and the lossy copy, so the two agree on what is valid.
 */
#include "desktop/core/command_helpers.h"

#include <cstring>

#include <fmt/format.h>

namespace quarvane::desktop {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) {
    return static_cast<unsigned char>(s[k]);
  };
  unsigned char c = b(i);
  if (c < 0x80)
    return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong encodings, so they end in the 0 branch, as do stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
    // U+10FFFF.
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a truncated
  // sequence.
  if (i + len > s.size())
    return 0;
  if (b(i + 1) < lo || b(i + 1) > hi)
    return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
  }
  return len;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_sequence(bytes, i);
    if (len == 0) {
      // One U+FFFD replaces each rejected byte, not each broken sequence: text cut off as E2 82
      // yields two.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, the common case of tool output and paths, eight at a time.
    std::uint64_t word;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      // No byte has its top bit set, so all eight are ASCII, whatever the machine's byte order.
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    std::size_t len = utf8_sequence(bytes, i);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

CommandResult<std::filesystem::path> uproject_parent_dir(const std::filesystem::path& uproject) {
  if (!uproject.has_parent_path())
    return std::unexpected(CommandError::file_error("uproject has no parent directory"));
  return uproject.parent_path();
}

CommandError write_marker_error(std::string_view error) {
  return CommandError::file_error(fmt::format("write binaries marker: {}", error));
}
CommandError create_diff_dir_error(std::string_view error) {
  return CommandError::file_error(fmt::format("Failed to create Saved/Diff: {}", error));
}
CommandError launch_diff_error(std::string_view error) {
  return CommandError::internal_error(fmt::format("Failed to launch Unreal diff: {}", error));
}
CommandError launch_editor_error(std::string_view error) {
  return CommandError::internal_error(fmt::format("Failed to launch editor: {}", error));
}

// An empty array gives false and a filled one true; a missing document, a missing key or a
// non-array gives no value.
std::optional<bool> uproject_has_modules(const std::optional<json::JsonValue>& document) {
  const json::JsonValue* modules = document ? document->find("Modules") : nullptr;
  if (modules == nullptr || !modules->is_array())
    return std::nullopt;
  return !modules->as_array()->empty();
}

}  // namespace quarvane::desktop
