// The progress cell of the job-group table: a bar and "NNN% <remaining time>" from the cell's display
// value, a map with the keys "Percent" (0 to 100), "RemaindTime" (text) and "Suspended" (bool). A
// suspended group gets a grey bar with an outline in place of the style's bar.
#pragma once

#include <QStyledItemDelegate>

class ProgressbarItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kTextWidth = 105;

  explicit ProgressbarItemDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The text of a cell: the percentage right-aligned in three characters, then the remaining time.
  static QString cellText(int percent, const QString& remainingTime);
};
