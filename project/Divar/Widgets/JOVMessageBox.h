// The message box of every warning and question of the Divar: titled with the product's name, with a
// title bar only. Callers set text, icon and buttons and run it.
#pragma once

#include <QMessageBox>
#include <QPushButton>

class JOVMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  JOVMessageBox();

  // Runs the box modally and returns the button chosen. An unattended program (the variable
  // JOV_FILER_UNATTENDED set, as in its process tests) logs the text and answers the default button.
  int run();
  // A warning with a Close button, run at once.
  static void warn(const QString& title, const QString& text);
};
