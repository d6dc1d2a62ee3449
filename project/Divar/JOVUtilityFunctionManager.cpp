#include "JOVUtilityFunctionManager.h"

#include <QPushButton>

#include "ConfirmDialogs.h"
#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVMessageBox.h"
#include "JOVUtilityMessageDialog.h"
#include "JOVUtilityProgressDialog.h"
#include "JobExecPeers.h"

namespace {

// A box of the manager's with one Close button, run modally.
void showCloseBox(const QString& title, const QString& text, QMessageBox::Icon icon) {
  JOVMessageBox box;
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(icon);
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}

// A Yes/No question with No as the default; true unless the answer was No.
bool askFormat(const QString& text) {
  JOVMessageBox box;
  box.setWindowTitle(JOVUtilityFunctionManager::tr("Format"));
  box.setText(text);
  box.setIcon(QMessageBox::Warning);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.run() != QMessageBox::No;
}

bool isRewritable(int32_t type) { return type == 4 || type == 5 || type == 6; }

}  // namespace

JOVUtilityFunctionManager::JOVUtilityFunctionManager(const std::shared_ptr<JOVExplorerEngine>& engine) {
  using Self = JOVUtilityFunctionManager;
  JOVExplorerEngine* facade = engine.get();
  connect(facade, &JOVExplorerEngine::on_formatStart, this, &Self::on_formatStart);
  connect(facade, &JOVExplorerEngine::on_finalizeStart, this, &Self::on_finalizeStart);
  connect(facade, &JOVExplorerEngine::on_formatNotify, this, &Self::on_formatNotify);
  connect(facade, &JOVExplorerEngine::on_reconfirmFromat, this, &Self::on_executeToAskFormatAndExec);
  connect(facade, &JOVExplorerEngine::on_formatEnd, this, &Self::on_formatEnd);
  connect(facade, &JOVExplorerEngine::on_finalizeEnd, this, &Self::on_finalizeEnd);
  if (const auto jobs = engine->getJobManagerProxy()) {
    connect(jobs.get(), &JobManagerProxy::on_lockErrorDialogRequest, this, &Self::on_lockErrorDialogRequest);
    connect(jobs.get(), &JobManagerProxy::on_cartridgeConfirm, this, &Self::on_cartridgeConfirm);
  }
  connect(this, &Self::emit_lockErrorDialogRequest, this, &Self::on_lockErrorDialogRequest);
  if (const auto ftp = engine->getFtpManager()) {
    connect(ftp.get(), &FtpManager::emit_firstActiveListTimeout, this, &Self::on_firstActiveListTimeout);
    connect(ftp.get(), &FtpManager::emit_reloginError, this, &Self::on_reloginError);
  }
}

JOVUtilityFunctionManager* JOVUtilityFunctionManager::getInstance() {
  static JOVUtilityFunctionManager* instance = new JOVUtilityFunctionManager(JOVExplorerEngine::getJOVExplorerEngine());
  return instance;
}

void JOVUtilityFunctionManager::addOperatingDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy) {
  if (!proxy || operatingDrives.contains(proxy)) return;
  operatingDriveRoots.append(proxy->getDriveRoot());
  operatingDrives.append(proxy);
}

void JOVUtilityFunctionManager::removeOperatingDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy) {
  if (!proxy) return;
  operatingDriveRoots.removeOne(proxy->getDriveRoot());
  operatingDrives.removeOne(proxy);
}

bool JOVUtilityFunctionManager::isOperatingDrive(const QString& root) const {
  return operatingDriveRoots.contains(root.toStdU16String());
}

void JOVUtilityFunctionManager::raiseProgressDialogs() {
  for (const auto& dialog : progressDialogs) {
    dialog->raise();
    dialog->activateWindow();
    dialog->setFocus();
  }
}

void JOVUtilityFunctionManager::closeProgressDialog(const std::shared_ptr<JOVDriveObjectProxy>& proxy) {
  for (auto it = progressDialogs.begin(); it != progressDialogs.end(); ++it) {
    if ((*it)->getDriveProxy() != proxy) continue;
    const std::shared_ptr<JOVUtilityProgressDialog> dialog = *it;
    progressDialogs.erase(it);
    dialog->close();
    return;
  }
}

void JOVUtilityFunctionManager::showProgressDialog(std::shared_ptr<JOVUtilityProgressDialog> dialog) {
  progressDialogs.append(dialog);
  dialog->show();
}

