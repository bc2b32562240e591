// The script that hands a batch of events to the page in one evaluation:
// the page's half of the bridge (window.__QUARVANE_EVENTS__) checks the
// run's secret, then gives each event, in order, to every subscriber, as if
// each had come alone.
#ifndef QUARVANE_DESKTOP_SHELL_EVENT_DELIVERY_H_
#define QUARVANE_DESKTOP_SHELL_EVENT_DELIVERY_H_

#include <span>
#include <string>
#include <string_view>

#include "desktop/core/event_batch.h"

namespace quarvane::desktop {

// `token` is the run's secret (hex); each event's name passed the shell's
// rule for names and its payload is compact JSON text.
std::string event_delivery_script(std::string_view token, std::span<const QueuedEvent> events);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_EVENT_DELIVERY_H_
