#include "recovery/U_get.h"

#include <algorithm>
#include <map>

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "cache/CacheWalk.h"
#include "files/RecoveredRowsModel.h"
#include "platform/desktop/Desktop.h"
#include "recovery/EmptyFolder.h"
#include "recovery/RecoverCacheFiles.h"
#include "shell/AppDir.h"
#include "shell/ErrorDisplay.h"
#include "shell/FileInfoList.h"
#include "shell/HelpWindow.h"
#include "shell/Settings.h"
#include "shell/U_main.h"

namespace tessarine {
namespace {

// The bar and the label are painted at most this often: a paint per entry
// made the window a hundred times slower than the work.
constexpr int kPaintIntervalMs = 33;
constexpr QSize kDialogSize(442, 205);
constexpr QRect kLabelGeometry(10, 111, 417, 15);
constexpr int kButtonsTop = 161;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QIcon& icon, QRect geometry) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(icon);
  b->setGeometry(geometry);
  // No default button: Return presses only the focused one.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

QIcon menuImage(const TfrmMain& main, int index) {
  const QList<QIcon>& images = main.menuImageList();
  return index >= 0 && index < images.size() ? images[index] : QIcon();
}

}  // namespace

TgetForm::TgetForm(TfrmMain& owner) : QDialog(&owner), main_(owner) {
  setObjectName(QStringLiteral("getForm"));
  setWindowTitle(QStringLiteral("Recover temporary Internet Files Now! "));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kDialogSize);
  setModal(true);

  RzGroupBox1_ = new QGroupBox(QStringLiteral("Files Output Path: "), this);
  RzGroupBox1_->setObjectName(QStringLiteral("RzGroupBox1"));
  RzGroupBox1_->setGeometry(8, 28, 425, 52);
  folderRzEdit_ = new QLineEdit(RzGroupBox1_);
  folderRzEdit_->setObjectName(QStringLiteral("folderRzEdit"));
  folderRzEdit_->setReadOnly(true);
  folderRzEdit_->setGeometry(8, 22, 289, 21);
  pathRzBitBtn_ = makeButton(RzGroupBox1_, "pathRzBitBtn", QStringLiteral("Select Folder"),
                             menuImage(owner, 1), QRect(304, 19, 101, 25));

  overRzCheckBox_ = new QCheckBox(QStringLiteral("Empty Folder"), this);
  overRzCheckBox_->setObjectName(QStringLiteral("overRzCheckBox"));
  overRzCheckBox_->setGeometry(11, 89, 115, 17);
  overRzCheckBox_->setChecked(true);

  RzBitBtn2_ = makeButton(this, "RzBitBtn2", QStringLiteral("Delete Temporary Internet Files"),
                          QIcon(), QRect(240, 87, 173, 25));

  pfileLabel_ = new QLabel(this);
  pfileLabel_->setObjectName(QStringLiteral("pfileLabel"));
  pfileLabel_->setGeometry(kLabelGeometry);
  pfileLabel_->setTextFormat(Qt::PlainText);

  RzProgressBar_ = new QProgressBar(this);
  RzProgressBar_->setObjectName(QStringLiteral("RzProgressBar"));
  RzProgressBar_->setGeometry(8, 128, 417, 22);
  RzProgressBar_->setRange(0, 100);
  RzProgressBar_->setValue(0);
  RzProgressBar_->setOrientation(Qt::Horizontal);
  RzProgressBar_->setTextVisible(true);
  RzProgressBar_->hide();

  okRzBitBtn_ = makeButton(this, "okRzBitBtn", QStringLiteral("Start..."), menuImage(owner, 0),
                           QRect(95, 161, 73, 25));
  closeRzBitBtn_ = makeButton(this, "closeRzBitBtn", QStringLiteral("Close"),
                              menuImage(owner, 7), QRect(191, 161, 73, 25));
  RzBitBtn1_ = makeButton(this, "RzBitBtn1", QStringLiteral("Help"), menuImage(owner, 6),
                          QRect(290, 161, 73, 25));

  connect(pathRzBitBtn_, &QPushButton::clicked, this, &TgetForm::pathRzBitBtnClick);
  connect(okRzBitBtn_, &QPushButton::clicked, this, &TgetForm::okRzBitBtnClick);
  connect(closeRzBitBtn_, &QPushButton::clicked, this, &TgetForm::closeRzBitBtnClick);
  connect(RzBitBtn1_, &QPushButton::clicked, this, &TgetForm::RzBitBtn1Click);
  connect(RzBitBtn2_, &QPushButton::clicked, this, &TgetForm::RzBitBtn2Click);
}

void TgetForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TgetForm::FormShow() {
  folderRzEdit_->setText(settings::readFolder());
  overRzCheckBox_->setChecked(settings::readOverWrite());
  QString folder = folderRzEdit_->text();
  applyDefaultFolderStep(folder);
  folderRzEdit_->setText(folder);
}

void TgetForm::pathRzBitBtnClick() {
  const std::optional<QString> chosen =
      main_.desktop().selectFolder(this, QStringLiteral("Select Folder"));
  if (chosen) folderRzEdit_->setText(*chosen);
}

void TgetForm::setBusy(bool busy) {
  busy_ = busy;
  okRzBitBtn_->setEnabled(!busy);
  RzBitBtn2_->setEnabled(!busy);
}

void TgetForm::okRzBitBtnClick() {
  if (busy_) return;
  QString folder = folderRzEdit_->text();
  applyDefaultFolderStep(folder);
  folder = safeOutputFolder(folder, defaultOutputFolder());
  folderRzEdit_->setText(folder);

  setBusy(true);
  stop_ = false;
  struct Idle {
    TgetForm* form;
    ~Idle() { form->setBusy(false); }
  } idle{this};
  const PumpWhileReading reading(systemUrlCache(), processPendingMessages);

  if (overRzCheckBox_->isChecked() && !emptyFolderFirst(folder)) {
    closeIfAsked();
    return;
  }
  fileInfoList().clear();
  int count = 0;
  try {
    count = RecoverCacheFiles(systemUrlCache(), main_.selectedExts(), *this);
  } catch (...) {
    // The copies and records made so far stay; the reason is shown.
    main_.recoveredRows()->flushPending();
    failurePath();
    throw;
  }
  main_.recoveredRows()->flushPending();
  const bool stopped = stop_;
  RzProgressBar_->hide();
  pfileLabel_->setText(stopped ? QStringLiteral("stopped") : QStringLiteral("completed!"));
  if (stopped)
    main_.desktop().messageBox(this, QStringLiteral("Total get: %1 files (stopped).").arg(count),
                               QStringLiteral("Stopped"), kMbIconInformation | kMbOk);
  else
    main_.desktop().messageBox(this, QStringLiteral("Total get: %1 files.").arg(count),
                               QStringLiteral("Completed!"), kMbIconInformation | kMbOk);
  try {
    saveRegister(registerPath(), fileInfoList());
  } catch (...) {
    failurePath();  // its second save may raise "Cannot create file"
    return;
  }
  closeAfterBusy_ = false;
  setBusy(false);
  close();
}

bool TgetForm::emptyFolderFirst(const QString& folder) {
  FolderEmptying emptying(folder, defaultOutputFolder());
  const int total = int(emptying.files().size());
  if (total == 0) return true;
  if (emptying.toTrash()) {
    // Asked before the trash is looked for, which may create its folders:
    // No changes nothing at all.
    const int answer = main_.desktop().messageBox(
        this, QStringLiteral("Move the %1 files in %2 to the Trash?").arg(total).arg(folder),
        QStringLiteral("Empty Folder"), kMbIconQuestion | kMbYesNo | kMbDefButton2);
    if (answer != kIdYes) return false;
    const QString problem = emptying.prepare();
    if (!problem.isEmpty()) {
      main_.desktop().messageBox(this, problem + QStringLiteral("\nNothing was moved."),
                                 QStringLiteral("Empty Folder"), kMbIconError | kMbOk);
      return false;
    }
  }
  RzProgressBar_->setRange(0, total);
  RzProgressBar_->setValue(0);
  RzProgressBar_->show();
  pfileLabel_->show();
  const QString label = QStringLiteral("Emptying %1").arg(folder);
  paintProgress(0, label, true);
  emptying.run([&](int handled) {
    paintProgress(handled, label);
    processPendingMessages();
    return !stop_;
  });
  return !stop_;
}

void TgetForm::closeIfAsked() {
  if (!closeAfterBusy_) return;
  closeAfterBusy_ = false;
  setBusy(false);
  close();
}

void TgetForm::failurePath() {
  RzProgressBar_->hide();
  pfileLabel_->hide();
  saveRegister(registerPath(), fileInfoList());
}

void TgetForm::closeRzBitBtnClick() { close(); }

void TgetForm::RzBitBtn1Click() { showHelp(main_.desktop(), this, HelpWindow::kGuide); }

