#include "files/RecoveredRowsModel.h"

#include <algorithm>
#include <iterator>

#include "platform/text/SortOrder.h"

namespace tessarine {
namespace {

bool sortsBefore(const RecoveredRow& a, const RecoveredRow& b) {
  return lstrcmpA(a.nameView(), b.nameView()) < 0;
}

}  // namespace

RecoveredRow::RecoveredRow(const QString& name, const QString& type, const QString& sizeText,
                           const QString& address, QString record, QString partition)
    : record_(std::move(record)), partition_(std::move(partition)) {
  // Held by the record as the run writes it: "name^ext^bytes^address",
  // the type being the end of the name and the size its kilobytes.
  const QString ext = type.toLower();
  const QStringView r(record_);
  const qsizetype bytesAt = name.size() + 1 + ext.size() + 1;
  const qsizetype bytesEnd = record_.indexOf(u'^', bytesAt);
  bool numeric = false;
  const quint64 bytes = bytesEnd > bytesAt ? r.mid(bytesAt, bytesEnd - bytesAt).toULongLong(&numeric) : 0;
  const bool held = numeric && ext.size() == type.size() && name.endsWith(type) &&
                    r.startsWith(name) && r.mid(name.size(), 1) == u"^" &&
                    r.mid(name.size() + 1, ext.size()) == ext && r.mid(bytesAt - 1, 1) == u"^" &&
                    r.mid(bytesEnd + 1) == address &&
                    sizeText == QString::number(bytes / 1024) + QStringLiteral("KB") &&
                    r.mid(bytesAt, bytesEnd - bytesAt) == QString::number(bytes);
  if (held) {
    nameLength_ = quint32(name.size());
    typeLength_ = quint32(type.size());
  } else {
    texts_ = std::make_shared<const Texts>(Texts{name, type, sizeText, address});
  }
}

QStringView RecoveredRow::nameView() const {
  return texts_ ? QStringView(texts_->name) : QStringView(record_).left(nameLength_);
}

QString RecoveredRow::type() const {
  return texts_ ? texts_->type : record_.mid(nameLength_ - typeLength_, typeLength_);
}

QString RecoveredRow::sizeText() const {
  if (texts_) return texts_->sizeText;
  const qsizetype at = nameLength_ + 1 + typeLength_ + 1;
  const quint64 bytes = QStringView(record_).mid(at, record_.indexOf(u'^', at) - at).toULongLong();
  return QString::number(bytes / 1024) + QStringLiteral("KB");
}

QString RecoveredRow::address() const {
  if (texts_) return texts_->address;
  return record_.mid(record_.indexOf(u'^', nameLength_ + 1 + typeLength_ + 1) + 1);
}

RecoveredRowsModel::RecoveredRowsModel(QObject* parent) : QAbstractTableModel(parent) {
  batchTimer_.setSingleShot(true);
  batchTimer_.setInterval(kBatchMs);
  connect(&batchTimer_, &QTimer::timeout, this, &RecoveredRowsModel::flushPending);
}

int RecoveredRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size() + (old_.size() - cursor_));
}

int RecoveredRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

const RecoveredRow& RecoveredRowsModel::row(int row) const {
  const std::size_t r = std::size_t(row);
  return r < rows_.size() ? rows_[r] : old_[cursor_ + (r - rows_.size())];
}

RecoveredRow& RecoveredRowsModel::at(int row) { return const_cast<RecoveredRow&>(this->row(row)); }

QVariant RecoveredRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const RecoveredRow& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kName: return r.name();
        case kType: return r.type();
        case kSize: return r.sizeText();
        case kAddress: return r.address();
      }
      return {};
    case Qt::CheckStateRole:
      if (index.column() == kName) return r.checked() ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == kType || index.column() == kSize)
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
      // Long names are elided in the list: the whole name and address; on
      // the address, the partition it was cached under too.
      if (index.column() == kAddress && !r.partition().isEmpty())
        return r.name() + u'\n' + r.address() + QStringLiteral("\nPartition: ") + r.partition();
      return r.name() + u'\n' + r.address();
    case Qt::UserRole:
      return r.record();
  }
  return {};
}

bool RecoveredRowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != kName ||
      index.row() >= rowCount())
    return false;
  setChecked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

