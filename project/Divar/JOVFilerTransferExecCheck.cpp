#include "JOVFilerTransferExecCheck.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

#include "DivarLog.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVMessageBox.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerTransferExecCheck";

void logStatusName(int32_t status, const char16_t* function) {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, u"transferStatus_.status_ : TransferStatus::%hs",
            JOVFilerTransferExecCheck::statusName(status));
}

JOVFilerTransferExecCheck::Register& defaultRegister() {
  static JOVFilerTransferExecCheck::Register call;
  return call;
}

// The engine's job manager; without one (the engine not started) the registration fails inside.
bool registerWithJobManager(const TransferInfo& info, TransferStatus& status, const std::u16string& newFolder) {
  const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  if (!jobs || !jobs->jobManager()) {
    status.status_ = TransferStatus::T_ERROR_INNER;
    return false;
  }
  return jobs->addJobGroup(info, status, newFolder);
}

const JOVFilerTransferExecCheck::Register& registerWithJobManagerCall() {
  static const JOVFilerTransferExecCheck::Register call(registerWithJobManager);
  return call;
}

// A registration reads the drives (volume labels, serial numbers, transfer rates) through the kernel
// host, which may be slow or stopped: it runs on a thread of its own while the window's event loop
// turns on without taking the user's input, and a wait box shows once it takes longer than a moment.
bool registerOffWindowThread(const JOVFilerTransferExecCheck::Register& call, const TransferInfo& info,
                             TransferStatus& status, const std::u16string& newFolder) {
  constexpr int kWaitBoxDelayMs = 400;
  QEventLoop loop;
  bool registered = false;
  std::thread registration([&] {
    registered = call(info, status, newFolder);
    // Queued after whatever the registration posted to the window (the new group's notice).
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // The same box as the wait for the registered group that may follow.
  JOVEngineTerminatorDialog wait(false);
  wait.setWindowTitle(QCoreApplication::translate("JOVTransferDialogManager", "Job Group Registration"));
  wait.setMessage(QCoreApplication::translate("JOVTransferDialogManager", "Please Wait ..."));
  wait.setWindowModality(Qt::ApplicationModal);
  QTimer::singleShot(kWaitBoxDelayMs, &wait, [&wait] { wait.show(); });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  registration.join();
  wait.closeDialog();
  return registered;
}

}  // namespace

JOVFilerTransferExecCheck::JOVFilerTransferExecCheck(QObject* parent) : QObject(parent) {}

void JOVFilerTransferExecCheck::setDefaultRegister(Register call) { defaultRegister() = std::move(call); }

QString JOVFilerTransferExecCheck::makeErrorCodeText(int32_t status) {
  return QStringLiteral("Error:0x%1").arg(static_cast<uint32_t>(status), 8, 16, QChar(u'0'));
}

const char* JOVFilerTransferExecCheck::statusName(int32_t status) {
  static const char* const names[] = {"",
                                      "T_ERROR_ILLEGAL_CHAR",
                                      "T_ERROR_FILE_NUMBER",
                                      "T_ERROR_FILENAME_LENGTH",
                                      "T_ERROR_FILENAME",
                                      "T_ERROR_FOLDERNAME",
                                      "T_ACCESS_DENIED",
                                      "T_JOB_GROUP_NUMBER",
                                      "T_JOB_NUMBER",
                                      "T_NO_SPACE",
                                      "T_CORRUPTED",
                                      "T_ERROR_HIERARCHY",
                                      "T_ERROR_INNER",
                                      "T_ERROR_CARTRIDGE_SPANNING"};
  return status >= 0 && status < int32_t(std::size(names)) ? names[status] : "";
}

QString JOVFilerTransferExecCheck::hardErrorText(const TransferStatus& status) {
  switch (status.status_) {
    case TransferStatus::T_ERROR_FILE_NUMBER:
      return tr("Unable to register the new job group because the number of files in the transfer destination exceeds "
                "the limit.\n\n") +
             tr("Current: %1 files\nMax: %2 files").arg(status.fileCountOnMedium_).arg(status.maxFileCount_);
    case TransferStatus::T_ACCESS_DENIED:
      return tr("Unable to register the new job group because the transfer destination is write-protected.\nCheck to "
                "see the transfer destination writable, and try again.");
    case TransferStatus::T_JOB_GROUP_NUMBER:
      return tr("Unable to register new job groups: The number of registered job groups reached the limit\nFinish the "
                "registered job groups, and then register again new ones.\n\n") +
             tr("Max: %1 job groups").arg(status.maxJobGroupCount_);
    case TransferStatus::T_JOB_NUMBER:
      return tr("Unable to register new job groups: The number of registered jobs reached the limit.\nFinish the "
                "registered job groups, and then register again new ones.\n\n") +
             tr("Current: %1 jobs\nMax: %2 jobs").arg(status.jobCount_).arg(status.maxJobCount_);
    case TransferStatus::T_CORRUPTED:
      return tr("Unable to register the new job group because the volume of the transfer destination is "
                "corrupted.\nPlease confirm if the volume of the transfer destination is normally mounted. Then register "
                "the job again.");
    case TransferStatus::T_ERROR_HIERARCHY:
      return tr("Unable to register the new job group because the depth of folder hierarchy exceeds the limit.\nThe "
                "depth of folder hierarchy is up to 64 including root.");
    case TransferStatus::T_ERROR_INNER:
      return tr("Unable to register the new job group because an internal error occurred.");
    case TransferStatus::T_ERROR_CARTRIDGE_SPANNING:
      return tr("Job group registration is restricted because setting items [Transfer files to another cartridge.] is "
                "enabled.\nFinish the all job groups, and then register again new ones.");
    default:
      return {};
  }
}

QString JOVFilerTransferExecCheck::folderReasonText(const TransferStatus& status) {
  switch (status.status_) {
    case TransferStatus::T_ERROR_ILLEGAL_CHAR: {
      QString text = tr("Illegal characters are used in the folder name. ");
      if (!status.illegalChars_.isEmpty()) {
        QString chars;
        for (const QChar c : status.illegalChars_.first().chars) chars += QStringLiteral("\"%1\", ").arg(c);
        chars.chop(2);
        text += u'\n' + chars;
      }
      return text;
    }
    case TransferStatus::T_ERROR_FILE_NUMBER:
      return tr("The number of files exceeds the limit.");
    case TransferStatus::T_ERROR_FILENAME_LENGTH:
      return tr("The folder name length exceeds the limit.");
    case TransferStatus::T_ERROR_FILENAME:
    case TransferStatus::T_ERROR_FOLDERNAME: {
      const std::pair<const QStringList*, QString> rules[] = {
          {&status.dotNames_, tr("Folder name uses \".\" only.")},
          {&status.dotDotNames_, tr("Folder name uses \"..\" only.")},
          {&status.folderNamesEndingWithDot_, tr("At the end of the folder name \".\"")},
          {&status.folderNamesEndingWithSpace_, tr("At the end of the folder name \"space\"")},
          {&status.dollarNames_, tr("Under the root directory, \"$\"")},
          {&status.doubleDollarNames_, tr("Under the root directory, \"$$\"")},
      };
      QString text = tr("Naming rules violation:\n");
      for (const auto& [names, rule] : rules) {
        if (!names->isEmpty()) return text + rule;
      }
      return text;
    }
    case TransferStatus::T_JOB_NUMBER:
      return tr("The number of registered jobs exceeds the limit.");
    case TransferStatus::T_ERROR_HIERARCHY:
      return tr("The depth of folder hierarchy exceeds the limit.");
    default:
      return {};
  }
}

void JOVFilerTransferExecCheck::showMessage(const QString& text) {
  JOVMessageBox box;
  box.setWindowTitle(tr("Job Group Registration"));
  box.setWindowFlags(Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  box.setIcon(QMessageBox::Warning);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Close);
  box.setDefaultButton(QMessageBox::Close);
  box.run();
}

bool JOVFilerTransferExecCheck::errorstatus_as_soon_return(const TransferStatus& status) {
  const QString text = hardErrorText(status);
  if (text.isEmpty()) return false;
  logStatusName(status.status_, u"JOVFilerTransferExecCheck::errorstatus_as_soon_return");
  DRULLogger::writeLog(0, 7, 0, nullptr, nullptr, 0, u"Job group registration failed. %ls",
                       makeErrorCodeText(status.status_).toStdU16String().c_str());
  showMessage(text);
  return true;
}

bool JOVFilerTransferExecCheck::executeDestCheckAndJobGroupRegist(const TransferInfo* info,
                                                                 const std::u16string& newFolder, bool folderMode) {
  constexpr const char16_t* kFunction = u"JOVFilerTransferExecCheck::executeDestCheckAndJobGroupRegist";
  TransferStatus status;
  status.clear();
  const Register& call = register_ ? register_ : defaultRegister() ? defaultRegister() : registerWithJobManagerCall();
  const bool registered = info && registerOffWindowThread(call, *info, status, newFolder);
  if (registered) return true;
  if (!info) status.status_ = TransferStatus::T_ERROR_INNER;
  if (!folderMode) {
    // Every failure is told: the user must not believe the copy is queued.
    const QString text = hardErrorText(status);
    if (status.status_ != TransferStatus::T_UNCHECKED) logStatusName(status.status_, kFunction);
    showMessage(text.isEmpty() ? tr("Unable to register the new job group.") + u'\n' + makeErrorCodeText(status.status_)
                               : text);
    return false;
  }
  if (status.status_ == TransferStatus::T_ERROR_INNER) {
    showMessage(hardErrorText(status));
    return true;
  }
  if (status.status_ == TransferStatus::T_ERROR_CARTRIDGE_SPANNING) {
    logStatusName(status.status_, kFunction);
    showMessage(hardErrorText(status));
    return false;
  }
  const QString reason = folderReasonText(status);
  if (!reason.isEmpty()) logStatusName(status.status_, kFunction);
  showMessage(tr("For the following reasons, unable to create new folder.") + QStringLiteral("\n\n") + reason);
  return false;
}
