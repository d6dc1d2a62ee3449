#include "JOVTransferDialogManager.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QMimeData>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include "DivarLog.h"
#include "JOVCartridgeSpanningDialog.h"
#include "JOVDisplayText.h"
#include "JOVDriveObjectProxy.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVFileComfirmDialog.h"
#include "JOVFilerGUICommon.h"
#include "JOVHostPath.h"
#include "JOVMessageBox.h"
#include "JOVTranslateComfirmDialog.h"
#include "JOVTranslateWarningDialog.h"

namespace {

constexpr const char16_t* kSource = u"JOVTransferDialogManager";

void logText(const char16_t* function, const char16_t* format, const QString& text) {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format, text.toStdU16String().c_str());
}

QString fileNameOf(const QString& path) {
  const QString trimmed = path.endsWith(u'/') ? path.chopped(1) : path;
  return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// "ftp://host/dir/name" with the path decoded as the file list encoded it.
QString ftpPathOfUrl(const QUrl& url) {
  return QStringLiteral("ftp://") + url.host() + url.path(QUrl::FullyDecoded);
}

// A folder moved into itself or below itself (compared as the windows compare paths, ignoring case).
bool isInside(const QString& destination, const QString& source) {
  return QString::compare(destination, source, Qt::CaseInsensitive) == 0 ||
         destination.startsWith(source.endsWith(u'/') ? source : source + u'/', Qt::CaseInsensitive);
}

// Renames on one local drive; an existing entry of the new name is never replaced.
bool renameNoReplace(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(JOVUtil::toHostPath(from));
  const QByteArray target = QFile::encodeName(JOVUtil::toHostPath(to));
  return renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
}

}  // namespace

std::shared_ptr<JOVTransferDialogManager> JOVTransferDialogManager::getInstance() {
  static const std::shared_ptr<JOVTransferDialogManager> instance(new JOVTransferDialogManager);
  return instance;
}

JOVTransferDialogManager::JOVTransferDialogManager() {
  const std::shared_ptr<JOVExplorerEngine> engine = JOVExplorerEngine::getJOVExplorerEngine();
  const std::shared_ptr<JobManagerProxy> jobs = engine->getJobManagerProxy();
  connect(jobs.get(), &JobManagerProxy::on_jobGroupNotify, this, &JOVTransferDialogManager::on_jobGroupNotify);
  connect(jobs.get(), &JobManagerProxy::on_jobGroupAdded, this, &JOVTransferDialogManager::on_jobGroupAdded);
  // The job manager reports a new group as registered from its own thread once it is queued: the
  // group has been added.
  connect(jobs.get(), &JobManagerProxy::on_jobGroupRegistered, this, &JOVTransferDialogManager::on_jobGroupAdded);
  connect(jobs.get(), &JobManagerProxy::on_getTransferInfoProgress, this,
          &JOVTransferDialogManager::on_getTransferInfoProgress);
  connect(jobs.get(), &JobManagerProxy::on_getTransferInfoEnd, this, &JOVTransferDialogManager::on_getTransferInfoEnd);
  connect(jobs.get(), &JobManagerProxy::on_beginCartridgeSpanning, this, &JOVTransferDialogManager::on_beginCartridgeSpanning);
  connect(jobs.get(), &JobManagerProxy::on_beginCartridgeSpanning_checkResult, this,
          &JOVTransferDialogManager::on_restartCartridgeSpanning);
  spanning = new JOVCartridgeSpanningDialog;
  connect(engine.get(), &JOVExplorerEngine::on_mediaInject, spanning.data(), &JOVCartridgeSpanningDialog::on_mediaInject);
  connect(engine.get(), &JOVExplorerEngine::on_mediaEject, spanning.data(), &JOVCartridgeSpanningDialog::on_mediaEject);
  connect(engine.get(), &JOVExplorerEngine::on_driveDisconnected, spanning.data(),
          &JOVCartridgeSpanningDialog::on_driveDisconnected);
  connect(engine.get(), &JOVExplorerEngine::on_driveError, spanning.data(), &JOVCartridgeSpanningDialog::on_driveError);
  connect(engine.get(), &JOVExplorerEngine::on_driveOK, spanning.data(), &JOVCartridgeSpanningDialog::on_driveOK);
  std::weak_ptr<JobManagerProxy> weakJobs = jobs;
  connect(spanning.data(), &JOVCartridgeSpanningDialog::continueJobGroup, this, [weakJobs](jg_id_type id) {
    if (const auto proxy = weakJobs.lock(); proxy && proxy->jobManager()) proxy->restartJGCartridgeSpanning(id);
  });
  connect(spanning.data(), &JOVCartridgeSpanningDialog::cancelJobGroup, this, [weakJobs](jg_id_type id) {
    if (const auto proxy = weakJobs.lock(); proxy && proxy->jobManager()) proxy->cancelJobGroupByID(id);
  });
}

