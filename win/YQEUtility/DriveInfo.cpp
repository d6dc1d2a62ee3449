#include "DriveInfo.h"

#include <array>

#include "AlarmMessage.h"
#include "UtilityLog.h"
#include "base/format.h"

namespace {

struct MediumGroups {
  uint8_t mediumType;
  unsigned typeGroup;
  unsigned capacityGroup;
};

// The medium type of the mount information: the kind of medium (1 write-once, 2 rewritable, 3 and 4
// the multi-disc kinds) and its capacity class.
constexpr std::array<MediumGroups, 11> kMediumGroups{{
    {0x53, 2, 1},
    {0xD2, 1, 4},
    {0xE1, 1, 1},
    {0xE2, 2, 1},
    {0xE3, 1, 2},
    {0xE4, 2, 2},
    {0xE5, 3, 3},
    {0xE6, 2, 3},
    {0xE7, 1, 4},
    {0xF1, 3, 3},
    {0xF2, 4, 3},
}};

const MediumGroups* groupsOf(const DriveInformation& information) {
  if (!information.mediaStatus) return nullptr;
  for (const MediumGroups& groups : kMediumGroups) {
    if (groups.mediumType == information.mediaStatus->MediumType) return &groups;
  }
  return nullptr;
}

constexpr LANGID kEnglish = 1033;

}  // namespace

std::u16string formatDriveName(WCHAR letter) { return jov::Format(u"%lc:", letter); }

std::u16string formatAlarmCode(const DriveAlarm& alarm) {
  return jov::Format(u"%02X-%03X", unsigned(alarm.category), unsigned(alarm.code));
}

std::string DriveInfo::getModelName() const { return information.modelName.value_or(std::string()); }

std::string DriveInfo::getSerialNumber() const { return information.serialNumber.value_or(std::string()); }

std::string DriveInfo::getFirmwareVersion() const { return information.firmwareVersion.value_or(std::string()); }

std::string DriveInfo::getMediumSerialNumber() const {
  return information.mediaSerialNumber.value_or(std::string());
}

DriveInfo::MediumOperations DriveInfo::getMediumOperations() const {
  MediumOperations ops;
  if (!information.mediaStatus) return ops;
  const auto& status = *information.mediaStatus;
  ops.canFormat = status.allDeleteAllowed;
  ops.canFinalize = status.finalizeAllowed;
  ops.canRollback = status.supportedMediumType;
  ops.canChangeWriteProtect = status.cmWriteProtectValid;
  ops.writeProtectOff = status.cmWriteProtectState != 0;
  ops.canRecoverFiles = status.mountStatusSuccess;
  ops.canDuplicate = status.mountStatusSuccess;
  ops.canCheckMedium = status.mediaCheckAllowed;
  return ops;
}

bool DriveInfo::isSameDrive(const DriveInformation& other) const {
  return information.modelName && other.modelName && *information.modelName == *other.modelName &&
         information.serialNumber && other.serialNumber && *information.serialNumber == *other.serialNumber;
}

unsigned DriveInfo::getMediaTypeGroup() const {
  const MediumGroups* groups = groupsOf(information);
  return groups ? groups->typeGroup : 0;
}

unsigned DriveInfo::getMediaCapacityGroup() const {
  const MediumGroups* groups = groupsOf(information);
  return groups ? groups->capacityGroup : 0;
}

void DriveInfo::logAlarmChange(const std::optional<DriveAlarm>& alarm, bool force) {
  if (!alarm) return;
  const bool nonZero = alarm->category != 0 || alarm->code != 0;
  const bool log = (force || !lastLoggedAlarm)
                       ? nonZero
                       : alarm->category != lastLoggedAlarm->category || alarm->code != lastLoggedAlarm->code;
  if (log) {
    const std::u16string name = formatDriveName(driveLetter);
    const std::u16string code = formatAlarmCode(*alarm);
    if (!nonZero) {
      // The alarm went away: the line ends in the code and a colon.
      UTILITY_OPERATION(u"%ls Alarm %ls:%ls", name, code, u"");
    } else {
      const CString text = getAlarmMessageID(alarm->category, alarm->code, kEnglish);
      UTILITY_OPERATION_ERROR(u"%ls Alarm %ls:%ls", name, code, text.GetString());
    }
  }
  lastLoggedAlarm = alarm;
}
