// The facade: every operation forwards to the implementation object under the wrapping rule
// (FacadeCall.h).
#include "YQEUtilityLib.h"

#include "DoHelper.h"
#include "DriveLog.h"
#include "FacadeCall.h"
#include "LogReader.h"
#include "SystemCheck.h"
#include "SystemLogs.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"YQEUtilityLib";
}

uint32_t logCaughtLibException(const char16_t* function, const YQEUtilityLibException& e) {
  UTIL_LOG(kLogDebug, function, u"YQEUtilityLibException result=0x%08X throw at path=%ls function=%s line=%u", e.result,
           e.sourcePath, e.functionName, e.line);
  return e.result;
}

uint32_t logCaughtStdException(const char16_t* function, const std::exception& e) {
  UTIL_LOG(kLogInfo, function, u"std::exception: what()=%hs", e.what());
  return UTIL_RESULT_STD_EXCEPTION;
}

uint32_t logCaughtUnknownException(const char16_t* function) {
  UTIL_LOG(kLogInfo, function, u"unknown exception");
  return UTIL_RESULT_UNKNOWN_EXCEPTION;
}

YQEUtility::YQEUtility(const std::u16string& drivePath, ProcessCallback* progress)
    : m_pImpl(std::make_unique<YQEUtilityImpl>(drivePath, progress)) {}

YQEUtility::~YQEUtility() = default;

void YQEUtility::initializeRecoveryFile() { m_pImpl->initializeRecoveryFile(); }

uint32_t YQEUtility::getFilesDuplicateMedia(const std::u16string& sourceFolder, bool copyCM,
                                            DuplicateFileSummary& summary, bool protect) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getFilesDuplicateMedia",
                    [&] { return m_pImpl->getFilesDuplicateMedia(sourceFolder, copyCM, summary, protect); });
}

uint32_t YQEUtility::checkDuplicateMedia(uint32_t destinationKind, const std::u16string& destination,
                                         bool formatDestination, bool& rewritable, uint32_t& check,
                                         FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::checkDuplicateMedia", [&] {
    return m_pImpl->checkDuplicateMedia(destinationKind, destination, formatDestination, rewritable, check, files);
  });
}

uint32_t YQEUtility::checkReadonly(const std::u16string& destination, FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::checkReadonly",
                    [&] { return YQEUtilityImpl::checkReadonly(destination, files); });
}

uint32_t YQEUtility::doDuplicateMedia(uint32_t writeErrorPolicy, uint32_t mode, uint32_t destinationKind,
                                      const std::u16string& destination, std::array<uint32_t, 8>& counters,
                                      std::vector<DuplicateFileResult>& results, bool restrictDiscSpanning,
                                      DuplicateMediaCallback* callback, FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doDuplicateMedia", [&] {
    return m_pImpl->doDuplicateMedia(writeErrorPolicy, mode, destinationKind, destination, counters, results,
                                     restrictDiscSpanning, callback, files);
  });
}

uint32_t YQEUtility::isSameMedia(bool& same) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::isSameMedia", [&] { return m_pImpl->isSameMedia(same); });
}

uint32_t YQEUtility::closeDuplicateMedia(bool deleteBackup, FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::closeDuplicateMedia",
                    [&] { return m_pImpl->closeDuplicateMedia(deleteBackup, files); });
}

uint32_t YQEUtility::doMediaCheck(bool resume, uint32_t& verdict, MediaCheckCallback* callback) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doMediaCheck",
                    [&] { return m_pImpl->doMediaCheck(resume, verdict, callback); });
}

uint32_t YQEUtility::getRecoveryRequiredFile(std::vector<RequiredFileInformation>& files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getRecoveryRequiredFile",
                    [&] { return m_pImpl->getRecoveryRequiredFile(files); });
}

uint32_t YQEUtility::doRecoveryFile(const RequiredFileInformation& file, const std::u16string& outputFolder,
                                    RecoveryFileCallback* callback, std::u16string* outputName,
                                    FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doRecoveryFile", [&] {
    return m_pImpl->doRecoveryFile(file.path, file.FileIndex, outputFolder, callback, outputName, files);
  });
}

uint32_t YQEUtility::doRecoveryFile(const std::u16string& path, const std::u16string& outputFolder,
                                    RecoveryFileCallback* callback, std::u16string* outputName,
                                    FileOperationCallback* files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doRecoveryFile", [&] {
    return m_pImpl->doRecoveryFile(path, std::nullopt, outputFolder, callback, outputName, files);
  });
}

uint32_t YQEUtility::getUserSetting(UserSetting& setting) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getUserSetting",
                    [&] { return YQEUtilityImpl::getUserSetting(setting); });
}

uint32_t YQEUtility::setUserSetting(const UserSetting& setting) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::setUserSetting",
                    [&] { return YQEUtilityImpl::setUserSetting(setting); });
}

uint32_t YQEUtility::getUserSettingDefault(UserSetting& setting) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getUserSettingDefault",
                    [&] { return YQEUtilityImpl::getUserSettingDefault(setting); });
}

uint32_t YQEUtility::getCurrentCachePath(std::u16string& path) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getCurrentCachePath",
                    [&] { return YQEUtilityImpl::getCurrentCachePath(path); });
}

uint32_t YQEUtility::doChangeCachePath(const std::u16string& newFolder, ChangeCacheCallback* callback) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doChangeCachePath",
                    [&] { return YQEUtilityImpl::doChangeCachePath(newFolder, callback); });
}

