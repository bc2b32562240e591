// A channel the page hands to a framework command so that the command can
// send it messages while it runs (the updater's download progress). The
// page writes a channel into the arguments as "__CHANNEL__:<id>"; the host
// sends each message as a native event of that same name, which the page's
// bridge routes to the channel and to nothing else.
#ifndef QUARVANE_DESKTOP_SHELL_IPC_CHANNEL_H_
#define QUARVANE_DESKTOP_SHELL_IPC_CHANNEL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvane::desktop {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel's id when `text` is "__CHANNEL__:" followed by a decimal id;
// nothing for any other text.
std::optional<std::uint32_t> parse_channel_ref(std::string_view text);

// The event name under which the channel's messages travel.
std::string channel_event_name(std::uint32_t id);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_IPC_CHANNEL_H_
