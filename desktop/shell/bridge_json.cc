#include "desktop/shell/bridge_json.h"

namespace quarvane::desktop {

std::optional<IpcJson> parse_bridge_json(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  // As deep as the host's search for a repeated key reads a call, so every
  // message it judges arrives here whole.
  auto value = json::parse_json_ordered(text, json::ReaderOptions{.max_depth = 1024});
  if (!value)
    return std::nullopt;
  return *std::move(value);
}

}  // namespace quarvane::desktop
