// The transfer-dialog manager's re-registration of a job group (the check on a worker thread, the
// choice of destination, the transfer list built as for any registration) and the cartridge exchange of
// a group that spans to its next cartridge.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVFileComfirmDialog.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVTransferDialogManager.h"
#include "JOVWidgetUtil.h"

namespace {

constexpr const char16_t* kSource = u"JOVTransferDialogManager";

std::shared_ptr<JobManagerProxy> jobManager() {
  return JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
}

QString trText(const char* text) { return QCoreApplication::translate("JOVTransferDialogManager", text); }

}  // namespace

void JOVTransferDialogManager::warn(const QString& text) {
  JOVMessageBox box;
  box.setWindowTitle(trText("Job Group Operation"));
  box.setIcon(QMessageBox::Warning);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Close);
  box.setDefaultButton(QMessageBox::Close);
  box.run();
}

// ---- Re-registration ----

void JOVTransferDialogManager::reRegistJobGroup(const JobGroupProxyPtr& jg, bool onlyFailed) {
  reregistInfo = std::make_shared<TransferInfo>();
  reregistJobGroup = jg;
  reregistOnlyFailed = onlyFailed;
  reregistPossible = false;
  {
    JOVEngineTerminatorDialog wait(false);
    wait.emitStartOnShow = true;
    connect(&wait, qOverload<>(&JOVEngineTerminatorDialog::start), this,
            &JOVTransferDialogManager::start_isEnableToReRegistJobGroup);
    connect(this, &JOVTransferDialogManager::finish_isEnableToReRegistJobGroup, &wait, &QDialog::reject,
            Qt::QueuedConnection);
    wait.setMessage(trText("Please Wait ..."));
    wait.setWindowTitle(trText("Re-register Job Groups"));
    wait.exec();
  }
  jg->freeJobList();
  if (reregistPossible) {
    on_changeTransferDestinationToReRegist(reregistInfo);
  } else {
    warn(trText("Unable to find the registered file in the transfer source.\nPlease register the job again."));
  }
}

void JOVTransferDialogManager::start_isEnableToReRegistJobGroup() {
  joinWorkerThread();
  reregistThread = std::thread([this] {
    reregistPossible = jobManager()->isEnableToReRegistJobGroup(reregistJobGroup, reregistOnlyFailed, *reregistInfo);
    emit finish_isEnableToReRegistJobGroup();
  });
}

void JOVTransferDialogManager::joinWorkerThread() {
  if (reregistThread.joinable()) reregistThread.join();
}

void JOVTransferDialogManager::on_changeTransferDestinationToReRegist(const std::shared_ptr<TransferInfo>& info) {
  const QString previous = QString::fromStdU16String(info->destRoot_ + info->destDir_);
  const QString defaultDir = jobManager()->isExistTransferDestination(previous.toStdU16String())
                                 ? previous
                                 : JOVUtil::fromHostPath(QDir::homePath());
  std::shared_ptr<JOVDriveObjectProxy> drive;
  const bool fromCartridge = isJOVDrivePath(QString::fromStdU16String(info->srcRoot_), drive);
  JOVMessageBox box;
  box.setWindowTitle(trText("Job Group Operation"));
  box.setText(trText("Are you sure you want to change the transfer destination?\n") +
              (fromCartridge ? trText("Unable to select the same volume as the transfer source.")
                             : trText("Unable to select local volumes.")));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  if (box.run() == QMessageBox::Yes) {
    on_directorySelectionDialog(info, defaultDir, previous);
  } else {
    on_destinationSelected(info, previous);
  }
}

