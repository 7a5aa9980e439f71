#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

#include <QByteArray>

namespace tessarine {

// One line on a terminal telling how far a walk is: "120/3500 entries,
// 14 matched" or, for a recovery, "120/3500 entries, 14 files, 1.20 MiB".
// Redrawn in place with "\r" at most four times a second, ended with a
// newline by finish(). A line that is not shown writes nothing at all.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Counts { Matched, Copied };

  ProgressLine(std::FILE* terminal, bool shown, Counts counts,
               Clock clock = &std::chrono::steady_clock::now);

  bool shown() const { return shown_; }
  void setTotal(int total);
  void visited(int position);
  void matched();
  void copied(std::uint64_t bytes);
  // Takes the line off the terminal, before other output is written to
  // it; it comes back at the next redraw.
  void clear();
  // The last counts, then a newline; nothing when nothing was drawn.
  void finish();

 private:
  void update();
  void draw();

  std::FILE* terminal_;
  bool shown_;
  Counts counts_;
  Clock clock_;
  int total_ = 0, position_ = 0, files_ = 0;
  std::uint64_t bytes_ = 0;
  bool drawnOnce_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
  QByteArray onScreen_;  // what the terminal shows of the line now
};

// Whether `stream` is a terminal.
bool isTerminal(std::FILE* stream);

}  // namespace tessarine
