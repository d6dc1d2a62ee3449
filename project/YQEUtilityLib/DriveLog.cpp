// The drive unit's own log read out into a file, and the folder of such files; the drive's alarm
// cleared.
#include "DriveLog.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "DriveCtrl.h"
#include "DriveModels.h"
#include "FacadeCall.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"DriveLog";
constexpr uint32_t kChunkBytes = 65536;
constexpr size_t kKeptFiles = 8;

std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Opens the drive and reads its product id, serial number and firmware revision; throws.
void openWithProperty(DriveCtrl& drive, const char16_t* function, std::string* product, std::string* serial,
                      std::string* revision) {
  checkStep(drive.open(), function, u"open error");
  checkStep(drive.getProperty(product, serial, revision), function, u"getProperty error");
}

void closeLogged(DriveCtrl& drive, const char16_t* function) {
  if (drive.close() != 0) UTIL_LOG(kLogInfo, function, u"close error");
}

}  // namespace

uint32_t isOKVersion(const std::string& productId, const std::string& firmwareRevision, bool& ok,
                     bool allowFibreChannel) {
  ok = false;
  // The decimal number the revision text begins with; 0 without one.
  unsigned long revision = 0;
  for (char c : firmwareRevision) {
    if (c < '0' || c > '9') break;
    revision = revision * 10 + static_cast<unsigned long>(c - '0');
    if (revision > 1000000) break;
  }
  if (productId == "VMT-K11U") {
    ok = revision >= 1198;
  } else if (productId == "VMT-K12U") {
    ok = revision >= 1408;
  } else if (productId == "VMT-K210U" || productId == "VMT-K310U") {
    ok = true;
  } else if (allowFibreChannel) {
    ok = isFibreChannelModel(productId);
  } else {
    UTIL_LOG(kLogInfo, u"isOKVersion", u"invalid ProductID=%hs", productId);
    return UTIL_RESULT_UNSUPPORTED_DRIVE;
  }
  return 0;
}

uint32_t isDriveLogOKFC(DriveCtrl& drive, bool& ok) {
  ok = false;
  uint32_t length = 0;
  if (const uint32_t r = drive.getLunsListLength(&length); r != 0) return r;
  UTIL_LOG(kLogDebug, u"isDriveLogOKFC", u"LUNS LIST LENGTH=0x%X", length);
  ok = length == 8;
  return 0;
}

