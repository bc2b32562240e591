// The headless host: the native core without a window. It reads invoke
// requests as JSON lines, runs each through the real dispatcher on the
// runtime, and writes replies and events as JSON lines, so commands can be
// driven end to end from tests, scripts or a browser bridge.
//
//   in:   {"id": 1, "cmd": "cancel_upload", "args": {}}
//   out:  {"id":1,"ok":true,"result":null}
//         {"id":2,"ok":false,"error":{"code":"...","error":"..."}}
//         {"event":"upload-progress","payload":{...}}
//
// `id` is any JSON value and is echoed back as it was written; `args`
// defaults to {} and goes to the dispatcher as its text. A line that is not
// such a request is answered with id null and a bare error string. Replies
// come in completion order, not request order. At the end of the input the
// host waits for every pending reply, then returns.
#ifndef QUARVANE_DESKTOP_CORE_HEADLESS_HOST_H_
#define QUARVANE_DESKTOP_CORE_HEADLESS_HOST_H_

#include <istream>
#include <ostream>

#include "desktop/core/ipc_dispatcher.h"
#include "desktop/core/runtime.h"

namespace quarvane::desktop {

// Runs requests from `in` until its end. `table` holds the commands; the
// state is `state`; `services` those of the commands (the system's when
// left empty). Output lines are written whole, one at a time, and only by
// the host's writer: `in` is untied from any stream while the host reads.
void run_headless(std::istream& in, std::ostream& out, CommandTable table, SharedAppState state,
                  Runtime& runtime, AuthServices services = {});

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_CORE_HEADLESS_HOST_H_
