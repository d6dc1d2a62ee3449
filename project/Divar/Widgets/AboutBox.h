// The about box of the Help menu: the product's icon, name, version and copyright, and an OK button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);

 private:
  QLabel* label_appIcon;
  QLabel* label_appName;
  QLabel* label_versionInfo;
  QLabel* label_copyright;
  QPushButton* pushButton;
};
