#pragma once

// What the window benchmarks share: a desktop that answers at once, the
// process's resident memory, and a probe of how long the event loop went
// unattended.

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>

#include "platform/desktop/Desktop.h"

namespace tessarine::bench {

// Answers every box with OK or Yes and counts them; opens nothing.
class QuietDesktop : public Desktop {
 public:
  void shellOpen(QWidget*, const QString&) override {}
  int messageBox(QWidget*, const QString& text, const QString&, unsigned style,
                 const QString&) override {
    if (onBox) onBox();
    ++boxes;
    lastText = text;
    return (style & 0x0F) == kMbYesNo ? kIdYes : kIdOk;
  }
  std::optional<QString> selectFolder(QWidget*, const QString&) override { return folder; }
  void setClipboardText(const QString&) override {}

  std::function<void()> onBox;  // runs as a box is shown
  int boxes = 0;
  QString lastText;
  std::optional<QString> folder;
};

// Resident memory of this process, in MB.
inline double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024;
  return 0;
}

// Posts itself an event that comes back each time the application handles
// its posted events; the longest time between two is the longest the
// window went unanswered.
class PumpGapProbe : public QObject {
 public:
  void start() {
    running_ = true;
    longest_ = std::chrono::steady_clock::duration::zero();
    last_ = std::chrono::steady_clock::now();
    QCoreApplication::postEvent(this, new QEvent(kPing));
  }
  void stop() { running_ = false; }
  double longestSeconds() const { return std::chrono::duration<double>(longest_).count(); }

 protected:
  bool event(QEvent* e) override {
    if (e->type() != kPing) return QObject::event(e);
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ > longest_) longest_ = now - last_;
    last_ = now;
    if (running_) QCoreApplication::postEvent(this, new QEvent(kPing));
    return true;
  }

 private:
  static constexpr QEvent::Type kPing = QEvent::Type(QEvent::User + 17);
  bool running_ = false;
  std::chrono::steady_clock::time_point last_;
  std::chrono::steady_clock::duration longest_{};
};

}  // namespace tessarine::bench
