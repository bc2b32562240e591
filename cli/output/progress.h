// Progress displays of the long commands: bars over a known number of files
// and a spinner for waits of unknown length. They draw on the error stream,
// and only when it is a terminal, so standard output stays clean for results.
//
// A ProgressDisplay is a handle: copies share one display. Thread-safe: the
// spinner's ticking thread and the command both reach the display under its
// own lock.
#ifndef QUARVANE_CLI_OUTPUT_PROGRESS_H_
#define QUARVANE_CLI_OUTPUT_PROGRESS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quarvane::cli {

// Where a display draws. The default is standard error, drawn only when it
// is a terminal; tests give a file and force drawing.
struct ProgressTarget {
  std::FILE* stream = stderr;
  bool is_terminal = false;
  static ProgressTarget standard_error();
};

class ProgressDisplay {
 public:
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = default;
  ProgressDisplay& operator=(const ProgressDisplay&) = default;

  // Shown through terminal_text: the message is usually a path.
  void set_message(std::string message);
  // Moves the position on by one and redraws (at most 20 times a second).
  void inc();
  // Stops the display and erases its line, so the next output starts there.
  void finish_and_clear();

  // The line as it would be drawn now, without colours (for tests).
  std::string render_plain() const;

  struct State;

 private:
  friend ProgressDisplay make_display(std::shared_ptr<State> state);
  explicit ProgressDisplay(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// "{spinner:.green} [{bar:40.cyan/blue}] {pos}/{len} ({eta}) {msg}"
ProgressDisplay progress_bar(std::uint64_t length,
                             ProgressTarget target = ProgressTarget::standard_error());
// The same with the done part in yellow, for check-in.
ProgressDisplay upload_progress_bar(std::uint64_t length,
                                    ProgressTarget target = ProgressTarget::standard_error());
// "{spinner:.green} {msg}", redrawn every 100 ms by a ticking thread.
ProgressDisplay spinner(std::string message,
                        ProgressTarget target = ProgressTarget::standard_error());

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_OUTPUT_PROGRESS_H_