bool isDigitsOnly(const std::u16string& text) {
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

bool isDriveLogFileName(const std::u16string& name, std::u16string* timeKey) {
  const std::u16string suffix = u".log";
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  if (name.rfind(u"VMT-K", 0) != 0 && name.rfind(u"VLT-K", 0) != 0) return false;
  const size_t first = name.find(u'_');
  if (first == std::u16string::npos) return false;
  const size_t second = name.find(u'_', first + 1);
  if (second == std::u16string::npos) return false;
  const size_t date = second + 1;
  if (name.size() < date + 15 || !isDigitsOnly(name.substr(date, 8)) || name[date + 8] != u'_' ||
      !isDigitsOnly(name.substr(date + 9, 6))) {
    return false;
  }
  if (timeKey) *timeKey = name.substr(date, 8) + name.substr(date + 9, 6);
  return true;
}

void getDriveLogFileList(const std::u16string& folder, DriveLogFileList& list) {
  list.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes != INVALID_FILE_ATTRIBUTES && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    const std::u16string name(data.cFileName);
    std::u16string key;
    if (isDriveLogFileName(name, &key)) list.emplace(key, name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

uint32_t driveLogDelete(const std::u16string& folder) {
  DriveLogFileList list;
  getDriveLogFileList(folder, list);
  if (list.size() <= kKeptFiles) return 0;
  size_t excess = list.size() - kKeptFiles;
  for (auto it = list.begin(); excess > 0; ++it, --excess) DeleteFileW((u"\\\\?\\" + folder + it->second).c_str());
  return 0;
}

uint32_t YQEUtilityImpl::isDriveLogVersion(bool& supported, bool allowFibreChannel) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::isDriveLogVersion";
  supported = false;
  DriveCtrl drive(m_drivePath, false);
  std::string product, serial, revision;
  openWithProperty(drive, kFunction, &product, &serial, &revision);
  bool ok = false;
  if (isOKVersion(product, revision, ok, allowFibreChannel) == 0 && ok) {
    if (isFibreChannelModel(product)) {
      checkStep(isDriveLogOKFC(drive, supported), kFunction, u"isDriveLogOKFC error");
    } else {
      supported = true;
    }
  }
  closeLogged(drive, kFunction);
  return 0;
}

uint32_t YQEUtilityImpl::makeDriveLogFileName(const std::u16string& folder, std::u16string& filePath,
                                              std::string& serialNumber) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::makeDriveLogFileName";
  DriveCtrl drive(m_drivePath, false);
  std::string product, revision;
  openWithProperty(drive, kFunction, &product, &serialNumber, &revision);
  closeLogged(drive, kFunction);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  filePath = folder + widen(product + "_" + serialNumber + "_" + stamp + ".log");
  return 0;
}

uint32_t YQEUtilityImpl::doClearAlarm() {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doClearAlarm";
  DriveCtrl drive(m_drivePath, false);
  std::string product, serial, revision;
  openWithProperty(drive, kFunction, &product, &serial, &revision);
  const uint32_t r = drive.driveControl(serial, 2, 0);
  if (r != 0) UTIL_LOG(kLogInfo, kFunction, u"driveControl(2,0) error result=0x%08X", r);
  return r;
}

uint32_t YQEUtilityImpl::outputDriveLog(const std::u16string& filePath, bool allowFibreChannel) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::outputDriveLog";
  DriveCtrl drive(m_drivePath, false);
  std::string product, serial, revision;
  openWithProperty(drive, kFunction, &product, &serial, &revision);
  bool ok = false;
  if (isOKVersion(product, revision, ok, allowFibreChannel) != 0 || !ok) {
    UTIL_LOG(kLogInfo, kFunction, u"firmware version=%hs %hs unsuport driver log", revision, product);
    UTIL_THROW(UTIL_RESULT_DRIVE_LOG_UNSUPPORTED, kFunction);
  }
  if (isFibreChannelModel(product)) {
    UTIL_LOG(kLogInfo, kFunction, u"%hs(%hs) will be checked can get driver log", product, serial);
    checkStep(isDriveLogOKFC(drive, ok), kFunction, u"isDriveLogOKFC error");
    if (!ok) {
      UTIL_LOG(kLogInfo, kFunction, u"%hs(%hs) is not single connection unsuport driver log", product, serial);
      UTIL_THROW(UTIL_RESULT_DRIVE_LOG_NOT_SINGLE, kFunction);
    }
  }
  bool present = false;
  checkStep(drive.checkMediaExist(&present), kFunction, u"checkMediaExist error");
  if (present) {
    AlarmCode alarm{};
    checkStep(drive.getAlarmCode(&alarm), kFunction, u"getAlarmCode error");
    if (alarm.errorLevel < 5) {
      UTIL_LOG(kLogInfo, kFunction, u"media is exist");
      UTIL_THROW(UTIL_RESULT_MEDIA_LOADED, kFunction);
    }
    UTIL_LOG(kLogInfo, kFunction, u"media is exist, and alarmCode.ErrorLevel=%d", int{alarm.errorLevel});
  }

  const uint32_t result = guardedCall(
      kFunction,
      [&]() -> uint32_t {
        uint16_t chunks = 0;
        if (const uint32_t r = drive.getLogSize(&chunks); r != 0) {
          UTIL_LOG(kLogInfo, kFunction, u"getLogSize error result=0x%08X", r);
          return r;
        }
        // Appended: an existing file keeps what it holds.
        HANDLE file = CreateFileW(filePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER none{};
        if (file != INVALID_HANDLE_VALUE && !SetFilePointerEx(file, none, nullptr, FILE_END)) {
          CloseHandle(file);
          file = INVALID_HANDLE_VALUE;
        }
        if (file == INVALID_HANDLE_VALUE) {
          UTIL_LOG(kLogInfo, kFunction, u"%s open error", filePath);
          return UTIL_RESULT_DRIVE_LOG_OPEN;
        }
        uint32_t r = 0;
        std::vector<uint8_t> buffer(kChunkBytes);
        for (uint16_t n = 0; n < chunks && r == 0; ++n) {
          uint32_t delivered = kChunkBytes;
          if (const uint32_t e = drive.getLogData(buffer.data(), &delivered); e != 0) {
            UTIL_LOG(kLogInfo, kFunction, u"getLogData error result=0x%08X", e);
            r = e;
            break;
          }
          // The length comes from the drive: never more than the buffer holds.
          if (delivered > kChunkBytes) {
            UTIL_LOG(kLogInfo, kFunction, u"getLogData delivered %u bytes, cut to %u", delivered, kChunkBytes);
            delivered = kChunkBytes;
          }
          DWORD written = 0;
          if (!WriteFile(file, buffer.data(), delivered, &written, nullptr) || written != delivered) {
            UTIL_LOG(kLogInfo, kFunction, u"%s write error", filePath);
            r = UTIL_RESULT_DRIVE_LOG_WRITE;
          }
        }
        CloseHandle(file);
        return r;
      },
      [](uint32_t code) { return code; });
  if (const uint32_t r = drive.driveControl(serial, 0, 0); r != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"driveControl error result=0x%08X", r);
  }
  closeLogged(drive, kFunction);
  return result;
}

}  // namespace YqeUtilityLib
