// The explorer's operations on a whole drive or FTP host: eject, format, finalize and the file list of a
// cartridge, FTP connect and disconnect, and the background work they start: the local eject, the FTP
// login/logout worker and the workers that refresh a cartridge drive's media record.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ConfirmDialogs.h"
#include "DivarLog.h"
#include "ExplorerTabPane.h"
#include "JOVDriveObjectProxy.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVWidgetUtil.h"
#include "ftpimpl.h"

namespace {

constexpr const char16_t* kSource = u"ExplorerTabPane";

void showCloseBox(const QString& title, const QString& text) {
  JOVMessageBox box;
  if (!title.isEmpty()) box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(QMessageBox::Warning);
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}

}  // namespace

// ---- Workers --------------------------------------------------------------------------------------

void Thread_ejectDrive::run() {
  if (!drive.isEmpty()) JOVUtil::eject_umount_path_win(drive);
}

JOVMediaCacheThread::~JOVMediaCacheThread() { join(); }

void JOVMediaCacheThread::run(std::shared_ptr<JOVUtil::Lock> startLock) {
  startLock->wait();
  startLock.reset();
  driveProxy->updateMediaCache();
  emit finishedEx(this);
}

void JOVMediaCacheThread::join() {
  if (worker && worker->joinable()) worker->join();
  worker.reset();
}

void ExplorerTabPane::startMediaCacheThread(const std::shared_ptr<JOVDriveObjectProxy>& proxy) {
  // One worker per drive: a running one is asked for one more run instead.
  if (mediaCacheThreads.count(proxy)) return;
  auto* thread = new JOVMediaCacheThread(proxy);
  mediaCacheThreads.emplace(proxy, thread);
  connect(thread, &JOVMediaCacheThread::finishedEx, this, &ExplorerTabPane::cahceFinished, Qt::QueuedConnection);
  auto startLock = std::make_shared<JOVUtil::Lock>();
  thread->worker = std::make_unique<std::thread>([thread, startLock] { thread->run(startLock); });
  startLock->unlock();
}

void ExplorerTabPane::cahceFinished(JOVMediaCacheThread* pThread) {
  emit emit_refreshJOVDriveInfo(true);
  const std::shared_ptr<JOVDriveObjectProxy> proxy = pThread->driveProxy;
  const auto entry = mediaCacheThreads.find(proxy);
  if (entry != mediaCacheThreads.end() && entry->second == pThread) mediaCacheThreads.erase(entry);
  const bool again = pThread->restartRequested;
  pThread->join();
  delete pThread;
  if (again) startMediaCacheThread(proxy);
}

// ---- Drive operations -----------------------------------------------------------------------------

bool ExplorerTabPane::getDriveOperationItem(ExplorerOperation operation, JOVFilerGUICommon::FilerFileInfo& item) {
  if (!checkJobProcessing(operation)) return false;
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() != 1 || selection.first().path.isEmpty() || !selection.first().isRoot()) return false;
  item = selection.first();
  return true;
}

void ExplorerTabPane::on_contextMenu_eject() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_eject", u"");
  JOVFilerGUICommon::FilerFileInfo item;
  if (!getDriveOperationItem(Eject, item)) return;
  if (const std::shared_ptr<JOVDriveObjectProxy> proxy = item.getDriveProxy()) {
    if (!proxy->eject()) {
      showCloseBox(QString(), tr("<h3>Eject Failed</h3>Make sure that all applications and files are closed on the "
                                 "disc."));
    }
    return;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_eject", u"Eject/Unmount drive for [%ls]",
            item.path.toStdU16String().c_str());
  // A running eject is not started twice; the drive of the next one is replaced.
  ejectThread.drive = item.path;
  ejectThread.start(QThread::InheritPriority);
}

void ExplorerTabPane::on_contextMenu_format() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_format", u"");
  JOVFilerGUICommon::FilerFileInfo item;
  if (!getDriveOperationItem(Format, item)) return;
  if (const std::shared_ptr<JOVDriveObjectProxy> proxy = item.getDriveProxy()) on_executeToAskFormatAndExec(proxy);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_format", u"on_contextMenu_format end");
}

