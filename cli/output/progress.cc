/*
 * Draws a one-line progress bar or spinner that is rewritten in place, and writes nothing when the
 * target is not a terminal. The handle's methods and the spinner's thread work on one shared
 * state, and its mutex guards both the fields and the drawing. Bars redraw only when they are
 * advanced or given a message, while a spinner on a terminal also redraws from its own thread.
 * Finishing erases the line and blocks later draws; releasing the state stops and joins the
 * thread.
 */
#include "cli/output/progress.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cli/output/output.h"

namespace quarvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFrames[] = {"⠁", "⠂", "⠄", "⡀", "⢀", "⠠", "⠐", "⠈"};
constexpr int kFrameCount = 8;
constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
constexpr auto kTickInterval = std::chrono::milliseconds(100);

enum class Kind { kBar, kUploadBar, kSpinner };

// Rounds to whole seconds before choosing the unit, then drops the remainder: 59.6 gives "1m", and
// 119 gives "1m" too.
std::string format_eta(double seconds) {
  auto s = static_cast<std::uint64_t>(seconds + 0.5);
  if (s < 60)
    return fmt::format("{}s", s);
  if (s < 3600)
    return fmt::format("{}m", s / 60);
  return fmt::format("{}h", s / 3600);
}

}  // namespace

struct ProgressDisplay::State {
  Kind kind;
  ProgressTarget target;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  std::string message;
  int frame = 0;
  bool finished = false;
  Clock::time_point started = Clock::now();
  // The zero value means that nothing has been drawn yet; the destructor and finish_and_clear rely
  // on it to leave an untouched stream alone.
  Clock::time_point last_draw{};

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stop = false;
  std::thread ticker;

  ~State() {
    {
      // The flag is set under the lock so that the ticker cannot miss it between testing it and
      // going to sleep. The lock must be released before the join, because the ticker needs it to
      // leave its wait.
      std::lock_guard lock(mu);
      stop = true;
    }
    stop_cv.notify_all();
    if (ticker.joinable())
      ticker.join();
    // A display dropped unfinished leaves its last line; end that line.
    if (target.is_terminal && !finished && last_draw != Clock::time_point{}) {
      std::fputc('\n', target.stream);
      std::fflush(target.stream);
    }
  }

