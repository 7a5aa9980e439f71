#pragma once

#include <QWidget>

class QTextBrowser;

namespace tessarine {

class Desktop;

// The program's own guide, shipped inside it, in a window of its own.
class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  enum Page { kGuide, kAbout };

  // Shows `page` in the help window of `owner` (made the first time, then
  // reused) and raises it. The window belongs to `owner`, so a modal
  // dialog's help window takes input while the dialog is open.
  static HelpWindow* show(QWidget* owner, Page page);

  QTextBrowser* browser() const { return browser_; }

 private:
  explicit HelpWindow(QWidget* owner);
  QTextBrowser* browser_;
};

// Help: the help file appDir() + "Help.Chm" through the desktop's shell
// when one lies there, otherwise the guide at `page`.
void showHelp(Desktop& desktop, QWidget* owner, HelpWindow::Page page);

}  // namespace tessarine
