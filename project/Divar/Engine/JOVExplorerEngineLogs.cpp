// The drive logs and the system reports the log export collects.
#include <QString>

#include "DivarLog.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVHostPath.h"
#include "LogExporter.h"
#include "YQEUtilityLib.h"

namespace {

constexpr const char16_t* kSource = u"JOVExplorerEngineImpl";

// The folder text ready for a file name behind it (the library appends drive-log names directly): a
// backslash behind a drive-letter folder, a slash behind a Linux one.
std::u16string withSeparator(const std::u16string& folder) {
  if (!folder.empty() && (folder.back() == u'/' || folder.back() == u'\\')) return folder;
  return folder + (folder.size() >= 2 && folder[1] == u':' ? u'\\' : u'/');
}

// The library's form of a path: the drive-letter form with backslashes (a Linux path given by the
// exporter becomes the drive path that holds it).
std::u16string libraryPath(const std::u16string& path) {
  return JOVUtil::fromHostPath(QString::fromStdU16String(path)).replace(u'/', u'\\').toStdU16String();
}

void sendMessage(LogExporter* exporter, const QString& text) {
  if (exporter) emit exporter->addMessage(text);
}

}  // namespace

std::vector<std::u16string> JOVExplorerEngineImpl::driveRootsFreeOfUtility() {
  std::vector<std::u16string> roots;
  for (const auto& drive : getDriveList()) {
    if (!drive->isLockedByUtility()) roots.push_back(drive->getDrivePath());
  }
  return roots;
}

std::vector<std::u16string> JOVExplorerEngineImpl::driveLog(const std::u16string& folder, LogExporter* exporter) {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::driveLog";
  const std::u16string place = withSeparator(folder);
  YqeUtilityLib::YQEUtility::driveLogDelete(place);
  std::vector<std::u16string> written;
  for (const std::u16string& root : driveRootsFreeOfUtility()) {
    YqeUtilityLib::YQEUtility utility(root, nullptr);
    std::u16string filePath;
    std::string serial;
    uint32_t result = utility.makeDriveLogFileName(place, 0, filePath, serial);
    if (result != 0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"drive(%s) makeDriveLogFileName error result=0x%X", root.c_str(),
                result);
      continue;
    }
    sendMessage(exporter, QStringLiteral("\n\n    Drive log (%1)").arg(QString::fromStdString(serial)));
    result = utility.outputDriveLog(filePath, false);
    if (result != 0) {
      DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"drive(%s) outputDriveLog error result=0x%X", root.c_str(),
                result);
    } else {
      written.push_back(filePath);
    }
    sendMessage(exporter, QStringLiteral("\n\n"));
  }
  return written;
}

bool JOVExplorerEngineImpl::isDriveLogVersion() {
  for (const std::u16string& root : driveRootsFreeOfUtility()) {
    YqeUtilityLib::YQEUtility utility(root, nullptr);
    bool supported = false;
    if (utility.isDriveLogVersion(supported, false) == 0 && supported) return true;
  }
  return false;
}

std::vector<std::u16string> JOVExplorerEngineImpl::systemEventLog(const std::u16string& folder) {
  const std::u16string filePath = withSeparator(folder) + u"WindowsEvents.evtx";
  if (YqeUtilityLib::YQEUtility::outputSystemEventLog(libraryPath(filePath))) return {filePath};
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerEngineImpl::systemEventLog", u"outputSystemEventLog error");
  return {};
}

std::vector<std::u16string> JOVExplorerEngineImpl::systemInformationLog(const std::u16string& folder) {
  const std::u16string filePath = withSeparator(folder) + u"SystemInfo.nfo";
  if (YqeUtilityLib::YQEUtility::outputSystemInformationLog(libraryPath(filePath))) return {filePath};
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerEngineImpl::systemInformationLog",
            u"outputSystemInformationLog error");
  return {};
}

std::vector<std::u16string> JOVExplorerEngineImpl::systemSettingLog(const std::u16string& folder) {
  static constexpr const char16_t* kNames[] = {u"WindowsUpdate.reg", u"Power.reg", u"UsbSelectiveSuspend.txt",
                                               u"AutoPlay.reg"};
  const std::u16string place = withSeparator(folder);
  std::u16string paths[4];
  for (int i = 0; i < 4; ++i) paths[i] = place + kNames[i];
  const uint32_t done = YqeUtilityLib::YQEUtility::outputSystemSettingLog(libraryPath(paths[0]), libraryPath(paths[1]),
                                                                          libraryPath(paths[2]), libraryPath(paths[3]));
  std::vector<std::u16string> written;
  for (int i = 0; i < 4; ++i) {
    if (done & (1u << i)) {
      written.push_back(paths[i]);
    } else {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVExplorerEngineImpl::systemSettingLog",
                u"outputSystemSettingLog error:%s", kNames[i]);
    }
  }
  return written;
}
