// The "Open with" chooser: the desktop's programs for a file, those of its type first; the chosen one
// is started on the file.
#pragma once

#include <QDialog>

#include <vector>

#include "win32/shell.h"

class QLabel;
class QListWidget;
class QPushButton;

class OpenWithDialog : public QDialog {
  Q_OBJECT

 public:
  // `path` in the Divar's form (drive letter, either separator).
  explicit OpenWithDialog(const QString& path, QWidget* parent = nullptr);

  QListWidget* programList() const { return list_; }
  // Starts the selected program on the file and closes the dialog; false when it could not start.
  bool openWithSelected();

 private:
  std::vector<jov::win32::OpenWithProgram> programs_;
  QLabel* label_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
};
