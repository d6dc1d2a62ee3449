#include "JOVTabPane.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace {

// The share of the inner width, to the nearest pixel (halves upwards).
int segment(int percent, int inner) { return static_cast<int>(std::floor(percent / 100.0 * inner + 0.5)); }

}  // namespace

void JOVThreeValueProgressWidget::setFirstValue(int value) {
  firstValue = value + secondValue + thirdValue > 100 ? 100 - secondValue - thirdValue : value;
  update();
}

void JOVThreeValueProgressWidget::setSecondValue(int value) {
  secondValue = firstValue + value + thirdValue > 100 ? 100 - firstValue - thirdValue : value;
  update();
}

void JOVThreeValueProgressWidget::setThirdValue(int value) {
  thirdValue = value;
  update();
}

void JOVThreeValueProgressWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  const int w = area.width(), h = area.height(), y = area.top();
  const int inner = w - 4;
  painter.drawPixmap(area, QPixmap(":/Resources/3progress_center.png"));
  int x = 2;
  const int first = segment(firstValue, inner);
  painter.drawPixmap(QRect(x, y, first, h), QPixmap(":/Resources/3progress_1.png"));
  x += first;
  const int second = segment(secondValue, inner);
  painter.drawPixmap(QRect(x, y, second, h), QPixmap(":/Resources/3progress_2.png"));
  x += second;
  const int third = firstValue + secondValue + thirdValue > 99 ? w - x : segment(thirdValue, inner);
  painter.drawPixmap(QRect(x, y, third, h), QPixmap(":/Resources/3progress_3.png"));
  painter.drawPixmap(QRect(0, y, 2, h), QPixmap(":/Resources/3progress_left.png"));
  painter.drawPixmap(QRect(w - 2, y, 2, h), QPixmap(":/Resources/3progress_right.png"));
}

void PushButton_EnterTrigger::on_triggered() {
  if (hasFocus()) emit clicked(false);
}
