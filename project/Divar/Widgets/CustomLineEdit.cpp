#include "CustomLineEdit.h"

CustomLineEdit::CustomLineEdit(QWidget* parent) : QLineEdit(parent), savedPalette(palette()) {
  // Fade, hold, rise, hold.
  for (int level = 255; level >= 95; level -= 32) levels << level;
  for (int i = 0; i < 9; ++i) levels << 95;
  for (int level = 95; level <= 254; level += 32) levels << level;
  for (int i = 0; i < 9; ++i) levels << 255;
}

void CustomLineEdit::blinkStep() {
  QPalette pulse = palette();
  pulse.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(levels[position], 255, 255, 255)));
  setPalette(pulse);
  position = (position + 1) % levels.size();
}

void CustomLineEdit::blinkStop() {
  setPalette(savedPalette);
  position = 0;
}

CustomLineEdit_Search::CustomLineEdit_Search(QWidget* parent) : CustomLineEdit(parent) {
  hintPalette.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::gray));
  setPalette(hintPalette);
}

void CustomLineEdit_Search::setNormalPalette() {
  if (!hintPaletteInUse) return;
  setPalette(normalPalette);
  hintPaletteInUse = false;
}

void CustomLineEdit_Search::setHintPalette() {
  if (hintPaletteInUse) return;
  setPalette(hintPalette);
  hintPaletteInUse = true;
}

void CustomLineEdit_Search::putHint() {
  setHintPalette();
  setText(tr("Search"));
  hintShown = true;
  emit on_initialized();
}

void CustomLineEdit_Search::showSearchHint() { putHint(); }

void CustomLineEdit_Search::focusInEvent(QFocusEvent* event) {
  setNormalPalette();
  if (hintShown) {
    setText(QString());
    hintShown = false;
  }
  QLineEdit::focusInEvent(event);
}

void CustomLineEdit_Search::focusOutEvent(QFocusEvent* event) {
  if (text().isEmpty()) putHint();
  QLineEdit::focusOutEvent(event);
}

void CustomLineEdit_Search::keyPressEvent(QKeyEvent* event) {
  setNormalPalette();
  QLineEdit::keyPressEvent(event);
}
