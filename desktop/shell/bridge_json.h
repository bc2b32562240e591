// The JSON tree the window host reads the bridge's messages into and builds
// its framework commands' answers with. The dispatcher takes a call's
// arguments as text (desktop/core/ipc_args.h), so this tree stops here.
#ifndef QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_
#define QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_

#include <nlohmann/json.hpp>

#include "desktop/core/ipc_dispatcher.h"

namespace quarvane::desktop {

using IpcJson = nlohmann::ordered_json;

// A framework command's answer; invalid UTF-8 (a file name) is replaced.
inline IpcReply resolved_json(const IpcJson& value) {
  return {true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_
