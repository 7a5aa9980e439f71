#include "files/RecoveredFileActions.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

#include "files/FileCopy.h"
#include "files/RecoveredRowsModel.h"
#include "files/RegisterRecords.h"
#include "platform/desktop/Desktop.h"
#include "shell/FileInfoList.h"
#include "shell/Settings.h"
#include "shell/U_main.h"

namespace tessarine {

void RecoveredFileActions::openFolder() {
  window_.desktop().shellOpen(&window_, settings::outputFolder() + u'/');
}

void RecoveredFileActions::openSelectedFile() {
  const RecoveredRowsModel& rows = *window_.recoveredRows();
  if (rows.rowCount() == 0) return;
  const int row = window_.selectedRow();
  if (row < 0) return;
  window_.desktop().shellOpen(&window_, settings::outputFolder() + u'/' + rows.row(row).name());
}

void RecoveredFileActions::copyCheckedFiles() {
  const std::optional<QString> target = window_.desktop().selectFolder(
      &window_, QStringLiteral("Copy the Checked Files to Folder"));
  if (!target) return;
  const QString source = settings::outputFolder();
  const RecoveredRowsModel& rows = *window_.recoveredRows();
  for (int i = 0; i < rows.rowCount(); ++i) {
    if (!rows.row(i).checked()) continue;
    const QString& name = rows.row(i).name();
    // A failed copy is passed over, as the command reports nothing.
    copyFileReplacing(source + u'/' + name, *target + u'/' + name);
  }
}

void RecoveredFileActions::deleteCheckedFiles() {
  const QString path = registerPath();
  if (!QFileInfo::exists(path)) return;
  const QStringList records = readRegister(path);

  RecoveredRowsModel& rows = *window_.recoveredRows();
  const QStringList kept = recordsOfRowsLeft(records, rows.recordsOfUncheckedRows());

  // A removed row takes the selection with it: Qt would otherwise move it
  // to a neighbour, which the user did not select.
  QTreeView& list = *window_.RzListView();
  const QModelIndex current = list.currentIndex();
  const int selected = window_.selectedRow();
  if ((current.isValid() && rows.row(current.row()).checked()) ||
      (selected >= 0 && rows.row(selected).checked())) {
    list.selectionModel()->clear();
  }
  rows.removeCheckedRows();
  saveRegister(path, kept);
}

void RecoveredFileActions::setAllChecked(bool checked) {
  window_.recoveredRows()->setAllChecked(checked);
}

void RecoveredFileActions::copyWebAddress() {
  const int row = window_.selectedRow();
  if (row < 0) return;
  QLineEdit& edit = *window_.Edit();
  edit.setText(window_.recoveredRows()->row(row).address());
  edit.selectAll();
  window_.desktop().setClipboardText(edit.selectedText());
}

}  // namespace tessarine
