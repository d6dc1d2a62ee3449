// The log tab's table: a message list in three columns (type, time, contents), its row order, and the
// dialog that shows one message in full.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <boost/shared_ptr.hpp>

#include "LogReader.h"

class LogTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit LogTableModel(boost::shared_ptr<LogMessageList> list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // The message of `row`; null without a list or beyond its end.
  const LogMessage* getLogMessage(int row) const;

 private:
  boost::shared_ptr<LogMessageList> list_;
  QStringList headers_;
};

// Orders rows by type number, by time text, or by upper-cased message text.
class LogTableProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

class QLabel;
class QTextEdit;
class QDialogButtonBox;

// One message in full, shown modally from the log tab.
class LogInfoDialog : public QDialog {
  Q_OBJECT
 public:
  LogInfoDialog(const QString& date, const LogMessage& message, QWidget* parent = nullptr);

  QLabel* label_icon;
  QLabel* label_type;
  QLabel* label_2;
  QLabel* label_date;
  QLabel* label_time;
  QTextEdit* textEdit;
  QDialogButtonBox* buttonBox;
};
