/*
 * Converts between a channel's text reference and its numeric id, in both directions.
 */
#include "desktop/shell/ipc_channel.h"

#include <charconv>

namespace quarvane::desktop {

std::optional<std::uint32_t> parse_channel_ref(std::string_view text) {
  if (!text.starts_with(kChannelPrefix))
    return std::nullopt;
  std::string_view digits = text.substr(kChannelPrefix.size());
  std::uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // from_chars stops at the first non-digit, so "7x" leaves `end` short of the text's end; an id
  // above 4294967295 sets `ec`.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return id;
}

std::string channel_event_name(std::uint32_t id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

}  // namespace quarvane::desktop
