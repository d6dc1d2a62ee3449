// Line edits of the explorer tab: one that pulses its background (white fading to light cyan and back,
// one step per call of the tab's own timer) and the search line, which shows a grey "Search" hint while
// it is empty and unfocused.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QPalette>

class CustomLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr int kSteps = 29;

  explicit CustomLineEdit(QWidget* parent = nullptr);

  // One step of the pulse.
  void blinkStep();
  // The look of construction back; the next step starts the pulse again.
  void blinkStop();
  int blinkPosition() const { return position; }

 private:
  QList<int> levels;
  QPalette savedPalette;
  int position = 0;
};

class CustomLineEdit_Search : public CustomLineEdit {
  Q_OBJECT
 public:
  explicit CustomLineEdit_Search(QWidget* parent = nullptr);

  void showSearchHint();
  void setNormalPalette();
  void setHintPalette();
  bool isHintShown() const { return hintShown; }
  bool isHintPaletteInUse() const { return hintPaletteInUse; }

 signals:
  // The hint text was put into the line.
  void on_initialized();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void putHint();

  QPalette normalPalette;
  QPalette hintPalette;
  bool hintShown = true;
  bool hintPaletteInUse = true;
};
