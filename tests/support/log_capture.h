// A test's own record of what the process logs while the capture lives.
//
// The process has one log sink, set once and never freed. The first capture
// installs a sink of this header's own that hands each record to every
// capture alive at that moment, so any number of tests, in any order, in one
// process each see the records written during their own lifetime and never
// hold a sink another helper gave away.
#ifndef QUARVANE_TESTS_SUPPORT_LOG_CAPTURE_H_
#define QUARVANE_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"

namespace quarvane::testing {

struct CapturedRecord {
  log::Level level = log::Level::kInfo;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // "message name=value ...", what a search for a text looks through.
  std::string text() const {
    std::string out = message;
    for (const auto& [name, value] : fields)
      out += " " + name + "=" + value;
    return out;
  }
  // "LEVEL target: message".
  std::string line() const {
    return std::string(log::level_name(level)) + " " + target + ": " + message;
  }
};

class LogCapture;

namespace log_capture_internal {

// The process-wide sink: hands records to the captures alive.
class Hub final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override {
    std::lock_guard lock(mu_);
    return !captures_.empty();
  }
  inline void write(const log::Record& record) override;

  void add(LogCapture* capture) {
    std::lock_guard lock(mu_);
    captures_.push_back(capture);
  }
  void remove(LogCapture* capture) {
    std::lock_guard lock(mu_);
    std::erase(captures_, capture);
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogCapture*> captures_;
};

// The installed hub, or null when the process already had another sink.
inline Hub* hub() {
  static Hub* const installed = [] {
    auto owned = std::make_unique<Hub>();
    Hub* raw = owned.get();
    return log::install_sink(std::move(owned)) ? raw : nullptr;
  }();
  return installed;
}

}  // namespace log_capture_internal

class LogCapture {
 public:
  LogCapture() : hub_(log_capture_internal::hub()) {
    if (hub_ == nullptr)
      throw std::logic_error("a log sink other than the tests' is installed in this process");
    hub_->add(this);
  }
  ~LogCapture() { hub_->remove(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // The records so far, forgotten here.
  std::vector<CapturedRecord> take() {
    std::lock_guard lock(mu_);
    return std::exchange(records_, {});
  }
  // How many records of at most `level` hold `fragment` in their text.
  std::size_t count(std::string_view fragment, log::Level level = log::Level::kTrace) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::ranges::count_if(records_, [&](const CapturedRecord& r) {
      return r.level <= level && r.text().find(fragment) != std::string::npos;
    }));
  }
  bool contains(std::string_view fragment, log::Level level = log::Level::kTrace) const {
    return count(fragment, level) > 0;
  }
  // Waits until a record holds `fragment` (true), or `limit` has passed.
  bool wait_for(std::string_view fragment, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, limit, [&] {
      return std::ranges::any_of(records_, [&](const CapturedRecord& r) {
        return r.text().find(fragment) != std::string::npos;
      });
    });
  }

 private:
  friend class log_capture_internal::Hub;
  void add(CapturedRecord record) {
    {
      std::lock_guard lock(mu_);
      records_.push_back(std::move(record));
    }
    added_.notify_all();
  }

  log_capture_internal::Hub* hub_;
  mutable std::mutex mu_;
  std::condition_variable added_;
  std::vector<CapturedRecord> records_;
};

inline void log_capture_internal::Hub::write(const log::Record& record) {
  CapturedRecord copy{record.level, std::string(record.target), std::string(record.message), {}};
  for (const log::Field& field : record.fields)
    copy.fields.emplace_back(std::string(field.name), field.value);
  std::lock_guard lock(mu_);
  for (LogCapture* capture : captures_)
    capture->add(copy);
}

}  // namespace quarvane::testing

#endif  // QUARVANE_TESTS_SUPPORT_LOG_CAPTURE_H_
