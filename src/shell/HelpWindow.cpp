#include "shell/HelpWindow.h"

#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/desktop/Desktop.h"
#include "shell/AppDir.h"

// The guide lives in a static library: its resources are registered by hand.
static void initHelpResources() { Q_INIT_RESOURCE(help); }

namespace tessarine {
namespace {

constexpr QSize kHelpWindowSize(640, 560);

QUrl pageUrl(HelpWindow::Page page) {
  return QUrl(page == HelpWindow::kAbout ? QStringLiteral("qrc:/help/about.html")
                                         : QStringLiteral("qrc:/help/index.html"));
}

}  // namespace

HelpWindow::HelpWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  static const bool registered = (initHelpResources(), true);
  (void)registered;
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Tessarine Help"));
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("HelpBrowser"));
  // Links to the web open in the user's browser, not in here.
  browser_->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  resize(kHelpWindowSize);
  connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Tessarine Help") : title);
  });
}

HelpWindow* HelpWindow::show(QWidget* owner, Page page) {
  auto* window = owner->findChild<HelpWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (!window) window = new HelpWindow(owner);
  window->browser_->setSource(pageUrl(page));
  window->QWidget::show();
  window->raise();
  window->activateWindow();
  return window;
}

void showHelp(Desktop& desktop, QWidget* owner, HelpWindow::Page page) {
  const QString helpFile = appDir() + QStringLiteral("Help.Chm");
  if (QFileInfo(helpFile).isFile())
    desktop.shellOpen(owner, helpFile);
  else
    HelpWindow::show(owner, page);
}

}  // namespace tessarine
