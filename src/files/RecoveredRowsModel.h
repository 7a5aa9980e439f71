#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace tessarine {

// One row of the recovered-file list: what the run copied, as shown, and
// the file-info record it wrote for it. A list can hold a hundred thousand
// rows, so a run's row keeps only its record, which the register in memory
// shares, and reads its texts out of it: the record is the name, the
// extension, the size in bytes and the address, joined by "^".
class RecoveredRow {
 public:
  RecoveredRow() = default;
  RecoveredRow(const QString& name, const QString& type, const QString& sizeText,
               const QString& address, QString record, QString partition = {});

  // Name: the file's name in the output folder.
  QString name() const { return nameView().toString(); }
  QStringView nameView() const;
  // Type: the extension as it stands in the name.
  QString type() const;
  // Size: kilobytes followed by "KB".
  QString sizeText() const;
  // Web Address.
  QString address() const;
  // The row's file-info record in the register.
  const QString& record() const { return record_; }
  // The partition the response was cached under (a site's, a web app's
  // cache); empty when none, and for rows read back from the register.
  const QString& partition() const { return partition_; }
  bool checked() const { return checked_; }
  void setChecked(bool checked) { checked_ = checked; }

 private:
  // The texts of a row whose record does not hold them.
  struct Texts {
    QString name, type, sizeText, address;
  };

  QString record_;
  QString partition_;
  std::shared_ptr<const Texts> texts_;
  quint32 nameLength_ = 0;  // in the record, when texts_ is empty
  quint32 typeLength_ = 0;
  bool checked_ = false;
};

// The rows of the recovered-file list, always in name order (lstrcmpA; a
// row goes after the rows of the same name), with their check boxes.
//
// A run adds thousands of rows a second. Rows it queues are merged into the
// list in batches, a few dozen times a second at most, so a view lays
// itself out once per batch instead of once per row. Between batches the
// model is in a consistent state; during one, every signal it sends
// describes the rows exactly as they are at that moment.
class RecoveredRowsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kType, kSize, kAddress, kColumnCount };
  // How long a queued row waits at most before the batch is merged, when
  // the event loop runs.
  static constexpr int kBatchMs = 30;

  explicit RecoveredRowsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value,
               int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row at `row` (0 <= row < rowCount()).
  const RecoveredRow& row(int row) const;

  // Adds a row at once at its place; returns that place.
  int addRow(RecoveredRow row);
  // Queues a row; it appears with its batch (flushPending, or by itself
  // kBatchMs after the first queued row once the event loop runs).
  void queueRow(RecoveredRow row);
  // Merges the queued rows into the list now.
  void flushPending();
  int pendingCount() const { return int(pending_.size()); }

  // Removes every row, queued ones included.
  void clear();
  void setChecked(int row, bool checked);
  // Every row's check box at once.
  void setAllChecked(bool checked);
  // Removes the checked rows; the others keep their order. Returns how many.
  int removeCheckedRows();
  // The records of the rows not checked, in list order.
  QStringList recordsOfUncheckedRows() const;

 private:
  RecoveredRow& at(int row);

  // The rows are rows_ followed by old_[cursor_..]: while a batch is merged
  // or rows removed, rows move from old_ to rows_ without changing what
  // the model shows, so each signal sees the list as it is.
  std::vector<RecoveredRow> rows_;
  std::vector<RecoveredRow> old_;
  std::size_t cursor_ = 0;
  std::vector<RecoveredRow> pending_;
  QTimer batchTimer_;
};

}  // namespace tessarine