QVariant RecoveredRowsModel::headerData(int section, Qt::Orientation orientation,
                                        int role) const {
  if (orientation != Qt::Horizontal) return {};
  static const char* const kCaptions[kColumnCount] = {"Name", "Type", "Size", "Web Address"};
  if (section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kCaptions[section]);
  if (role == Qt::TextAlignmentRole)
    return int((section == kType || section == kSize ? Qt::AlignHCenter : Qt::AlignLeft) |
               Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags RecoveredRowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kName) f |= Qt::ItemIsUserCheckable;
  return f;
}

int RecoveredRowsModel::addRow(RecoveredRow newRow) {
  flushPending();
  const auto place = std::upper_bound(rows_.begin(), rows_.end(), newRow, sortsBefore);
  const int at = int(place - rows_.begin());
  beginInsertRows({}, at, at);
  rows_.insert(place, std::move(newRow));
  endInsertRows();
  return at;
}

void RecoveredRowsModel::queueRow(RecoveredRow newRow) {
  pending_.push_back(std::move(newRow));
  if (!batchTimer_.isActive()) batchTimer_.start();
}

void RecoveredRowsModel::flushPending() {
  batchTimer_.stop();
  if (pending_.empty()) return;
  std::vector<RecoveredRow> batch;
  batch.swap(pending_);
  std::stable_sort(batch.begin(), batch.end(), sortsBefore);

  old_.swap(rows_);
  rows_.clear();
  rows_.reserve(old_.size() + batch.size());
  cursor_ = 0;
  for (std::size_t next = 0; next < batch.size();) {
    // Where the next queued row goes among the old rows (after those of
    // its name), and the queued rows that go to that same place.
    const std::size_t place = std::size_t(
        std::upper_bound(old_.begin() + std::ptrdiff_t(cursor_), old_.end(), batch[next],
                         sortsBefore) -
        old_.begin());
    std::size_t end = next + 1;
    while (end < batch.size() && (place == old_.size() || sortsBefore(batch[end], old_[place])))
      ++end;
    std::move(old_.begin() + std::ptrdiff_t(cursor_), old_.begin() + std::ptrdiff_t(place),
              std::back_inserter(rows_));
    cursor_ = place;
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(end - next) - 1);
    std::move(batch.begin() + std::ptrdiff_t(next), batch.begin() + std::ptrdiff_t(end),
              std::back_inserter(rows_));
    endInsertRows();
    next = end;
  }
  std::move(old_.begin() + std::ptrdiff_t(cursor_), old_.end(), std::back_inserter(rows_));
  old_ = {};
  cursor_ = 0;
}

void RecoveredRowsModel::clear() {
  batchTimer_.stop();
  pending_.clear();
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

void RecoveredRowsModel::setChecked(int r, bool checked) {
  if (r < 0 || r >= rowCount() || at(r).checked() == checked) return;
  at(r).setChecked(checked);
  const QModelIndex i = index(r, kName);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

void RecoveredRowsModel::setAllChecked(bool checked) {
  if (rows_.empty()) return;
  for (RecoveredRow& r : rows_) r.setChecked(checked);
  emit dataChanged(index(0, kName), index(int(rows_.size()) - 1, kName), {Qt::CheckStateRole});
}

int RecoveredRowsModel::removeCheckedRows() {
  old_.swap(rows_);
  rows_.clear();
  rows_.reserve(old_.size());
  cursor_ = 0;
  int removed = 0;
  for (std::size_t i = 0; i < old_.size();) {
    if (!old_[i].checked()) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < old_.size() && old_[end].checked()) ++end;
    std::move(old_.begin() + std::ptrdiff_t(cursor_), old_.begin() + std::ptrdiff_t(i),
              std::back_inserter(rows_));
    cursor_ = i;
    const int first = int(rows_.size());
    beginRemoveRows({}, first, first + int(end - i) - 1);
    cursor_ = end;
    endRemoveRows();
    removed += int(end - i);
    i = end;
  }
  std::move(old_.begin() + std::ptrdiff_t(cursor_), old_.end(), std::back_inserter(rows_));
  old_ = {};
  cursor_ = 0;
  return removed;
}

QStringList RecoveredRowsModel::recordsOfUncheckedRows() const {
  QStringList records;
  for (const RecoveredRow& r : rows_)
    if (!r.checked()) records << r.record();
  return records;
}

}  // namespace tessarine
