// The Size column's delegate rendered to images: the decimal points of sizes with one and with three
// integer digits fall into one pixel column, 25 pixels from the cell's left edge.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include "JOVFilerListViewSizeItemDelegate.h"

namespace divar_testing {
namespace {

// The first column at or after `from` that holds ink, -1 when none.
int FirstInkColumn(const QImage& image, int from, int to) {
  for (int x = from; x < to; ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 160) return x;
    }
  }
  return -1;
}

QImage Render(const QString& text, bool selected = false) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), text);
  QImage image(160, 24, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 160, 24);
  option.palette.setColor(QPalette::Text, Qt::black);
  option.palette.setColor(QPalette::Active, QPalette::Highlight, Qt::darkBlue);
  option.palette.setColor(QPalette::HighlightedText, Qt::white);
  option.state = QStyle::State_Active | (selected ? QStyle::State_Selected : QStyle::State_None);
  JOVFilerListViewSizeItemDelegate delegate;
  delegate.paint(&painter, option, model.index(0, 0));
  return image;
}

TEST(SizeDelegate, DecimalPointsLineUp) {
  const QImage small = Render("1.50 KB");
  const QImage large = Render("999.99 KB");
  const int offset = JOVFilerListViewSizeItemDelegate::kPointOffset;
  const int point = FirstInkColumn(small, offset, offset + 6);
  ASSERT_GE(point, offset) << "the point starts the second part";
  EXPECT_EQ(FirstInkColumn(large, offset, offset + 6), point);
  // The integer parts end before the point; the longer one reaches further left.
  EXPECT_LT(FirstInkColumn(large, 0, offset), FirstInkColumn(small, 0, offset));
  // Nothing drawn for an empty text; a selected row is filled with the highlight.
  EXPECT_EQ(FirstInkColumn(Render(""), 0, 160), -1);
  EXPECT_EQ(Render("1.50 KB", true).pixel(150, 2), QColor(Qt::darkBlue).rgb());
}

}  // namespace
}  // namespace divar_testing
