// The drive check of the refresh thread: a fresh record of a drive enters the drive table when the drive
// is a supported cartridge drive; a drive seen anew (or back from its restart) gets its connection line,
// its alarms are written to the operation log when they change, and a firmware update waiting for the
// drive is released.
#include <algorithm>

#include "DriveManager.h"
#include "DriveModels.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveManagerCheck.cpp";

constexpr DriveAlarm kShortTransferAlarm{0x91, 0x558, 0};

// "Serial No.: %07d" of the serial number's leading decimal digits, for any number of digits.
std::u16string serialNumberText(const std::string& serial) {
  const auto digitsEnd = std::find_if(serial.begin(), serial.end(), [](char c) { return c < '0' || c > '9'; });
  std::u16string digits(std::find_if(serial.begin(), digitsEnd, [](char c) { return c != '0'; }), digitsEnd);
  if (digits.size() < 7) digits.insert(0, 7 - digits.size(), u'0');
  return u"Serial No.: " + digits;
}

bool isZero(const std::optional<DriveAlarm>& alarm) { return !alarm || (alarm->category == 0 && alarm->code == 0); }
}  // namespace

bool DriveManager::isYQEDrive(const DriveInformation& info) {
  if (!info.modelName) {
    UTILITY_DEBUG(u"DriveManager::isYQEDrive", u"isYQEDrive result Empty [modelName]");
    return false;
  }
  if (!info.serialNumber) {
    UTILITY_DEBUG(u"DriveManager::isYQEDrive", u"isYQEDrive result Empty [serialNumber]");
    return false;
  }
  if (!YqeUtilityLib::isSupportedDriveModel(*info.modelName)) {
    UTILITY_DEBUG(u"DriveManager::isYQEDrive", u"isYQEDrive modelName CheckError [modelName=%hs]", *info.modelName);
    return false;
  }
  return true;
}

void DriveManager::notifyUpdate(WCHAR letter, const DriveInformation& info, bool notify) {
  CSingleLock lock(&m_lock, TRUE);
  if (!isYQEDrive(info)) {
    UTILITY_DEBUG(u"DriveManager::notifyUpdate", u"not YQE Drive");
    return;
  }
  DriveInfo fresh;
  fresh.driveLetter = letter;
  fresh.information = info;
  waitRebootFire(fresh.getSerialNumber());

  const auto stored = m_driveInfos.find(letter);
  const bool isNew = stored == m_driveInfos.end();
  const bool returning = !isNew && stored->second.waitRestart;
  if (returning) stored->second.waitRestart = false;
  const bool force = isNew || returning;
  if (force) {
    UTILITY_OPERATION(u"%ls Connecting the drive finished. %ls %ls %ls", formatDriveName(letter),
                      u"Model name: " + jov::Format(u"%hs", fresh.getModelName()), serialNumberText(fresh.getSerialNumber()),
                      u"Firmware version: " + jov::Format(u"%hs", fresh.getFirmwareVersion()));
  }
  if (!isNew) fresh.stickyAlarm = stored->second.stickyAlarm;
  const std::string model = fresh.getModelName();
  if (isNew && (model == "VMT-K310F" || model == "VLT-K410F")) {
    bool transferOk = true;
    if (YqeUtilityLib::YQEUtility::checkMaximumTransferLength(formatDriveName(letter), transferOk) == 0 && !transferOk) {
      fresh.stickyAlarm = kShortTransferAlarm;
    }
  }
  const std::optional<DriveAlarm> alarm =
      fresh.stickyAlarm && isZero(info.alarmCode) ? fresh.stickyAlarm : info.alarmCode;
  (isNew ? fresh : stored->second).logAlarmChange(alarm, force);

  if (checkProcessing(letter, force ? RequestRefreshOverride : RequestRefresh)) return;
  if (isNew) {
    m_driveInfos.emplace(letter, fresh);
  } else {
    fresh.lastLoggedAlarm = stored->second.lastLoggedAlarm;
    stored->second = fresh;
  }
  if (const std::shared_ptr<driveOperator> op = m_driveOperators.find(letter)) op->setDriveInfo(fresh);
  if (notify) notifyListener();
}

void DriveManager::updateMediaInfo(WCHAR letter, const DriveInformation& info) {
  CSingleLock lock(&m_lock, TRUE);
  if (checkProcessing(letter, RequestRefresh)) return;
  const auto stored = m_driveInfos.find(letter);
  if (stored == m_driveInfos.end() || !stored->second.isSameDrive(info)) return;
  DriveInformation& kept = stored->second.information;
  kept.mediaStatus = info.mediaStatus;
  kept.totalCapacity = info.totalCapacity;
  kept.freeSpace = info.freeSpace;
  kept.fileCount = info.fileCount;
  kept.directoryCount = info.directoryCount;
  kept.writeResource = info.writeResource;
  kept.formatCount = info.formatCount;
  kept.tagSerialNumber = info.tagSerialNumber;
  kept.rewriteCount = info.rewriteCount;
  kept.mediaSerialNumber = info.mediaSerialNumber;
  kept.volumeLabel = info.volumeLabel;
  kept.mediumManufacturer = info.mediumManufacturer;
  kept.mediumModel = info.mediumModel;
  kept.alarmCode = info.alarmCode;
  notifyListener();
}

void DriveManager::waitRebootFire(const std::string& serialNumber) {
  CSingleLock lock(&m_lock, TRUE);
  for (auto it = m_rebootWaiters.begin(); it != m_rebootWaiters.end(); ++it) {
    const std::string& key = it->first;
    UTILITY_DEBUG(u"DriveManager::waitRebootFire", u"%hs %hs", serialNumber, key);
    bool match = key == serialNumber;
    if (!match) {
      UTILITY_DEBUG(u"DriveManager::waitRebootFire", u"%u %u", unsigned(key.size()), unsigned(serialNumber.size()));
      // A stored number matches the end of a longer one; an empty one matches no other.
      if (!key.empty() && key.size() < serialNumber.size()) {
        const std::string tail = serialNumber.substr(serialNumber.size() - key.size());
        UTILITY_DEBUG(u"DriveManager::waitRebootFire", u"%hs", tail);
        match = tail == key;
      }
    }
    if (match) {
      it->second->rebootEvent.SetEvent();
      m_rebootWaiters.erase(it);
      return;
    }
  }
}
