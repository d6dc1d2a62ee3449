// A sort proxy of the file lists that keeps every row.
#pragma once

#include <QSortFilterProxyModel>

class FileListModelProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit FileListModelProxy(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

 protected:
  bool filterAcceptsRow(int, const QModelIndex&) const override { return true; }
};
