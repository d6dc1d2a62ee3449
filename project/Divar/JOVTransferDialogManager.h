// The one object that turns drops and pastes into job registrations: it takes the sources out of the
// drag data, has the job manager expand them while "Checking files ..." is up, stops at the hard
// errors, asks through the confirmation or the warning dialog (or registers directly when the user
// switched the confirmation off), and keeps "Please Wait ..." up until the job manager reports the new
// group as added. It also moves entries inside one drive without a job, and holds the cartridge
// spanning dialog. Everything runs on the user-interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JOVCartridgeSpanningDialog.h"
#include "JOVFilerTransferExecCheck.h"
#include "JobManagerProxy.h"

class QMimeData;
class JOVEngineTerminatorDialog;
class JOVFileComfirmDialog;

class JOVTransferDialogManager : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<JOVTransferDialogManager> getInstance();
  ~JOVTransferDialogManager() override;

  void setDragSourceList(const QStringList& paths);
  void clearDragSourceList();
  QStringList getDragSourceList() const;

  // Registers a job group copying the sources of the drag data into the destination folder.
  void executeToRegist(const QMimeData* data, const QString& destination);
  // Moves the sources into the destination folder without a job: on one local drive by renaming, inside
  // one cartridge through the job manager. An entry of the same name is never replaced and a folder is
  // never moved into itself; the entries not moved are listed to the user. The names not moved.
  QStringList executeLocalDriveOperation(const QMimeData* data, const QString& destination);
  QStringList executeJOVDriveOperation(const QMimeData* data, const QString& destination);

  // The sources the last extraction found and the search base folder (for the tests and the views).
  QStringList extractSourceMimeInfo(const QMimeData* data);
  QString getSearchBaseFolder() const { return basedirSearch_; }
  JOVFileComfirmDialog* progressDialog() const { return fileConfirmDialog; }
  JOVCartridgeSpanningDialog* spanningDialog() const { return spanning; }

 signals:
  void emit_reject();

 public slots:
  void on_jobGroupNotify(JobGroupProxyPtr jg);
  void on_jobGroupAdded(JobGroupProxyPtr jg);

 private slots:
  void on_getTransferInfoProgress(size_t progress, size_t total);
  void on_getTransferInfoEnd(TransferInfo info, TransferStatus status);

 private:
  JOVTransferDialogManager();
  void setDestinationDrive(const QString& destination);
  void showNotMoved(const QStringList& names);

  mutable std::mutex mutex;
  QStringList dragSourceList;
  QStringList srcItems;
  QString basedirSearch_;
  QString destinationDriveName;
  std::shared_ptr<std::vector<std::u16string>> sources;
  JOVFilerTransferExecCheck check;
  JOVFileComfirmDialog* fileConfirmDialog = nullptr;
  // Guarded: the application may have taken its windows down before the manager goes.
  QPointer<JOVCartridgeSpanningDialog> spanning;
  JobGroupProxyPtr pendingJobGroup;
  bool waiting = false;
};
