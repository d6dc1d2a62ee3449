// "Checking files ...": the small window that stays up while the job manager expands the sources of a
// copy into a transfer list. Showing it starts the expansion, any way of closing it cancels it. The
// registration flow feeds its bar and count from the expansion's progress and closes it at the end.
// The expansion works on its own copy of the transfer record and hands the result over in its end
// event, so a cancelled run leaves nothing behind that the job manager could still write.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "TransferInfo.h"

class QLabel;
class QProgressBar;

class JOVFileComfirmDialog : public QDialog {
  Q_OBJECT
 public:
  using Sources = std::shared_ptr<std::vector<std::u16string>>;

  explicit JOVFileComfirmDialog(QWidget* parent = nullptr);

  // Runs the dialog modally for one expansion and returns its result.
  int execDialog(Sources sources, const QString& destination, const QString& searchBase,
                 std::shared_ptr<TransferInfo> info);
  QProgressBar* progressBar() const { return bar; }
  QLabel* countLabel() const { return count; }

 public slots:
  void on_buttonBox_rejected();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void reset();
  void cancelExpansion();

  Sources sources;
  QString destination;
  QString searchBase;
  std::shared_ptr<TransferInfo> info;
  QProgressBar* bar = nullptr;
  QLabel* count = nullptr;
};
