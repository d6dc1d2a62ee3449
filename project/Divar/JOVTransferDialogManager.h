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
#include <thread>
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

  // Registers a job group again (only its failed jobs when `onlyFailed`), with the check on a worker
  // thread and an optional change of destination.
  void reRegistJobGroup(const JobGroupProxyPtr& jg, bool onlyFailed);
  // Joins the re-registration check's thread; called once the windows close.
  void joinWorkerThread();

 signals:
  void emit_reject();

 public slots:
  void on_jobGroupNotify(JobGroupProxyPtr jg);
  void on_jobGroupAdded(JobGroupProxyPtr jg);
  // The cartridge exchange of a group that spans to its next cartridge: the destination cartridge is
  // ejected and the spanning dialog waits for the next one (a failed eject cancels the group by error).
  void on_beginCartridgeSpanning(jg_id_type jgid);
  void on_restartCartridgeSpanning(jg_id_type jgid, CartridgeSpanningStatus::STATUS status);

 private slots:
  void on_getTransferInfoProgress(size_t progress, size_t total);
  void on_getTransferInfoEnd(TransferInfo info, TransferStatus status);

 signals:
  void finish_isEnableToReRegistJobGroup();

 private slots:
  void start_isEnableToReRegistJobGroup();

 private:
  JOVTransferDialogManager();
  // The steps of a re-registration's destination: the change offered, the folder chosen and checked,
  // the previous destination checked, the transfer list built.
  void on_changeTransferDestinationToReRegist(const std::shared_ptr<TransferInfo>& info);
  void on_directorySelectionDialog(const std::shared_ptr<TransferInfo>& info, const QString& defaultDir,
                                   const QString& orgDestination);
  void on_destinationSelectAndCheck(const std::shared_ptr<TransferInfo>& info, const QString& selectedDir,
                                    const QString& defaultDir, const QString& orgDir);
  void on_destinationSelected(const std::shared_ptr<TransferInfo>& info, const QString& destination);
  void on_destinationConfirm(const std::shared_ptr<TransferInfo>& info, const QString& destination);
  void cartridgeSpanningDialogExec(jg_id_type jgid, int status);
  bool ejectCartridge(const std::u16string& volume);
  void warn(const QString& text);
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
  // The re-registration: its check's thread, the group, the failed-only flag, the transfer list the
  // check fills, and the check's verdict (read once the check's finish has ended the wait dialog).
  std::thread reregistThread;
  JobGroupProxyPtr reregistJobGroup;
  bool reregistOnlyFailed = false;
  std::shared_ptr<TransferInfo> reregistInfo;
  bool reregistPossible = false;
};
