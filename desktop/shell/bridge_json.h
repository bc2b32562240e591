// The JSON tree the window host reads the bridge's messages into and builds
// its framework commands' answers with. The dispatcher takes a call's
// arguments as text (desktop/core/ipc_args.h), so this tree stops here.
//
// Objects keep the order of the text, so what is written again (a call's
// arguments, an event's payload) comes out in the order the page wrote it.
#ifndef QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_
#define QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_

#include <optional>
#include <string_view>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/ipc_result.h"
#include "json/value.h"

namespace quarvane::desktop {

using IpcJson = json::JsonValue;

// A message of the page, or the value a page function returned: one JSON
// text, objects in the ordered form (a key given twice keeps its first place
// and its later value). A leading byte order mark is passed over. Nothing
// when the text is not JSON.
std::optional<IpcJson> parse_bridge_json(std::string_view text);

// A framework command's answer; invalid UTF-8 (a file name) is replaced.
inline IpcReply resolved_json(const IpcJson& value) {
  return {true, valid_utf8_text(json::to_json(value))};
}

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_BRIDGE_JSON_H_
