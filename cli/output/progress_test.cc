/*
 * Checks the text of the bars and the spinner, and what really reaches their stream, with no real
 * terminal. Each test hands a display a Capture, whose temporary file plays either a terminal or a
 * pipe. Layout is read through render_plain, which gives a line even when nothing is drawn;
 * drawing and erasing are checked on the bytes in the file, read once the display is gone.
 */
#include "cli/output/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quarvane::cli {
namespace {

// Captures what a display draws into a temporary file.
class Capture {
 public:
  // A display draws on this file, so a test declares its Capture first: locals die in reverse
  // order, and the display ends before the file is closed.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  ProgressTarget terminal() const { return {file_, true}; }
  ProgressTarget pipe() const { return {file_, false}; }
  std::string text() const {
    // A C stream may turn from writing to reading only after a flush or a reposition; the rewind
    // also makes the read start at the first byte.
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
      out.append(buf, n);
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(ProgressTest, FullBarShowsFortyMarksAndItsLength) {
  Capture capture;
  auto bar = progress_bar(3, capture.pipe());
  bar.set_message("Content/Maps/Arena.umap");
  for (int i = 0; i < 3; ++i)
    bar.inc();
  std::string line = bar.render_plain();
  EXPECT_NE(line.find("[" + std::string(40, '=') + "] 3/3"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("Content/Maps/Arena.umap"));
}

TEST(ProgressTest, AMessageCannotBreakTheLine) {
  Capture capture;
  auto bar = progress_bar(1, capture.pipe());
  bar.set_message("Content/Evil\nName\x1b[2J.uasset");
  // The newline and the escape byte come out as the visible characters \n and \x1b, so the bar
  // stays on one line.
  EXPECT_TRUE(bar.render_plain().ends_with("Content/Evil\\nName\\x1b[2J.uasset"));
}

TEST(ProgressTest, PartialBarHasAHead) {
  Capture capture;
  auto bar = upload_progress_bar(4, capture.pipe());
  bar.inc();
  std::string line = bar.render_plain();
  // One of four is a quarter of the 40 columns: 10 marks, the head, then 29 blanks, since the head
  // takes a column of its own.
  EXPECT_NE(line.find("[" + std::string(10, '=') + ">" + std::string(29, ' ') + "] 1/4"),
            std::string::npos)
      << line;
}

TEST(ProgressTest, NothingIsDrawnWhenNotATerminal) {
  Capture capture;
  {
    // Both displays end with this block, so anything drawn while they are destroyed would be
    // caught too.
    auto bar = progress_bar(2, capture.pipe());
    bar.inc();
    auto spin = spinner("Committing...", capture.pipe());
    spin.finish_and_clear();
  }
  EXPECT_EQ(capture.text(), "");
}

TEST(ProgressTest, FinishAndClearErasesTheLine) {
  Capture capture;
  {
    auto spin = spinner("Checking for updates...", capture.terminal());
    spin.finish_and_clear();
  }
  std::string text = capture.text();
  EXPECT_NE(text.find("Checking for updates..."), std::string::npos);
  EXPECT_TRUE(text.ends_with("\r\x1b[2K")) << "the last thing written must erase the line";
}

}  // namespace
}  // namespace quarvane::cli
