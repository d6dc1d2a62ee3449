// The file list's Size column: the integer part of a size text right-aligned in the cell's first 25
// pixels and the rest (from the "." on, with its unit) left-aligned after them, so that the decimal
// points of all rows stand in one vertical line.
#pragma once

#include <QStyledItemDelegate>

class JOVFilerListViewSizeItemDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kPointOffset = 25;

  explicit JOVFilerListViewSizeItemDelegate(QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
