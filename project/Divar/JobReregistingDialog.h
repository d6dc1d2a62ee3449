// The confirmation before a job group is registered again: Yes or No (No by default), and whether only
// its failed jobs are registered again (offered only when the group has failed jobs).
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

class JobReregistingDialog : public QDialog {
  Q_OBJECT
 public:
  explicit JobReregistingDialog(QWidget* parent = nullptr);

  void setCheckBoxEnabled(bool enabled);
  bool isCheckBoxChecked() const;

 private:
  QCheckBox* checkBox_;
  QPushButton* no_;
};
