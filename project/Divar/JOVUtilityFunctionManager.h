// The one object on the user-interface thread that answers the drive objects', the job execution's and
// the FTP client's requests for the user: the format confirmations, the progress windows of formats and
// finalizes, their end messages, the cartridge confirmation of a waiting job group and the FTP and
// drive-lock boxes. It remembers the drives under a format or a finalize, so that the main window does
// not close while one runs and the drive views keep their roots hidden.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "JOVDriveObjectProxy.h"
#include "JOVUtil.h"

struct CartridgeConfirm;
class JOVExplorerEngine;
class JOVUtilityProgressDialog;

class JOVUtilityFunctionManager : public QObject {
  Q_OBJECT

 public:
  // Connects to the engine facade's format and finalize signals, its job manager's requests and its
  // FTP manager's notices (those that exist).
  explicit JOVUtilityFunctionManager(const std::shared_ptr<JOVExplorerEngine>& engine);

  // The process's instance, made on first use with the engine facade of that moment.
  static JOVUtilityFunctionManager* getInstance();

  void addOperatingDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy);
  void removeOperatingDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy);
  bool isOperatingDrive(const QString& root) const;
  bool hasProgressDialog() const { return !progressDialogs.isEmpty(); }
  void raiseProgressDialogs();
  void closeProgressDialog(const std::shared_ptr<JOVDriveObjectProxy>& proxy);

  const QList<std::shared_ptr<JOVUtilityProgressDialog>>& getProgressDialogs() const { return progressDialogs; }

 signals:
  void emit_lockErrorDialogRequest();

 public slots:
  void on_executeToAskFormatAndExec(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy);
  void on_formatStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, bool recoverCapacity,
                      JOVExplorerLib::uint8_t minutes = 0);
  void on_finalizeStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVUtil::Lock* lock);
  void on_formatEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint32_t result);
  void on_finalizeEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint32_t result);
  void on_formatNotify(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint8_t minutes);
  void on_lockErrorDialogRequest();
  void on_cartridgeConfirm(CartridgeConfirm* request);
  void on_firstActiveListTimeout();
  void on_reloginError(QString message);

 private:
  void showProgressDialog(std::shared_ptr<JOVUtilityProgressDialog> dialog);

  QList<std::u16string> operatingDriveRoots;
  QList<std::shared_ptr<JOVDriveObjectProxy>> operatingDrives;
  QList<std::shared_ptr<JOVUtilityProgressDialog>> progressDialogs;
};
