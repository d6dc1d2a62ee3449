// A password field that forgets what it shows when it first gets the focus: a stored password is never
// shown (the field holds a placeholder), and the typed text replaces it only once the field was edited.
#pragma once

#include <QLineEdit>

class PasswordLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit PasswordLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

  bool isEdited() const { return edited; }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    clear();
    edited = true;
    QLineEdit::focusInEvent(event);
  }

 private:
  bool edited = false;
};
