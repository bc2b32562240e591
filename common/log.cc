/*
 * Passes each log record to one process-wide sink held in an atomic pointer, and supplies the text
 * pieces a sink builds its lines from. A record goes through the sink's own level and target
 * filter before it is written; with no sink it is dropped. The pointer takes no lock, so a sink
 * must handle concurrent calls itself.
 */
#include "common/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace quarvane::log {
namespace {

// Set once by install_sink and never freed: records may be written from any
// thread until the very end of the process, static destructors included.
std::atomic<Sink*> g_sink{nullptr};

}  // namespace

bool install_sink(std::unique_ptr<Sink> sink) {
  Sink* expected = nullptr;
  // The exchange succeeds only while the pointer is still null, so of two racing installers one
  // wins. The loser's sink is destroyed on return.
  if (!g_sink.compare_exchange_strong(expected, sink.get()))
    return false;
  // Ownership has passed to g_sink; without this the sink would be destroyed on return while other
  // threads use it.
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
  if (sink == nullptr || !sink->enabled(level, target))
    return;
  // The record only borrows the caller's text and fields, so a sink that keeps them past this call
  // must copy them.
  sink->write(Record{level, target, message, fields});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kError:
      return "ERROR";
    case Level::kWarn:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBUG";
    case Level::kTrace:
      return "TRACE";
  }
  return "";
}

std::string_view padded_level_name(Level level) {
  switch (level) {
    case Level::kError:
      return "ERROR";
    case Level::kWarn:
      return " WARN";
    case Level::kInfo:
      return " INFO";
    case Level::kDebug:
      return "DEBUG";
    case Level::kTrace:
      return "TRACE";
  }
  return "";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::kError:
      return "\x1b[31m";
    case Level::kWarn:
      return "\x1b[33m";
    case Level::kInfo:
      return "\x1b[32m";
    case Level::kDebug:
      return "\x1b[34m";
    case Level::kTrace:
      return "\x1b[35m";
  }
  return "";
}

std::string log_timestamp(std::chrono::system_clock::time_point now) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // 1'500'000 microseconds split into second 1 and remainder 500000, printed as
  // "1970-01-01T00:00:01.500000Z".
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];  // room for any year the type can hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long>(micros % 1'000'000));
  return stamp;
}

}  // namespace quarvane::log
