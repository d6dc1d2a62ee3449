#include "ProgressbarItemDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

ProgressbarItemDelegate::ProgressbarItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString ProgressbarItemDelegate::cellText(int percent, const QString& remainingTime) {
  return QStringLiteral("%1% %2").arg(percent, 3).arg(remainingTime);
}

void ProgressbarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const QRect cell = option.rect;
  const QRect barArea(cell.left() + 3, cell.top() + static_cast<int>(cell.height() * 0.1), cell.width() - 6,
                      static_cast<int>(cell.height() * 0.8));
  const QVariantMap values = index.data(Qt::DisplayRole).toMap();
  if (values.isEmpty()) return;
  const int percent = values.value(QStringLiteral("Percent")).toInt();
  QRect bar = barArea;
  bar.setWidth(barArea.width() - kTextWidth);
  if (bar.width() >= 0) {
    if (values.value(QStringLiteral("Suspended")).toBool()) {
      painter->save();
      painter->fillRect(bar, Qt::white);
      painter->fillRect(QRect(bar.topLeft(), QSize(bar.width() * percent / 100, bar.height())), QColor(204, 204, 204));
      painter->setPen(Qt::darkGray);
      painter->drawRect(bar.adjusted(0, 0, -1, -1));
      painter->restore();
    } else {
      QStyleOptionProgressBar progress;
      progress.rect = bar;
      progress.minimum = 0;
      progress.maximum = 100;
      progress.progress = percent;
      progress.state = option.state | QStyle::State_Horizontal;
      progress.direction = option.direction;
      progress.fontMetrics = option.fontMetrics;
      QApplication::style()->drawControl(QStyle::CE_ProgressBar, &progress, painter);
    }
  }
  const bool highlighted = (option.state & QStyle::State_Selected) && (option.state & QStyle::State_Active);
  painter->save();
  painter->setPen(option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
  const QRect textRect =
      cell.width() < kTextWidth + 1 ? cell : QRect(cell.right() - kTextWidth + 1, cell.top(), kTextWidth, cell.height());
  QTextOption textOption(Qt::AlignRight | Qt::AlignHCenter);
  textOption.setWrapMode(QTextOption::WrapAnywhere);
  painter->drawText(textRect, cellText(percent, values.value(QStringLiteral("RemaindTime")).toString()), textOption);
  painter->restore();
}

QSize ProgressbarItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setWidth(kTextWidth);
  return size;
}
