// admin_obliterate_files, written by hand: it sends one request per batch
// of paths and reports its progress as events, which no row can.
#ifndef QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_COMMANDS_H_
#define QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_COMMANDS_H_

#include <cstdint>

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

// The most paths one request carries.
inline constexpr std::uint64_t kObliterateBatch = 500;

void register_admin_obliterate_commands(CommandTable& table);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SERVER_COMMANDS_ADMIN_OBLITERATE_COMMANDS_H_
