// The structured logging front both programs' libraries write through: a
// record is a level, a target (the module path, e.g.
// "quarvane::commands::sync"), a message and key-value fields.
//
// Each program installs one process-wide sink at start-up (the command-line
// client's writes to standard error with its own filter; the desktop client
// has its own). Until a sink is installed, records are dropped, so library
// code and its tests never need set-up. The installed sink is the one piece
// of process-wide state here; it is set once and never replaced.
// Thread-safe: any thread may log at any time.
#ifndef QUARVANE_COMMON_LOG_H_
#define QUARVANE_COMMON_LOG_H_

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace quarvane::log {

enum class Level { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

struct Field {
  std::string_view name;
  std::string value;
};

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::initializer_list<Field> fields;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Cheap check so callers can skip formatting what would be filtered out.
  virtual bool enabled(Level level, std::string_view target) const = 0;
  // Writes one record; must be safe to call from several threads at once.
  virtual void write(const Record& record) = 0;
};

// Installs the process-wide sink. Returns false (and keeps the first) when
// one is already installed.
bool install_sink(std::unique_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::kError, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::kWarn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(Level::kInfo, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(Level::kDebug, target, message, fields);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// What both programs' log lines are made of: the level right-aligned in five
// columns (" WARN"), its ANSI colour on a terminal, and the line's instant in
// UTC with microseconds ("2024-05-01T10:00:00.000000Z").
std::string_view padded_level_name(Level level);
std::string_view level_colour(Level level);
std::string log_timestamp(std::chrono::system_clock::time_point now);

}  // namespace quarvane::log

#endif  // QUARVANE_COMMON_LOG_H_