JOVTransferDialogManager::~JOVTransferDialogManager() {
  joinWorkerThread();
  delete spanning.data();
}

void JOVTransferDialogManager::setDragSourceList(const QStringList& paths) {
  std::lock_guard guard(mutex);
  dragSourceList = paths;
}

void JOVTransferDialogManager::clearDragSourceList() {
  std::lock_guard guard(mutex);
  dragSourceList.clear();
}

QStringList JOVTransferDialogManager::getDragSourceList() const {
  std::lock_guard guard(mutex);
  return dragSourceList;
}

QStringList JOVTransferDialogManager::extractSourceMimeInfo(const QMimeData* data) {
  constexpr const char16_t* kFunction = u"JOVTransferDialogManager::extractSourceMimeInfo";
  srcItems.clear();
  sources.reset();
  basedirSearch_.clear();
  QString mode;
  QStringList collected;
  for (const QString& format : data ? data->formats() : QStringList()) {
    logText(kFunction, u"format=[%s]", format);
    if (format == QLatin1String(JOVFilerGUICommon::FILELIST_KEY)) {
      // Each part exactly as the view encoded it: names with " ", "#", "%" or "?" come back whole.
      for (const QString& part : QString::fromUtf8(data->data(format)).split(u' ')) {
        const QUrl url = QUrl::fromEncoded(part.toLocal8Bit(), QUrl::TolerantMode);
        collected << (part.startsWith(u"ftp://") ? ftpPathOfUrl(url) : JOVFilerGUICommon::localPathOfUrl(url));
      }
    } else if (format == u"application/x-jovfiler-basedir-search") {
      basedirSearch_ = JOVFilerGUICommon::localPathOfUrl(QUrl::fromEncoded(data->data(format), QUrl::TolerantMode));
      logText(kFunction, u"basedirSearch_=[%s]", basedirSearch_);
    } else if (format == QLatin1String(JOVFilerGUICommon::MIMEMODE_KEY)) {
      mode = QString::fromUtf8(data->data(format));
      logText(kFunction, u"mimemode=[%s]", mode);
    }
  }
  srcItems = mode == u"DnD" ? getDragSourceList() : collected;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of srcitems=%d", int(collected.size()));
  return srcItems;
}

void JOVTransferDialogManager::setDestinationDrive(const QString& destination) {
  destinationDriveName.clear();
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (isJOVDrivePath(destination, drive)) getJOVDriveDisplayName(drive, destinationDriveName);
}

void JOVTransferDialogManager::executeToRegist(const QMimeData* data, const QString& destination) {
  constexpr const char16_t* kFunction = u"JOVTransferDialogManager::executeToRegist";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"extractSourceMimeInfo.");
  extractSourceMimeInfo(data);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"extractSourceMimeInfo done.");
  setDestinationDrive(destination);
  sources = std::make_shared<std::vector<std::u16string>>();
  for (const QString& item : srcItems) sources->push_back(item.toStdU16String());
  srcItems.clear();
  fileConfirmDialog = new JOVFileComfirmDialog;
  fileConfirmDialog->execDialog(sources, destination, basedirSearch_, std::make_shared<TransferInfo>());
  delete fileConfirmDialog;
  fileConfirmDialog = nullptr;
}

void JOVTransferDialogManager::on_getTransferInfoProgress(size_t progress, size_t total) {
  if (!fileConfirmDialog) return;
  QLabel* count = fileConfirmDialog->countLabel();
  if (count->isHidden()) count->show();
  fileConfirmDialog->progressBar()->setMaximum(int(total));
  fileConfirmDialog->progressBar()->setValue(int(progress));
  count->setText(QStringLiteral("%1 / %2").arg(progress).arg(total));
}