  // REQUIRES: mu held.
  std::string render(bool colour) const {
    auto paint = [colour](std::string_view code, const std::string& text) {
      return colour ? fmt::format("\x1b[{}m{}\x1b[0m", code, text) : text;
    };
    std::string spin = finished ? " " : kFrames[frame % kFrameCount];
    if (kind == Kind::kSpinner)
      return fmt::format("{} {}", paint("32", spin), message);
    // At position 2 of 8 this gives 2 * 40 / 8 = 10 cells, followed by ">" and 29 spaces. A length
    // of 0 shows a full bar and avoids the division, and a position past the length is capped at
    // 40 cells.
    std::uint64_t done_cells = length == 0 ? kBarWidth : position * kBarWidth / length;
    if (done_cells > kBarWidth)
      done_cells = kBarWidth;
    std::string done(done_cells, '=');
    std::string rest;
    if (done_cells < kBarWidth) {
      rest = ">" + std::string(kBarWidth - done_cells - 1, ' ');
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Assumes the average pace so far continues: 2 of 8 done in 6 seconds leaves 6 * 3 = 18
    // seconds. The guard prevents a division by zero at the start and an unsigned wraparound once
    // the position passes the length.
    double eta = position == 0 || position >= length ? 0.0
                                                     : elapsed / static_cast<double>(position) *
                                                           static_cast<double>(length - position);
    return fmt::format("{} [{}{}] {}/{} ({}) {}", paint("32", spin),
                       paint(kind == Kind::kUploadBar ? "33" : "36", done), paint("34", rest),
                       position, length, format_eta(eta), message);
  }

  // REQUIRES: mu held.
  void draw(bool force) {
    if (!target.is_terminal || finished)
      return;
    auto now = Clock::now();
    // Unforced draws within 50 ms of the last one are skipped, which keeps fast loops from
    // flooding the terminal; the changed fields appear with the next draw.
    if (!force && now - last_draw < kRedrawInterval)
      return;
    last_draw = now;
    // Returns to the first column and erases the line, so a shorter text leaves no remains of a
    // longer one.
    std::string line = "\r\x1b[2K" + render(true);
    std::fwrite(line.data(), 1, line.size(), target.stream);
    std::fflush(target.stream);
  }
};

ProgressDisplay make_display(std::shared_ptr<ProgressDisplay::State> state) {
  return ProgressDisplay(std::move(state));
}

namespace {

std::shared_ptr<ProgressDisplay::State> new_state(Kind kind, std::uint64_t length,
                                                  ProgressTarget target, std::string message = {}) {
  auto state = std::make_shared<ProgressDisplay::State>();
  state->kind = kind;
  state->length = length;
  state->target = target;
  // Escaping the message keeps it on one line; a raw line feed would leave part of the old text
  // behind at each redraw.
  state->message = terminal_text(message);
  std::lock_guard lock(state->mu);
  state->draw(true);
  return state;
}

// The ticking thread holds only the raw state: the last handle's release
// stops and joins it, so the state outlives the thread.
void tick(ProgressDisplay::State* state) {
  std::unique_lock lock(state->mu);
  while (!state->stop && !state->finished) {
    state->frame++;
    state->draw(true);
    // The wait releases the mutex, so other threads can update the state between frames, and a
    // stop request ends it early.
    state->stop_cv.wait_for(lock, kTickInterval, [state] { return state->stop; });
  }
}

}  // namespace

ProgressTarget ProgressTarget::standard_error() {
  return ProgressTarget{stderr, ::isatty(STDERR_FILENO) == 1};
}

ProgressDisplay::~ProgressDisplay() = default;

void ProgressDisplay::set_message(std::string message) {
  std::lock_guard lock(state_->mu);
  state_->message = terminal_text(message);
  state_->draw(false);
}

void ProgressDisplay::inc() {
  std::lock_guard lock(state_->mu);
  state_->position++;
  auto now = Clock::now();
  if (now - state_->last_draw >= kRedrawInterval)
    state_->frame++;
  // Reaching the length forces a draw, so the final count is shown even when the last step falls
  // inside the redraw interval.
  state_->draw(state_->position >= state_->length);
}

void ProgressDisplay::finish_and_clear() {
  std::lock_guard lock(state_->mu);
  if (state_->finished)
    return;
  bool drew = state_->target.is_terminal && state_->last_draw != Clock::time_point{};
  // Set under the same lock that drawing needs, so no later update can bring the line back after
  // it is erased. It also keeps the destructor from adding a line feed.
  state_->finished = true;
  if (drew) {
    std::fputs("\r\x1b[2K", state_->target.stream);
    std::fflush(state_->target.stream);
  }
  state_->stop_cv.notify_all();
}

// Works without a terminal too, since it builds the text from the state and leaves out the colour
// codes.
std::string ProgressDisplay::render_plain() const {
  std::lock_guard lock(state_->mu);
  return state_->render(false);
}

ProgressDisplay progress_bar(std::uint64_t length, ProgressTarget target) {
  return make_display(new_state(Kind::kBar, length, target));
}

ProgressDisplay upload_progress_bar(std::uint64_t length, ProgressTarget target) {
  return make_display(new_state(Kind::kUploadBar, length, target));
}

ProgressDisplay spinner(std::string message, ProgressTarget target) {
  auto state = new_state(Kind::kSpinner, 0, target, std::move(message));
  // Started only after the first frame is drawn, and only for a terminal, where its draws have an
  // effect. The pointer stays valid when the shared pointer is moved below, because the state
  // itself does not move.
  if (target.is_terminal)
    state->ticker = std::thread(tick, state.get());
  return make_display(std::move(state));
}

}  // namespace quarvane::cli