void ExplorerTabPane::on_executeToAskFormatAndExec(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy) {
  if (!jovDriveProxy) return;
  const int type = jovDriveProxy->getMediaType().code;
  if (type >= 4 && type <= 6) {
    FormatConfirmDialogREMedia dialog;
    if (jovDriveProxy->isRestoreCapacityRequired()) dialog.forceRestoreCapacity();
    if (dialog.exec() != QDialog::Accepted) return;
    JOVUtilityFunctionManager::getInstance()->addOperatingDrive(jovDriveProxy);
    jovDriveProxy->startFormat(dialog.isRestoreCapacity(), dialog.getVolumeType() & 0xff);
    return;
  }
  if (!confirmOperation(ConfirmFormat)) return;
  JOVUtilityFunctionManager::getInstance()->addOperatingDrive(jovDriveProxy);
  jovDriveProxy->startFormat(false, 0);
}

void ExplorerTabPane::on_contextMenu_finalize() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_finalize", u"");
  JOVFilerGUICommon::FilerFileInfo item;
  if (!getDriveOperationItem(Finalize, item)) return;
  const std::shared_ptr<JOVDriveObjectProxy> proxy = item.getDriveProxy();
  if (!proxy || !confirmOperation(ConfirmFinalize)) return;
  JOVUtilityFunctionManager::getInstance()->addOperatingDrive(proxy);
  proxy->startFinalize();
}

void ExplorerTabPane::on_contextMenu_create_file_list() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_create_file_list", u"");
  JOVFilerGUICommon::FilerFileInfo item;
  if (!getDriveOperationItem(CreateFileList, item)) return;
  const std::shared_ptr<JOVDriveObjectProxy> proxy = item.getDriveProxy();
  if (proxy && confirmOperation(ConfirmCreateFileList)) executeCreateFileList(proxy);
}

void ExplorerTabPane::executeCreateFileList(const std::shared_ptr<JOVDriveObjectProxy>& proxy) {
  constexpr const char16_t* kFunction = u"ExplorerTabPane::executeCreateFileList";
  const std::shared_ptr<JOVExplorerEngine> engine = JOVExplorerEngine::getJOVExplorerEngine();
  QString folder = engine->getFileListDestination();
  if (folder.isEmpty() || !QFileInfo::exists(JOVUtil::toHostPath(folder))) folder = engine->getDefaultDestination();

  QFileDialog dialog(nullptr, QString(), JOVUtil::toHostPath(folder));
  dialog.setObjectName(QStringLiteral("createFileListDialog"));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt's own dialog, so that it keeps the title bar only.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setWindowFlags(JOVUtil::kTitleBarOnly);
  JOVUtil::setMaximumSizeToScreen(&dialog);
  const QString filter = tr("CSV Files(*.csv)");
  dialog.setNameFilter(filter);
  dialog.selectNameFilter(filter);
  dialog.selectFile(QStringLiteral("ItemList.csv"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  if (dialog.exec() != QDialog::Accepted) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"file dialog return reject");
    return;
  }
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"no file select");
    return;
  }
  engine->setFileListDestination(JOVUtil::fromHostPath(dialog.directory().absolutePath()));
  proxy->setFileListPath(JOVUtil::fromHostPath(files.first()));

  JOVEngineTerminatorDialog wait(false);
  wait.setMessage(tr("Please Wait ..."));
  wait.setWindowTitle(tr("Create File List"));
  wait.emitStartOnShow = true;
  connect(&wait, qOverload<>(&JOVEngineTerminatorDialog::start), proxy.get(), &JOVDriveObjectProxy::startFileList);
  connect(proxy.get(), &JOVDriveObjectProxy::fileListDone, &wait, &QDialog::reject, Qt::QueuedConnection);
  wait.exec();
  if (!proxy->fileListWritten()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"file list not written");
    showCloseBox(QString(), tr("<h3>Create File List Failed</h3>The file list could not be written. Make sure that "
                               "the cartridge is in the drive and that the destination folder can be written."));
  }
}

// ---- FTP hosts ------------------------------------------------------------------------------------

void ExplorerTabPane::on_contextMenu_connect() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_connect", u"");
  LoginLogout_FTPHost(0);
}