void TgetForm::RzBitBtn2Click() {
  if (busy_) return;
  setBusy(true);
  struct Idle {
    TgetForm* form;
    ~Idle() { form->setBusy(false); }
  } idle{this};
  const PumpWhileReading reading(systemUrlCache(), processPendingMessages);

  // The question names every cache it will empty, read just now.
  QStringList caches;
  std::map<std::string, QString> names;
  for (const browsercache::CacheSource& source : systemUrlCache().sources()) {
    names[source.folder] = QString::fromStdString(source.name());
    if (source.deletable == 0) continue;
    QString line = QStringLiteral("%1: %2 entries (%3)")
                       .arg(names[source.folder])
                       .arg(source.deletable)
                       .arg(QString::fromStdString(source.folder));
    // A cache a running browser holds is left alone, and the question says so.
    if (!source.heldBy.empty())
      line += QStringLiteral(", %1: not cleared").arg(QString::fromStdString(source.heldBy));
    caches << line;
  }
  if (main_.desktop().messageBox(this, QStringLiteral("Delete Temporary Internet Files Now?"),
                                 QStringLiteral("Information"),
                                 kMbIconQuestion | kMbYesNo | kMbDefButton2,
                                 caches.join(u'\n')) != kIdYes) {
    closeIfAsked();
    return;
  }
  ClearReport report;
  ClearCacheEntries(systemUrlCache(), processPendingMessages, &report);
  QStringList lines{QStringLiteral("Deleted %1 entries from %2 caches.")
                        .arg(report.deleted)
                        .arg(report.clearedCaches.size())};
  for (const auto& [folder, error] : report.refusedCaches) {
    const auto named = names.find(folder);
    lines << QStringLiteral("%1: not cleared (%2)")
                 .arg(named != names.end() ? named->second : QString::fromStdString(folder),
                      QString::fromStdString(refusalReason(error)));
  }
  showReport(lines);
  closeIfAsked();
}

void TgetForm::showReport(const QStringList& lines) {
  pfileLabel_->setText(lines.join(u'\n'));
  const int height = std::max(kLabelGeometry.height(),
                              pfileLabel_->fontMetrics().lineSpacing() * int(lines.size()));
  QRect geometry = kLabelGeometry;
  geometry.setHeight(height);
  pfileLabel_->setGeometry(geometry);
  pfileLabel_->show();
  pfileLabel_->raise();
  // Lines that reach the buttons push them, and the dialog's bottom, down.
  const int below = geometry.bottom() + 4 - kButtonsTop;
  if (below <= 0) return;
  for (QPushButton* button : {okRzBitBtn_, closeRzBitBtn_, RzBitBtn1_})
    button->move(button->x(), kButtonsTop + below);
  setFixedSize(kDialogSize.width(), kDialogSize.height() + below);
}

void TgetForm::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // A run ends after its current entry and then closes the dialog; a
    // clearing closes once its walk has returned.
    stop_ = true;
    closeAfterBusy_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TgetForm::reject() {
  if (busy_) {
    stop_ = true;
    closeAfterBusy_ = true;
    return;
  }
  QDialog::reject();
}

void TgetForm::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TgetForm::FormClose() {
  try {
    settings::writeFolder(folderRzEdit_->text());
    settings::writeOverWrite(overRzCheckBox_->isChecked());
  } catch (...) {
    // Shown once; the dialog closes all the same.
    showCurrentException(main_.desktop(), this);
  }
}

void TgetForm::runStarted() {
  main_.clearRecoveredRows();
  RzProgressBar_->setValue(0);
  RzProgressBar_->show();
  pfileLabel_->show();
  RzProgressBar_->repaint();
  pfileLabel_->repaint();
  pfileLabel_->setText(QStringLiteral("Please waiting..."));
  RzProgressBar_->setMaximum(0);
}

void TgetForm::entriesCounted(int total) { RzProgressBar_->setRange(0, total); }

void TgetForm::entryVisited(int position, const QString& address) {
  paintProgress(position, address);
}

void TgetForm::paintProgress(int position, const QString& text, bool now) {
  if (!now && painted_.isValid() && painted_.elapsed() < kPaintIntervalMs) return;
  painted_.start();
  // The cache may have grown since it was counted.
  if (position > RzProgressBar_->maximum()) RzProgressBar_->setMaximum(position);
  RzProgressBar_->setValue(position);
  pfileLabel_->setText(text);
}

void TgetForm::fileRecovered(const RecoveredFile& file) {
  main_.recoveredRows()->queueRow(RecoveredRow(file.name, file.type,
                                               QString::number(file.size / 1024) + "KB",
                                               file.address, file.record, file.partition));
}

QString TgetForm::outputFolder() {
  return safeOutputFolder(folderRzEdit_->text(), defaultOutputFolder());
}

}  // namespace tessarine
