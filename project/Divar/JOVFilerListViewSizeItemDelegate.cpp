#include "JOVFilerListViewSizeItemDelegate.h"

#include <QPainter>

JOVFilerListViewSizeItemDelegate::JOVFilerListViewSizeItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void JOVFilerListViewSizeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const bool active = option.state & QStyle::State_Active;
  if (selected) {
    painter->fillRect(option.rect, option.palette.color(active ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
  }
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return;
  // A text without "." (none of the size texts) is drawn once, as an integer part.
  const qsizetype point = text.indexOf(u'.');
  const QString whole = point < 0 ? text : text.left(point);
  const QString rest = point < 0 ? QString() : text.mid(point);
  painter->save();
  painter->setPen(option.palette.color(selected && active ? QPalette::HighlightedText : QPalette::Text));
  QRect left = option.rect;
  left.setWidth(std::min(kPointOffset, option.rect.width()));
  painter->drawText(left, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, whole);
  const QRect right = option.rect.adjusted(kPointOffset, 0, 0, 0);
  painter->drawText(right, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, rest);
  painter->restore();
}
