/*
 * Tests how ProgressLine draws, writing into a temporary file on a clock the test moves, so each
 * step checks exactly the bytes written since the last one. Drawn owns the file and the time
 * point; line() hands ProgressLine a lambda that reads now, so advancing d.now advances the line's
 * clock. taken() reads the file and then empties it.
 */
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using tessarine::ProgressLine;

// A progress line on a temporary file, on a clock the test moves.
struct Drawn {
  std::FILE* file = std::tmpfile();
  std::chrono::steady_clock::time_point now{};
  ~Drawn() { std::fclose(file); }
  ProgressLine line(bool shown, ProgressLine::Counts counts) {
    // The lambda captures this, so the Drawn must outlive every ProgressLine it makes.
    return ProgressLine(file, shown, counts, [this] { return now; });
  }
  // What was written since the last call.
  std::string taken() {
    // Writes may still sit in the stdio buffer; flushing makes them visible to the read below.
    std::fflush(file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    // Rewinding and truncating to zero makes the next call return only newer output.
    std::rewind(file);
    (void)!::ftruncate(::fileno(file), 0);
    return text;
  }
};

}  // namespace

// setTotal draws at once. At 100 ms nothing is drawn, and at 250 ms (100 + 150) a quarter second
// has passed since the last draw, so it redraws. At 260 ms only 10 ms have passed, so it does not.
// finish draws the final state and a newline regardless.
TEST(ProgressLineTest, RedrawsAtMostFourTimesASecondAndEndsWithANewline) {
  Drawn d;
  ProgressLine p = d.line(true, ProgressLine::Counts::Matched);
  p.setTotal(3);
  EXPECT_EQ(d.taken(), "\r0/3 entries, 0 matched");
  d.now += 100ms;
  p.visited(1);
  p.matched();
  EXPECT_EQ(d.taken(), "");
  d.now += 150ms;
  p.visited(2);
  EXPECT_EQ(d.taken(), "\r2/3 entries, 1 matched");
  d.now += 10ms;
  p.visited(3);
  EXPECT_EQ(d.taken(), "");
  p.finish();
  EXPECT_EQ(d.taken(), "\r3/3 entries, 1 matched\n");
}

TEST(ProgressLineTest, CopiesCountFilesAndBytes) {
  Drawn d;
  ProgressLine p = d.line(true, ProgressLine::Counts::Copied);
  p.setTotal(2);
  EXPECT_EQ(d.taken(), "\r0/2 entries, 0 files, 0 bytes");
  d.now += 1s;
  p.copied(1536);
  // 1536 bytes is 1.5 × 1024, shown as 1.50 KiB, and one file takes the singular.
  const std::string shown = "0/2 entries, 1 file, 1.50 KiB";
  EXPECT_EQ(d.taken(), "\r" + shown);
  // Taken off for other output, blanks over the whole line.
  p.clear();
  // clear writes \r, as many spaces as the last drawn line has characters, and \r; a second clear
  // writes nothing since the line is already blank.
  EXPECT_EQ(d.taken(), "\r" + std::string(shown.size(), ' ') + "\r");
  p.clear();
  EXPECT_EQ(d.taken(), "");
  d.now += 1s;
  p.copied(1536);
  // After a clear, the next count draws the whole line again at once, with the totals kept: 2
  // files and 3072 bytes.
  EXPECT_EQ(d.taken(), "\r0/2 entries, 2 files, 3.00 KiB");
}

// When shown is false, no call writes anything, not even finish's newline.
TEST(ProgressLineTest, ALineNotShownWritesNothing) {
  Drawn d;
  ProgressLine p = d.line(false, ProgressLine::Counts::Copied);
  p.setTotal(1);
  p.visited(1);
  p.copied(10);
  p.clear();
  p.finish();
  EXPECT_EQ(d.taken(), "");
}