uint32_t YQEUtility::systemCheck(uint32_t driveCount, uint32_t highestGeneration, const std::u16string& programDrive,
                                 const std::u16string& cacheFolder, const std::vector<std::u16string>& drivePaths,
                                 const std::vector<uint32_t>& driveCodes, bool skipBenchmark,
                                 std::u16string& causedDevice, std::u16string& causedDeviceG3, uint32_t& result) {
  return YQEUtilityImpl::systemCheck(driveCount, highestGeneration, programDrive, cacheFolder, drivePaths, driveCodes,
                                     skipBenchmark, causedDevice, causedDeviceG3, result);
}

void YQEUtility::checkUsb() { YQEUtilityImpl::checkUsb(); }

uint32_t YQEUtility::checkMaximumTransferLength(const std::u16string& drivePath, bool& transferOk) {
  return SystemCheck::checkMaximumTransferLength(drivePath, transferOk);
}

uint32_t YQEUtility::createFileList() {
  return facadeCall(u"YqeUtilityLib::YQEUtility::createFileList", [&] { return m_pImpl->createFileList(); });
}

uint32_t YQEUtility::getFileSize(const std::u16string& path, uint64_t& size) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getFileSize", [&] { return m_pImpl->getFileSize(path, size); });
}

uint32_t YQEUtility::deleteFileList() {
  return facadeCall(u"YqeUtilityLib::YQEUtility::deleteFileList", [&] { return m_pImpl->deleteFileList(); });
}

uint32_t YQEUtility::getInformation(const InformationRequest& request, DriveInformation& information,
                                    const std::optional<std::string>& productId) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getInformation",
                    [&] { return m_pImpl->getInformation(request, information, productId); });
}

uint32_t YQEUtility::doCMWriteProtect(bool protect, bool keepLoaded) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doCMWriteProtect",
                    [&] { return m_pImpl->doCMWriteProtect(protect, keepLoaded); });
}

uint32_t YQEUtility::doAllDelete(bool backTrack, uint8_t backTrackOption, FormatCallback* callback) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doAllDelete",
                    [&] { return m_pImpl->doAllDelete(backTrack, backTrackOption, callback); });
}

uint32_t YQEUtility::doFinalize() {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doFinalize", [&] { return m_pImpl->doFinalize(); });
}

uint32_t YQEUtility::doRollback(RollbackCallback* callback) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doRollback", [&] { return m_pImpl->doRollback(callback); });
}

uint32_t YQEUtility::isDriveLogVersion(bool& supported, bool allowFibreChannel) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::isDriveLogVersion",
                    [&] { return m_pImpl->isDriveLogVersion(supported, allowFibreChannel); });
}

uint32_t YQEUtility::makeDriveLogFileName(const std::u16string& folder, uint32_t unused, std::u16string& filePath) {
  std::string serial;
  return makeDriveLogFileName(folder, unused, filePath, serial);
}

uint32_t YQEUtility::makeDriveLogFileName(const std::u16string& folder, uint32_t, std::u16string& filePath,
                                          std::string& serialNumber) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::makeDriveLogFileName",
                    [&] { return m_pImpl->makeDriveLogFileName(folder, filePath, serialNumber); });
}

uint32_t YQEUtility::outputDriveLog(const std::u16string& filePath, bool allowFibreChannel) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::outputDriveLog",
                    [&] { return m_pImpl->outputDriveLog(filePath, allowFibreChannel); });
}

uint32_t YQEUtility::doClearAlarm() {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doClearAlarm", [&] { return m_pImpl->doClearAlarm(); });
}

uint32_t YQEUtility::doUpdateFirmware(const uint8_t* image, uint32_t size, bool* restarted) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doUpdateFirmware",
                    [&] { return m_pImpl->doUpdateFirmware(image, size, restarted); });
}

void YQEUtility::diskpartLogOutput(bool divar) { YqeUtilityLib::diskpartLogOutput(divar); }

bool YQEUtility::outputSystemEventLog(const std::u16string& filePath) {
  return logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemEventLog",
                       [&] { return YQEUtilityImpl::outputSystemEventLog(filePath); });
}

bool YQEUtility::outputSystemInformationLog(const std::u16string& filePath) {
  return outputSystemInformationLogImpl(filePath, false);
}

uint32_t YQEUtility::outputSystemSettingLog(const std::u16string& filenameUpdate, const std::u16string& filenamePower,
                                            const std::u16string& filenameUSB, const std::u16string& filenameAutoPlay) {
  return logExportCall(u"YqeUtilityLib::YQEUtility::outputSystemSettingLog", [&] {
    return YQEUtilityImpl::outputSystemSettingLog(filenameUpdate, filenamePower, filenameUSB, filenameAutoPlay);
  });
}

uint32_t YQEUtility::getLogDateList(const std::vector<std::u16string>& levels, const std::vector<LogTypeInfo>& types,
                                    std::set<boost::gregorian::date>& dates) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getLogDateList",
                    [&] { return YqeUtilityLib::getLogDateList(levels, types, dates); });
}

uint32_t YQEUtility::getLogMessage(const boost::gregorian::date& date, const std::u16string& levels,
                                   LogHandler* handler) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getLogMessage",
                    [&] { return YqeUtilityLib::getLogMessage(date, levels, handler); });
}

uint32_t YQEUtility::driveLogDelete(const std::u16string& folder) { return YqeUtilityLib::driveLogDelete(folder); }

uint32_t YQEUtility::doSalvage(SalvageCallback* callback) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::doSalvage", [&] { return m_pImpl->doSalvage(callback); });
}

uint32_t YQEUtility::getSalvageRequiredFile(std::vector<RequiredFileInformation>& files) {
  return facadeCall(u"YqeUtilityLib::YQEUtility::getSalvageRequiredFile",
                    [&] { return m_pImpl->getSalvageRequiredFile(files); });
}

}  // namespace YqeUtilityLib
