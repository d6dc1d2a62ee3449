// The progress windows of a format or a finalize of one cartridge drive: the operation's message, the
// elapsed time or the percentage, and a bar, following the drive proxy's signals. Each closes itself
// at its drive's end signal; the drive-operation manager retires it after the end message.
#pragma once

#include <QDialog>

#include <memory>

#include "JOVDriveObjectProxy.h"

class QLabel;
class QProgressBar;

class JOVUtilityProgressDialog : public QDialog {
  Q_OBJECT

 public:
  JOVUtilityProgressDialog(std::shared_ptr<JOVDriveObjectProxy> proxy, QWidget* parent = nullptr);

  std::shared_ptr<JOVDriveObjectProxy> getDriveProxy() const { return driveProxy; }

  QLabel* label_message;
  QLabel* label_elapse;
  QProgressBar* progressBar;
  QLabel* label_percent;

 public slots:
  void on_progress_operation(JOVExplorerLib::uint8_t progress);
  void on_elapse_operation(JOVExplorerLib::uint32_t elapsed);
  void on_finish_operation(JOVExplorerLib::uint32_t result);

 protected:
  std::shared_ptr<JOVDriveObjectProxy> driveProxy;
  const QString formatTitle;
  const QString finalizeTitle;
  const QString formatMessage;
  const QString formatElapseMessage;
  const QString finalizeMessage;
};

class JOVUtilityProgressDialog_Format_noElapse : public JOVUtilityProgressDialog {
  Q_OBJECT

 public:
  JOVUtilityProgressDialog_Format_noElapse(std::shared_ptr<JOVDriveObjectProxy> proxy, QWidget* parent = nullptr);
};

class JOVUtilityProgressDialog_Format_withElapse : public JOVUtilityProgressDialog {
  Q_OBJECT

 public:
  JOVUtilityProgressDialog_Format_withElapse(std::shared_ptr<JOVDriveObjectProxy> proxy, int minutes,
                                             QWidget* parent = nullptr);
};

class JOVUtilityProgressDialog_Finalize : public JOVUtilityProgressDialog {
  Q_OBJECT

 public:
  JOVUtilityProgressDialog_Finalize(std::shared_ptr<JOVDriveObjectProxy> proxy, QWidget* parent = nullptr);
};
