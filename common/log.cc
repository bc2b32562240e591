#include "common/log.h"

#include <atomic>

namespace quarvane::log {
namespace {

// Set once by install_sink and never freed: records may be written from any
// thread until the very end of the process, static destructors included.
std::atomic<Sink*> g_sink{nullptr};

}  // namespace

bool install_sink(std::unique_ptr<Sink> sink) {
  Sink* expected = nullptr;
  if (!g_sink.compare_exchange_strong(expected, sink.get())) return false;
  sink.release();
  return true;
}

bool enabled(Level level, std::string_view target) {
  Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Sink* sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr || !sink->enabled(level, target)) return;
  sink->write(Record{level, target, message, fields});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
  }
  return "";
}

}  // namespace quarvane::log
