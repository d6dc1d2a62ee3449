// The message box of every warning and question of the Divar: titled with the product's name, with a
// title bar only. Callers set text, icon and buttons and run it.
#pragma once

#include <QMessageBox>

class JOVMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  JOVMessageBox();
};
