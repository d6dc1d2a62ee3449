// The recovery of one damaged file from its parity stream: the run that the file recovery dialog starts
// for each of its files, one after the other. The operator's lock is held over the library's whole
// rebuild, so other operations on the drive wait for the file.
#include "DriveManager.h"
#include "OperationFrame.h"

namespace {

using YQEUtility = YqeUtilityLib::YQEUtility;

template <typename File>
bool recoverFile(driveOperator& op, RecoveryFileListener* listener, const File& file, const std::u16string& fileText,
                 const std::u16string& outputFolder, YQEUtility::RecoveryFileCallback* callback,
                 YQEUtility::FileOperationCallback* files) {
  constexpr const WCHAR* kFunction = u"DriveManager::runRecoveryFile";
  const WCHAR letter = op.driveLetter;
  const std::u16string name = formatDriveName(letter);
  UTILITY_OPERATION(u"%ls Recovering files started.  %ls", name, processText());
  std::u16string output;
  uint32_t result = YqeUtilityLib::UTIL_RESULT_UNKNOWN_EXCEPTION;
  // The run's last line is in the operation log before its listener hears the end: the dialog starts
  // the next file's run at once.
  ListenerEnd end([&](uint32_t code) {
    result = code;
    if (code == 0) {
      UTILITY_OPERATION(u"%ls Recovering files finished.  %ls", name, processText());
    } else {
      UTILITY_OPERATION_ERROR(u"%ls Recovering files failed.  %ls %ls:%ls %ls", name, processText(),
                              jov::Format(u"Error: 0x%08X", code), Util::getResultLogText(code),
                              jov::Format(u"File: %s", fileText.c_str()));
    }
    listener->notifyEndRecoveryFile(code, output);
  });
  guardBody(kFunction, letter, end, [&] {
    OperatorCall call(op);
    ListenerSlot slot(op.recoveryFileListener, listener);
    end(op.utility->doRecoveryFile(file, outputFolder, callback, &output, files));
    return true;
  });
  return result == 0;
}

}  // namespace

bool DriveManager::runRecoveryFile(std::shared_ptr<driveOperator> op, RecoveryFileListener* listener,
                                   const std::u16string& path, const std::u16string& outputFolder,
                                   YQEUtility::RecoveryFileCallback* callback, YQEUtility::FileOperationCallback* files) {
  return recoverFile(*op, listener, path, path, outputFolder, callback, files);
}

bool DriveManager::runRecoveryFile(std::shared_ptr<driveOperator> op, RecoveryFileListener* listener,
                                   const YQEUtility::RequiredFileInformation& file, const std::u16string& outputFolder,
                                   YQEUtility::RecoveryFileCallback* callback, YQEUtility::FileOperationCallback* files) {
  return recoverFile(*op, listener, file, file.path, outputFolder, callback, files);
}