void JOVUtilityFunctionManager::on_executeToAskFormatAndExec(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy) {
  if (!jovDriveProxy) return;
  if (isRewritable(jovDriveProxy->getMediaType().code)) {
    FormatConfirmDialogREMedia confirm;
    if (confirm.exec() == QDialog::Accepted) {
      jovDriveProxy->startFormat(confirm.isRestoreCapacity(), confirm.getVolumeType());
    }
    return;
  }
  if (!askFormat(tr("Are you sure you want to format the media?\nIf you format it, all files saved on it are "
                    "deleted. "))) {
    return;
  }
  addOperatingDrive(jovDriveProxy);
  jovDriveProxy->startFormat(false, 0);
}

void JOVUtilityFunctionManager::on_formatNotify(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy,
                                                JOVExplorerLib::uint8_t minutes) {
  if (!jovDriveProxy) return;
  const bool yes = askFormat(tr("Do you want to format the media, and restore the capacity of the media?\nOnce "
                                "deleted, roll-back points cannot be restored.\nIt takes about %1 minutes.")
                                 .arg(minutes));
  if (yes) addOperatingDrive(jovDriveProxy);
  jovDriveProxy->answerReconfirmFormat(yes);
}

void JOVUtilityFunctionManager::on_formatStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy,
                                               bool recoverCapacity, JOVExplorerLib::uint8_t minutes) {
  if (!jovDriveProxy) return;
  // A format that reached no confirmation of ours still makes its drive operating (adding is idempotent).
  addOperatingDrive(jovDriveProxy);
  if (recoverCapacity) {
    showProgressDialog(std::make_shared<JOVUtilityProgressDialog_Format_withElapse>(jovDriveProxy, minutes));
  } else {
    showProgressDialog(std::make_shared<JOVUtilityProgressDialog_Format_noElapse>(jovDriveProxy));
  }
}

void JOVUtilityFunctionManager::on_finalizeStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy,
                                                 JOVUtil::Lock* lock) {
  if (jovDriveProxy) showProgressDialog(std::make_shared<JOVUtilityProgressDialog_Finalize>(jovDriveProxy));
  // The finalize thread goes on only once its window exists and is connected.
  if (lock) lock->unlock();
}

void JOVUtilityFunctionManager::on_formatEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy,
                                             JOVExplorerLib::uint32_t result) {
  JOVUtilityMessageDialog_Format(result).run();
  removeOperatingDrive(jovDriveProxy);
  closeProgressDialog(jovDriveProxy);
}

void JOVUtilityFunctionManager::on_finalizeEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy,
                                               JOVExplorerLib::uint32_t result) {
  JOVUtilityMessageDialog_Finalize(result).run();
  removeOperatingDrive(jovDriveProxy);
  closeProgressDialog(jovDriveProxy);
}

void JOVUtilityFunctionManager::on_lockErrorDialogRequest() {
  showCloseBox(tr("File Operation"),
               tr("Failed to complete the operation. Another program is using Velarion Drive.\nTerminate that "
                  "program, and try again."),
               QMessageBox::NoIcon);
}

void JOVUtilityFunctionManager::on_firstActiveListTimeout() {
  showCloseBox(tr("FTP Connection"),
               tr("Failed to connect to host.\nPlease confirm the host settings registered or host-side settings."),
               QMessageBox::Warning);
}

void JOVUtilityFunctionManager::on_reloginError(QString message) {
  showCloseBox(tr("FTP Connection"), message, QMessageBox::Warning);
}

void JOVUtilityFunctionManager::on_cartridgeConfirm(CartridgeConfirm* request) {
  if (!request) return;
  JOVMessageBox box;
  box.setWindowTitle(tr("Cartridge Confirmation"));
  QPushButton* restart = box.addButton(tr("Restart"), QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(restart);
  box.setIcon(QMessageBox::Warning);
  box.setText(tr("<html><head/><body><span style=\"vertical-align:text-bottom;\"><p>Please inject <img "
                 "src=\"://Resources/media18x18-trim.png\">%1<br>to <img "
                 "src=\"://Resources/JOV_drive_nomedia.png\"/>%2</p></span></body></html>")
                  .arg(request->volumeLabel, request->modelName + u':' + request->serialNumber));
  box.run();
  // The value exec() returns for a custom button is opaque: the clicked button decides. Anything but
  // Restart (Cancel, Escape, an unattended run) gives the group up.
  const bool restarted = box.clickedButton() == restart;
  DIVAR_LOG(DivarLog::kInfo, u"JOVUtilityFunctionManager", u"JOVUtilityFunctionManager::on_cartridgeConfirm",
            u"result=0x%x", restarted ? 0u : 0x400000u);
  request->cancelled = !restarted;
  request->wait.unlock();
}
