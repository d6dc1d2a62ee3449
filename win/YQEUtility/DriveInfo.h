// One drive of the Utility's drive table: the library's record of the drive and its medium, and what the
// Utility keeps beside it (the restart wait, the alarm last written to the operation log, the alarm the
// Utility itself gave the drive).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "YQEUtilityLib.h"
#include "base/types.h"

using DriveAlarm = YqeUtilityLib::YQEUtility::DriveAlarmCode;
using DriveInformation = YqeUtilityLib::YQEUtility::DriveInformation;

class DriveInfo {
 public:
  WCHAR driveLetter = 0;
  // The drive went while an operation or a firmware update was pending on it and is expected back.
  bool waitRestart = false;
  // Survives every refresh; cleared when the drive starts to wait for its restart.
  std::optional<DriveAlarm> lastLoggedAlarm;
  // Survives refreshes.
  std::optional<DriveAlarm> stickyAlarm;
  DriveInformation information;

  // The part of `information`, empty when it is absent.
  std::string getModelName() const;
  std::string getSerialNumber() const;
  std::string getFirmwareVersion() const;
  std::string getMediumSerialNumber() const;
  // A cartridge is in the drive: its mount information is present.
  bool hasMediumInformation() const { return information.mediaStatus.has_value(); }
  // What the medium allows, from its mount information (all false without one).
  struct MediumOperations {
    bool canFormat = false;
    bool canFinalize = false;
    bool canRollback = false;            // a medium type the rollback engine takes
    bool canChangeWriteProtect = false;  // the cartridge-memory write protection can be changed
    bool writeProtectOff = false;        // ... and is off, so a change would turn it on
    bool canRecoverFiles = false;        // the volume is mounted normally
    bool canDuplicate = false;           // the same
    bool canCheckMedium = false;
  };
  MediumOperations getMediumOperations() const;
  // Both model names and both serial numbers present and equal.
  bool isSameDrive(const DriveInformation& other) const;
  // By the mounted medium's type; 0 without mount information or for an unknown type.
  unsigned getMediaTypeGroup() const;
  unsigned getMediaCapacityGroup() const;
  // Writes a changed alarm to the operation log (force: any non-zero alarm, as for a drive seen anew)
  // and remembers it; an absent alarm changes nothing.
  void logAlarmChange(const std::optional<DriveAlarm>& alarm, bool force);
};

// The drive table, in ascending letter order.
using DriveInfoMap = std::map<WCHAR, DriveInfo>;

// "E:" for the letter E.
std::u16string formatDriveName(WCHAR letter);
// "%02X-%03X" of the alarm's category and code ("91-558").
std::u16string formatAlarmCode(const DriveAlarm& alarm);
