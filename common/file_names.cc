/*
 * Builds file names from outside text and names for temporary downloads, and recognises the latter
 * again. A download name is the target's name, a process id and a number, joined by dots before a
 * fixed suffix; download_temp_pid takes these off from the right, since the target's name may hold
 * dots itself.
 */
#include "common/file_names.h"

#include <charconv>

namespace quarvane::common {

namespace {

constexpr std::string_view kDownloadSuffix = ".qvdl";

// "%" is escaped as well because it starts an escape; otherwise "%2F" and "/" would give the same
// name.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == 0x7f ||
         std::string_view("%/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The number before the last "." of `text`, which then loses it and the ".".
template <class Int>
std::optional<Int> take_last_number(std::string_view& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == text.size())
    return std::nullopt;
  std::string_view digits = text.substr(dot + 1);
  Int value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits must be used up entirely and fit the type. from_chars takes a minus sign for signed
  // types, so that is refused separately.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '-')
    return std::nullopt;
  text = text.substr(0, dot);
  return value;
}

}  // namespace

std::string file_name_part(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_escape(c)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string download_temp_name(std::string_view target_name, std::int64_t pid, std::uint64_t n) {
  return std::string(target_name) + "." + std::to_string(pid) + "." + std::to_string(n) +
         std::string(kDownloadSuffix);
}

std::optional<std::int64_t> download_temp_pid(std::string_view file_name) {
  if (!file_name.ends_with(kDownloadSuffix))
    return std::nullopt;
  file_name.remove_suffix(kDownloadSuffix.size());
  // The last number comes off first: "a.uasset.4242.7" loses 7, then 4242, and "a.uasset" remains.
  // Each success shortens `file_name` for the next step.
  if (!take_last_number<std::uint64_t>(file_name))
    return std::nullopt;
  std::optional<std::int64_t> pid = take_last_number<std::int64_t>(file_name);
  // Something must be left as the target's name, so ".4242.7.qvdl" is refused.
  if (!pid || file_name.empty())
    return std::nullopt;
  return pid;
}

}  // namespace quarvane::common
