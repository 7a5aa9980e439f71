/*
 * Keeps the counts of a walk and redraws them as one terminal line. Each counting call stores its
 * number and goes through update. update draws at once the first time and afterwards only when 250
 * ms have passed since the last draw. finish draws regardless of that interval, so the final
 * counts always appear.
 */
#include "cli/ProgressLine.h"

#include <unistd.h>

#include <QLocale>

namespace tessarine {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{250};

}  // namespace

ProgressLine::ProgressLine(std::FILE* terminal, bool shown, Counts counts, Clock clock)
    : terminal_(terminal), shown_(shown), counts_(counts), clock_(std::move(clock)) {}

void ProgressLine::setTotal(int total) {
  total_ = total;
  update();
}

void ProgressLine::visited(int position) {
  position_ = position;
  update();
}

void ProgressLine::matched() {
  ++files_;
  update();
}

void ProgressLine::copied(std::uint64_t bytes) {
  ++files_;
  bytes_ += bytes;
  update();
}

void ProgressLine::update() {
  if (!shown_) return;
  const auto now = clock_();
  // Changes within the interval are not lost; they show at the next draw that is allowed.
  if (drawnOnce_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  draw();
}

void ProgressLine::draw() {
  QByteArray line = QByteArray::number(position_) + '/' + QByteArray::number(total_) + " entries, " +
                    QByteArray::number(files_);
  if (counts_ == Counts::Matched)
    line += " matched";
  else
    line += (files_ == 1 ? " file, " : " files, ") + QLocale::c().formattedDataSize(qint64(bytes_)).toUtf8();
  // Blanks over what a longer line left.
  const QByteArray shown = line;
  // onScreen_ keeps the unpadded text, so the next padding and clear cover only real characters.
  if (line.size() < onScreen_.size()) line += QByteArray(onScreen_.size() - line.size(), ' ');
  std::fprintf(terminal_, "\r%s", line.constData());
  std::fflush(terminal_);
  onScreen_ = shown;
  drawnOnce_ = true;
}

void ProgressLine::clear() {
  if (onScreen_.isEmpty()) return;
  std::fprintf(terminal_, "\r%s\r", QByteArray(onScreen_.size(), ' ').constData());
  std::fflush(terminal_);
  onScreen_.clear();
}

void ProgressLine::finish() {
  if (!shown_ || !drawnOnce_) return;
  draw();
  std::fputc('\n', terminal_);
  std::fflush(terminal_);
  onScreen_.clear();
}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace tessarine
