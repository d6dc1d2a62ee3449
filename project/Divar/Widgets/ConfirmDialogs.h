// Two small confirmations: the format of a rewritable cartridge (with the choice to restore its
// capacity and the volume type) and the deletion of a read-only file or folder.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;

class FormatConfirmDialogREMedia : public QDialog {
  Q_OBJECT

 public:
  explicit FormatConfirmDialogREMedia(QWidget* parent = nullptr);

  // 0 parity on, 1 parity off.
  int getVolumeType() const;
  bool isRestoreCapacity() const;
  // For media whose capacity must be restored: the restore box checked and locked.
  void forceRestoreCapacity();

 private slots:
  void on_checkBox_toggled(bool checked);

 private:
  QDialogButtonBox* buttonBox;
  QLabel* label;
  QLabel* label_2;
  QCheckBox* checkBox;
  QLabel* label_3;
  QComboBox* comboBox;
};

class ForceDeleteConfirmDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ForceDeleteConfirmDialog(QWidget* parent = nullptr);

  // Shows the path elided in the middle to the label's width; the tool tip holds it whole.
  void setFullPath(const QString& path);
  bool isSameAll() const;

 private:
  QDialogButtonBox* buttonBox;
  QLabel* label_mainMessage;
  QLabel* label_fullPath;
  QLabel* label_confirmMessage;
  QCheckBox* checkBox_sameAll;
  QLabel* label_icon;
};
