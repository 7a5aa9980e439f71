#pragma once

#include <string>
#include <vector>

#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace tessarine {

class Desktop;

// File > Cache Folders...: every cache the program finds or was given, with
// a tick for those it serves, the store, the browser or program and its
// profile, the folder and the number of entries. "Add Folder..." adds any
// folder holding caches (a cache, a profile, a copied home); OK keeps the
// choice in Set.ini and serves it at once.
class CacheFoldersDialog : public QDialog {
 public:
  CacheFoldersDialog(Desktop& desktop, QWidget* parent = nullptr);

  QTreeWidget* list() const { return list_; }
  QPushButton* addButton() const { return add_; }

  // Asks for a folder and lists the caches it holds, ticked; a folder
  // holding none is refused with a message saying so.
  void addFolder();
  void accept() override;

 private:
  // One row for the cache in `folder`; `served` when it is served now.
  void addRow(const std::string& folder, bool ticked);

  Desktop& desktop_;
  QTreeWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  std::vector<std::string> added_;
};

}  // namespace tessarine
