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
  ListenerEnd end([listener, &output, &result](uint32_t code) {
    result = code;
    listener->notifyEndRecoveryFile(code, output);
  });
  guardBody(kFunction, letter, end, [&] {
    OperatorCall call(op);
    ListenerSlot slot(op.recoveryFileListener, listener);
    end(op.utility->doRecoveryFile(file, outputFolder, callback, &output, files));
    return true;
  });
  if (result == 0) {
    UTILITY_OPERATION(u"%ls Recovering files finished.  %ls", name, processText());
    return true;
  }
  UTILITY_OPERATION_ERROR(u"%ls Recovering files failed.  %ls %ls:%ls %ls", name, processText(),
                          jov::Format(u"Error: 0x%08X", result), Util::getResultLogText(result),
                          jov::Format(u"File: %s", fileText.c_str()));
  return false;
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
