// The small widgets on the offscreen platform: the three-segment bar's pixels, the Enter button that
// Return clicks only with the focus, the pulse of the line edit and the search line's hint.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "CustomLineEdit.h"
#include "JOVTabPane.h"

namespace {

// The colour of one pixel of the widget painted into an image.
QColor Pixel(QWidget& widget, int x) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(x, image.height() / 2);
}

TEST(SmallWidgets, ThreeValueBarFillsItsSegmentsAndKeepsTheSumAtMostAHundred) {
  const QColor center = QImage(":/Resources/3progress_center.png").pixelColor(4, 8);
  const QColor first = QImage(":/Resources/3progress_1.png").pixelColor(4, 8);
  const QColor second = QImage(":/Resources/3progress_2.png").pixelColor(4, 8);
  const QColor third = QImage(":/Resources/3progress_3.png").pixelColor(4, 8);
  ASSERT_NE(first, center);
  JOVThreeValueProgressWidget bar;
  bar.resize(104, 16);  // 100 pixels inside the two caps
  bar.setFirstValue(10);
  EXPECT_EQ(Pixel(bar, 2), first);
  EXPECT_EQ(Pixel(bar, 11), first);
  EXPECT_EQ(Pixel(bar, 12), center);  // a tenth of the inner width, then the empty part
  bar.setFirstValue(30);
  bar.setSecondValue(30);
  bar.setThirdValue(40);
  EXPECT_EQ(Pixel(bar, 61), second);
  EXPECT_EQ(Pixel(bar, 62), third);
  EXPECT_EQ(Pixel(bar, 101), third);  // the third reaches the right cap
  bar.setSecondValue(30);
  bar.setThirdValue(10);
  bar.setFirstValue(80);
  EXPECT_EQ(bar.getFirstValue(), 60);
  bar.setSecondValue(50);
  EXPECT_EQ(bar.getSecondValue(), 30);
}

TEST(SmallWidgets, ReturnClicksTheEnterButtonOnlyWithTheFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QPushButton("other");
  auto* button = new PushButton_EnterTrigger;
  button->setText("OK");
  layout->addWidget(other);
  layout->addWidget(button);
  auto* action = new QAction(&window);
  action->setShortcut(Qt::Key_Return);
  window.addAction(action);
  QObject::connect(action, &QAction::triggered, button, &PushButton_EnterTrigger::on_triggered);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy clicked(button, &QPushButton::clicked);
  other->setFocus();
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 0);
  button->setFocus();
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 1);
}

TEST(SmallWidgets, LineEditPulsesInTwentyNineSteps) {
  CustomLineEdit line;
  const QColor start = line.palette().color(QPalette::Base);
  line.blinkStep();
  EXPECT_EQ(line.palette().color(QPalette::Base), QColor(255, 255, 255));
  line.blinkStep();
  EXPECT_EQ(line.palette().color(QPalette::Base), QColor(223, 255, 255));
  for (int i = 0; i < 5; ++i) line.blinkStep();
  EXPECT_EQ(line.palette().color(QPalette::Base), QColor(95, 255, 255));
  for (int i = 7; i < CustomLineEdit::kSteps; ++i) line.blinkStep();
  EXPECT_EQ(line.blinkPosition(), 0);
  EXPECT_EQ(line.palette().color(QPalette::Base), QColor(255, 255, 255));
  for (int i = 0; i < 10; ++i) line.blinkStep();
  line.blinkStop();
  EXPECT_EQ(line.palette().color(QPalette::Base), start);
  line.blinkStep();
  EXPECT_EQ(line.palette().color(QPalette::Base), QColor(255, 255, 255));
}

TEST(SmallWidgets, SearchLineShowsAGreyHintWhileEmptyAndUnfocused) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  auto* search = new CustomLineEdit_Search;
  layout->addWidget(other);
  layout->addWidget(search);
  const QColor normalText = QPalette().color(QPalette::Text);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy initialized(search, &CustomLineEdit_Search::on_initialized);
  search->showSearchHint();
  EXPECT_EQ(search->text(), "Search");
  EXPECT_EQ(search->palette().color(QPalette::Text), QColor(Qt::gray));
  EXPECT_EQ(initialized.count(), 1);
  // Focused: empty, normal text colour; left empty: the hint again.
  search->setFocus();
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_EQ(search->palette().color(QPalette::Text), normalText);
  other->setFocus();
  EXPECT_EQ(search->text(), "Search");
  EXPECT_TRUE(search->isHintPaletteInUse());
  EXPECT_EQ(initialized.count(), 2);
  // User text stays when the line is left.
  search->setFocus();
  QTest::keyClicks(search, "abc");
  other->setFocus();
  EXPECT_EQ(search->text(), "abc");
  EXPECT_FALSE(search->isHintPaletteInUse());
  // A key while the hint palette is in use switches to the normal one first.
  search->showSearchHint();
  EXPECT_EQ(search->text(), "Search");
  QTest::keyClick(search, Qt::Key_X);
  EXPECT_FALSE(search->isHintPaletteInUse());
  // The pulse's stop puts back the palette of before the hint, and leaves the hint flag alone.
  search->setHintPalette();
  search->blinkStop();
  EXPECT_TRUE(search->isHintPaletteInUse());
  EXPECT_EQ(search->palette().color(QPalette::Text), normalText);
}

TEST(SmallWidgets, TabPaneSlotsDoNothingByDefault) {
  JOVTabPane pane;
  pane.on_tabActived();
  pane.on_tabDeactived();
  pane.on_tabUpdate();
}

}  // namespace
