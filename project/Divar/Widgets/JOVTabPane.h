// Small building blocks of the Divar's windows: the base of the main window's tab panes, a progress
// bar of three adjoining segments, and a push button that Return clicks only while it has the focus.
#pragma once

#include <QPushButton>
#include <QWidget>

// The main window calls these when the user switches tabs; the panes override them.
class JOVTabPane : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 public slots:
  virtual void on_tabActived() {}
  virtual void on_tabDeactived() {}
  virtual void on_tabUpdate() {}
};

// Three segments side by side (percentages of the inner width); the third reaches the right edge when
// the three make up the whole. Setting the first or second keeps the sum at most 100.
class JOVThreeValueProgressWidget : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  void setFirstValue(int value);
  void setSecondValue(int value);
  void setThirdValue(int value);
  int getFirstValue() const { return firstValue; }
  int getSecondValue() const { return secondValue; }
  int getThirdValue() const { return thirdValue; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int firstValue = 0;
  int secondValue = 0;
  int thirdValue = 0;
};

// A window adds a QAction with the shortcut Return and connects its triggered() here.
class PushButton_EnterTrigger : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 public slots:
  void on_triggered();
};
