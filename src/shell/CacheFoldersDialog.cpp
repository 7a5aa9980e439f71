#include "shell/CacheFoldersDialog.h"

#include <algorithm>
#include <map>
#include <set>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/desktop/Desktop.h"
#include "platform/urlcache/UrlCacheConfig.h"
#include "platform/urlcache/WinInet.h"
#include "shell/Settings.h"

namespace tessarine {
namespace {

enum Column { kStore, kOwner, kFolder, kEntries };

// The store as the list names it: the browser family, or what it is for.
QString storeLabel(const browsercache::CacheSource& source) {
  const std::string id = source.storeId();
  QString label;
  if (id == "msie") label = QStringLiteral("IE");
  else if (id == "chromium-cachestorage" || id == "firefox-domcache") label = QStringLiteral("web-app cache");
  else if (id.starts_with("chromium")) label = QStringLiteral("Chromium");
  else if (id == "firefox-cache2") label = QStringLiteral("Firefox");
  else if (id == "webkit") label = QStringLiteral("WebKit");
  else label = QString::fromStdString(source.store);
  if (const std::string note = source.notRead(); !note.empty())
    label += QStringLiteral(" (%1)").arg(QString::fromStdString(note));
  return label;
}

}  // namespace

CacheFoldersDialog::CacheFoldersDialog(Desktop& desktop, QWidget* parent)
    : QDialog(parent), desktop_(desktop) {
  setObjectName(QStringLiteral("CacheFolders"));
  setWindowTitle(QStringLiteral("Cache Folders"));
  resize(760, 360);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QStringLiteral("The caches ticked are counted, recovered and cleared."), this));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("CacheList"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({QStringLiteral("Store"), QStringLiteral("Browser or program"),
                          QStringLiteral("Folder"), QStringLiteral("Entries")});
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(kFolder, QHeaderView::Stretch);
  layout->addWidget(list_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  add_ = buttons->addButton(QStringLiteral("Add Folder..."), QDialogButtonBox::ActionRole);
  add_->setObjectName(QStringLiteral("AddFolder"));
  connect(add_, &QPushButton::clicked, this, [this] { addFolder(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  const urlcache::CacheChoice choice = urlcache::cacheChoice();
  added_ = choice.added;
  const std::set<std::string> off(choice.off.begin(), choice.off.end());
  for (const std::string& folder : urlcache::choosableCacheFolders())
    addRow(folder, off.count(folder) == 0);
}

void CacheFoldersDialog::addRow(const std::string& folder, bool ticked) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i)
    if (list_->topLevelItem(i)->data(kFolder, Qt::UserRole).toString().toStdString() == folder)
      return;
  // Counted as the walk would serve it, whether served now or not.
  const auto container = browsercache::openContainer(folder);
  if (!container) return;
  browsercache::CacheSource source =
      browsercache::describeCacheFolder(folder, container->storeName());
  source.entries = container->enumerate().size();

  auto* item = new QTreeWidgetItem(list_);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(kStore, ticked ? Qt::Checked : Qt::Unchecked);
  item->setText(kStore, storeLabel(source));
  item->setText(kOwner, QString::fromStdString(source.name()));
  item->setText(kFolder, QString::fromStdString(folder));
  item->setData(kFolder, Qt::UserRole, QString::fromStdString(folder));
  item->setText(kEntries, QString::number(source.entries));
  item->setTextAlignment(kEntries, Qt::AlignRight | Qt::AlignVCenter);
}

void CacheFoldersDialog::addFolder() {
  const std::optional<QString> chosen = desktop_.selectFolder(this, QStringLiteral("Add Folder"));
  if (!chosen || chosen->isEmpty()) return;
  const std::vector<std::string> caches = urlcache::cacheFoldersUnder(chosen->toStdString());
  if (caches.empty()) {
    desktop_.messageBox(this,
                        QStringLiteral("%1 holds no cache that Tessarine reads.").arg(*chosen),
                        QStringLiteral("Cache Folders"), kMbOk | kMbIconError);
    return;
  }
  if (std::find(added_.begin(), added_.end(), chosen->toStdString()) == added_.end())
    added_.push_back(chosen->toStdString());
  for (const std::string& folder : caches) addRow(folder, true);
}

void CacheFoldersDialog::accept() {
  urlcache::CacheChoice choice;
  choice.added = added_;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->checkState(kStore) != Qt::Checked)
      choice.off.push_back(item->data(kFolder, Qt::UserRole).toString().toStdString());
  }
  settings::writeCacheChoice(choice);
  urlcache::setCacheChoice(choice);
  QDialog::accept();
}

}  // namespace tessarine