void JOVTransferDialogManager::on_directorySelectionDialog(const std::shared_ptr<TransferInfo>& info,
                                                           const QString& defaultDir, const QString& orgDestination) {
  QFileDialog dialog(nullptr, QString(), QString(), QString());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setDirectory(JOVUtil::toHostPath(defaultDir));
  dialog.setWindowTitle(trText("Job Group Operation"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(dialog.options() | QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  JOVUtil::setMaximumSizeToScreen(&dialog);
  QString chosen;
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    chosen = JOVUtil::fromHostPath(dialog.selectedFiles().first());
  on_destinationSelectAndCheck(std::make_shared<TransferInfo>(*info), chosen, defaultDir, orgDestination);
}

void JOVTransferDialogManager::on_destinationSelectAndCheck(const std::shared_ptr<TransferInfo>& info,
                                                            const QString& selectedDir, const QString& defaultDir,
                                                            const QString& orgDir) {
  if (selectedDir.isEmpty()) {
    on_destinationSelected(info, orgDir);
    return;
  }
  switch (jobManager()->checkDestinationVolume(selectedDir.toStdU16String(), *info)) {
    case 0:
      on_destinationConfirm(info, selectedDir);
      return;
    case 2:
      warn(trText("Unable to select local volumes."));
      break;
    default:
      warn(trText("Unable to select the source volume as the transfer destination."));
      break;
  }
  on_directorySelectionDialog(info, defaultDir, orgDir);
}

void JOVTransferDialogManager::on_destinationSelected(const std::shared_ptr<TransferInfo>& info,
                                                      const QString& destination) {
  if (jobManager()->isExistTransferDestination(destination.toStdU16String())) {
    on_destinationConfirm(info, destination);
    return;
  }
  warn(trText("Unable to re-register the job groups because the previous transfer destination could not be found."));
}

void JOVTransferDialogManager::on_destinationConfirm(const std::shared_ptr<TransferInfo>& info,
                                                     const QString& destination) {
  if (destination.isEmpty()) return;
  setDestinationDrive(destination);
  sources = std::make_shared<std::vector<std::u16string>>();
  fileConfirmDialog = new JOVFileComfirmDialog;
  fileConfirmDialog->execDialog(sources, destination, QString(), info);
  delete fileConfirmDialog;
  fileConfirmDialog = nullptr;
}

// ---- Cartridge exchange ----

void JOVTransferDialogManager::on_beginCartridgeSpanning(jg_id_type jgid) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVTransferDialogManager::on_beginCartridgeSpanning", u"jgid=%d", int(jgid));
  cartridgeSpanningDialogExec(jgid, 0);
}

void JOVTransferDialogManager::on_restartCartridgeSpanning(jg_id_type jgid, CartridgeSpanningStatus::STATUS status) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVTransferDialogManager::on_restartCartridgeSpanning", u"jgid=%d", int(jgid));
  cartridgeSpanningDialogExec(jgid, int(status));
}

bool JOVTransferDialogManager::ejectCartridge(const std::u16string& volume) {
  constexpr const char16_t* kFunction = u"JOVTransferDialogManager::ejectCartridge";
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!isJOVDrivePath(QString::fromStdU16String(volume), drive)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"destination is not JOV.");
    return false;
  }
  if (!drive) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"jovDriveProxy get error.");
    return false;
  }
  if (!drive->eject()) {
    JOVMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Close);
    box.setText(trText("<h3>Eject Failed</h3>Make sure that all applications and files are closed on the disc."));
    box.run();
    return false;
  }
  return true;
}

void JOVTransferDialogManager::cartridgeSpanningDialogExec(jg_id_type jgid, int status) {
  const std::shared_ptr<JobManagerProxy> jobs = jobManager();
  if (!jobs->jobManager()) return;
  const std::u16string volume = jobs->getDestinationVolume(jgid);
  if (!ejectCartridge(volume)) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVTransferDialogManager::cartridgeSpanningDialogExec",
              u"JOV Eject error [%ls]", volume.c_str());
    jobs->cancelJobGroupByError(jgid);
    return;
  }
  if (!spanning) return;
  spanning->setJobGroupID(jgid);
  spanning->setDriveRoot(volume);
  spanning->setMessage(status);
  spanning->show();
  QCoreApplication::processEvents();
}