void JOVTransferDialogManager::on_getTransferInfoEnd(TransferInfo info, TransferStatus status) {
  // A late end of a cancelled expansion finds no dialog.
  if (!fileConfirmDialog) return;
  if (check.errorstatus_as_soon_return(status)) {
    fileConfirmDialog->close();
    return;
  }
  const JOVExplorerUserSetting setting = JOVExplorerEngine::getJOVExplorerEngine()->getUserSetting();
  bool accepted = false;
  if (status.status_ != TransferStatus::T_OK) {
    JOVTranslateWarningDialog dialog;
    dialog.setDriveName(destinationDriveName);
    dialog.setCartridgeSpanningChecked(setting.CartridgeSpanning);
    dialog.setupWarningDialog(info, status);
    dialog.setupWarningInformation(info, status, setting.CartridgeSpanning);
    pendingJobGroup.reset();
    waiting = false;
    fileConfirmDialog->close();
    accepted = dialog.exec() != 0;
  } else if (setting.CallConfirmationDialog) {
    pendingJobGroup.reset();
    waiting = false;
    check.executeDestCheckAndJobGroupRegist(&info, {}, false);
    fileConfirmDialog->close();
    accepted = true;
  } else {
    JOVTranslateComfirmDialog dialog;
    dialog.setDontShowAgainChecked(setting.CallConfirmationDialog);
    dialog.setDriveName(destinationDriveName);
    dialog.setSpanningChecked(setting.CartridgeSpanning);
    dialog.setupConfirmDialog(info);
    pendingJobGroup.reset();
    waiting = false;
    fileConfirmDialog->close();
    accepted = dialog.exec() != 0;
  }
  if (!accepted || !pendingJobGroup) return;
  JOVEngineTerminatorDialog wait(false);
  connect(this, &JOVTransferDialogManager::emit_reject, &wait, &QDialog::reject);
  waiting = true;
  wait.setMessage(tr("Please Wait ..."));
  wait.setWindowTitle(tr("Job Group Registration"));
  wait.exec();
  waiting = false;
  pendingJobGroup.reset();
}

void JOVTransferDialogManager::on_jobGroupNotify(JobGroupProxyPtr jg) { pendingJobGroup = std::move(jg); }

void JOVTransferDialogManager::on_jobGroupAdded(JobGroupProxyPtr jg) {
  if (!pendingJobGroup || !jg || pendingJobGroup->getJobGroupID() != jg->getJobGroupID()) return;
  if (waiting) {
    emit emit_reject();
  } else {
    pendingJobGroup.reset();
  }
}

void JOVTransferDialogManager::showNotMoved(const QStringList& names) {
  if (names.isEmpty()) return;
  JOVMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setText(tr("These entries were not moved:") + u'\n' + names.join(u'\n'));
  box.setStandardButtons(QMessageBox::Close);
  box.setDefaultButton(QMessageBox::Close);
  box.run();
}

QStringList JOVTransferDialogManager::executeLocalDriveOperation(const QMimeData* data, const QString& destination) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVTransferDialogManager::executeLocalDriveOperation", u"%s",
            destination.toStdU16String().c_str());
  QStringList notMoved;
  for (const QString& item : extractSourceMimeInfo(data)) {
    const QString target = joinPath(destination, fileNameOf(item));
    if (isInside(destination, item) || !renameNoReplace(item, target)) notMoved << item;
  }
  showNotMoved(notMoved);
  return notMoved;
}

QStringList JOVTransferDialogManager::executeJOVDriveOperation(const QMimeData* data, const QString& destination) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVTransferDialogManager::executeJOVDriveOperation", u"%s",
            destination.toStdU16String().c_str());
  const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  QStringList notMoved;
  for (const QString& item : extractSourceMimeInfo(data)) {
    const QString target = joinPath(destination, fileNameOf(item));
    if (isInside(destination, item) ||
        jobs->move(item.toStdU16String(), target.toStdU16String()).code != JobManager::FileOpDone) {
      notMoved << item;
    }
  }
  showNotMoved(notMoved);
  return notMoved;
}
