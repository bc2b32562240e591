#include "desktop/shell/event_delivery.h"

namespace quarvane::desktop {

std::string event_delivery_script(std::string_view token, std::span<const QueuedEvent> events) {
  constexpr std::string_view head = "window.__QUARVANE_EVENTS__ && window.__QUARVANE_EVENTS__(\"";
  std::size_t size = head.size() + token.size() + 8;
  for (const QueuedEvent& e : events)
    size += e.name.size() + e.payload_json.size() + 6;
  std::string script;
  script.reserve(size);
  script.append(head).append(token).append("\",[");
  // Neither the hex secret nor a name (letters, digits, "-/:_") needs an
  // escape inside quotes; a payload is JSON, which is a script expression.
  for (const QueuedEvent& e : events) {
    if (&e != events.data())
      script += ',';
    script.append("[\"").append(e.name).append("\",").append(e.payload_json).append("]");
  }
  script += "]);";
  return script;
}

}  // namespace quarvane::desktop