void ExplorerTabPane::on_contextMenu_disconnect() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"ExplorerTabPane::on_contextMenu_disconnect", u"");
  LoginLogout_FTPHost(1);
}

void ExplorerTabPane::LoginLogout_FTPHost(int mode) {
  constexpr const char16_t* kFunction = u"ExplorerTabPane::LoginLogout_FTPHost";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"start mode=%d", mode);
  QList<JOVFilerGUICommon::FilerFileInfo> selection;
  getSelectedFileInfoList(selection);
  if (selection.size() != 1 || selection.first().path.isEmpty()) return;
  const QStringList parts = selection.first().path.split(u'/', Qt::SkipEmptyParts);
  const QString host = parts.size() >= 2 ? parts.at(1) : QString();
  std::shared_ptr<FtpProxy> proxy;
  if (host.isEmpty() || !getFtpProxyByHost(host, proxy) || !proxy) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"ftp proxy not found:%ls", host.toStdU16String().c_str());
    if (mode == 0)
      showFtpConnectionError(QString());
    else
      showFtpDisconnectionError();
    return;
  }
  auto item = std::make_shared<LoginLogoutItem>();
  item->ftpProxy = proxy;
  item->mode = mode;

  JOVEngineTerminatorDialog wait(false);
  wait.startParameter = &item;
  wait.emitStartOnShow = true;
  connect(&wait, qOverload<void*>(&JOVEngineTerminatorDialog::start), this, &ExplorerTabPane::startLoginLogout);
  connect(this, &ExplorerTabPane::finishLoginLogout, &wait, &QDialog::reject, Qt::QueuedConnection);
  wait.setMessage(tr("Please Wait ..."));
  wait.setWindowTitle(mode == 0 ? tr("FTP Connection") : tr("FTP Disconnection"));
  wait.exec();
  disconnect(this, &ExplorerTabPane::finishLoginLogout, &wait, &QDialog::reject);
  // The worker has reported (the dialog closes on its signal); wait for it to end before reading.
  joinLoginLogoutThread();

  if (!item->success) {
    if (mode == 0)
      showFtpConnectionError(item->message);
    else
      showFtpDisconnectionError();
    return;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, mode == 0 ? u"successed to login %ls" : u"successed to logout %ls",
            host.toStdU16String().c_str());
  if (mode == 0)
    JOVExplorerEngine::getJOVExplorerEngine()->ftpLogin(host);
  else
    JOVExplorerEngine::getJOVExplorerEngine()->ftpLogout(host);
}

void ExplorerTabPane::startLoginLogout(void* item) {
  std::shared_ptr<LoginLogoutItem> work;
  if (item) work = *static_cast<std::shared_ptr<LoginLogoutItem>*>(item);
  // The previous worker is waited for before another starts: each one reports into its own item.
  joinLoginLogoutThread();
  loginLogoutThread = std::make_unique<std::thread>(&ExplorerTabPane::loginLogoutWorker, this, std::move(work));
}

void ExplorerTabPane::loginLogoutWorker(ExplorerTabPane* pane, std::shared_ptr<LoginLogoutItem> item) {
  if (item) {
    QString message;
    bool success = false;
    if (item->mode == 0)
      success = item->ftpProxy->login(message);
    else if (item->mode == 1)
      success = item->ftpProxy->logout();
    item->success = success;
    item->message = message;
  }
  emit pane->finishLoginLogout();
}

void ExplorerTabPane::joinLoginLogoutThread() {
  if (loginLogoutThread && loginLogoutThread->joinable()) loginLogoutThread->join();
  loginLogoutThread.reset();
}

void ExplorerTabPane::showFtpConnectionError(const QString& detail) {
  QString text = tr("Failed to connect to host.\nPlease confirm the host settings registered or host-side settings.");
  if (!detail.isEmpty()) text += QStringLiteral("\n\n") + detail;
  showCloseBox(tr("FTP Connection"), text);
}

void ExplorerTabPane::showFtpDisconnectionError() {
  showCloseBox(tr("FTP Disconnection"), tr("Failed to disconnect the host."));
}
