// The drive and media information behind the Utility's panes: one pass over the drive that fills every
// part of the record it can read. A failed read leaves its part empty and is logged; the operation
// itself succeeds.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "DriveCtrl.h"
#include "DriveModels.h"
#include "MediaNames.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::getInformation";

using Info = YQEUtility::DriveInformation;

uint32_t hoursMeterClass(const std::string& productId) {
  if (productId == "VMT-K11U") return 0;
  if (isK12SeriesModel(productId)) return 1;
  if (productId == "VMT-K310U" || productId == "VMT-K310F" || productId == "VLT-K410F") return 5;
  return 2;
}

YQEUtility::MediaStatus mediaStatusOf(const RWKFS_MOUNT_INFORMATION& m) {
  YQEUtility::MediaStatus s;
  s.MountStatus = m.MountStatus;
  s.WriteProtectReasonFlags = m.WriteProtectReasonFlags;
  s.AccessMode = m.AccessMode;
  s.MediumType = m.MediumType;
  s.VolumeStatus = m.VolumeStatus;
  s.volumeTypeNibble = m.VolumeType >> 4;
  s.allDeleteAllowed = DriveCtrl::isAllDeleteAllowed(m);
  s.finalizeAllowed = DriveCtrl::isFinalizeAllowed(m);
  s.supportedMediumType = DriveCtrl::isSupportedMediumType(m);
  s.accessModeNormal = DriveCtrl::isAccessModeNormal(m);
  s.restoreCapacityRequired = DriveCtrl::isRestoreCapacityRequired(m);
  s.mediaCheckAllowed = DriveCtrl::isMediaCheckAllowed(m);
  s.secondMediaCheckAllowed = s.mediaCheckAllowed;
  s.mountStatusSuccess = DriveCtrl::isMountStatusSuccess(m);
  return s;
}

void readWriteResource(DriveCtrl& drive, Info& info) {
  RWKFS_TRACK_INFORMATION track{};
  if (drive.getVolumeTrackInformation(&track) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"getVolumeTrackInformation error");
    return;
  }
  UTIL_LOG(kLogDebug, kFunction,
           u"RWKFSCTL_GET_VOLUME_TRACK_INFORMATION MaxCreatableTrackCount=%u TrackId=%u NextWritableBlockOffset=%u "
           u"NumberOfBlocks=%u",
           track.MaxCreatableTrackCount, track.TrackId, track.NextWritableBlockOffset, track.NumberOfBlocks);
  if (static_cast<uint64_t>(track.TrackId) + 1 < track.MaxCreatableTrackCount) {
    info.writeResource = 2;
    return;
  }
  std::array<uint32_t, 4> resource{};
  if (drive.getVolumeTrackWriteResourceInformation(&resource) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"getVolumeTrackWriteResourceInformation error");
    return;
  }
  UTIL_LOG(kLogDebug, kFunction,
           u"RWKFSCTL_GET_VOLUME_TRACK_WRITE_RESOURCE_INFORMATION TrackId=%u OpcResourceCount=%u "
           u"RemainingPowReallocationMapEntries=%u NumberOfRemainingPowUpdates=%u",
           resource[0], resource[1], resource[2], resource[3]);
  info.writeResource = DriveCtrl::isWriteResourceEmpty(resource) ? 0 : DriveCtrl::isWriteResourceFew(resource) ? 1 : 2;
}

// The first byte of a cartridge-memory attribute, or nothing (an empty value logs `emptyText`).
std::optional<uint8_t> attributeByte(DriveCtrl& drive, uint16_t id, const char16_t* emptyText) {
  uint8_t format = 0;
  std::vector<uint8_t> value;
  if (drive.readCMAttribute(id, &format, &value) != 0) return std::nullopt;
  if (value.empty()) {
    UTIL_LOG(kLogInfo, kFunction, emptyText);
    return std::nullopt;
  }
  return value[0];
}

// The medium's names from the cartridge memory and the tables.
struct MediumNames {
  std::string manufacturer;  // as recorded
  bool modelFromTable = false;
  bool nameFromTable = false;
  uint8_t policy = 0;
  uint8_t discs = 0;
};

void readCartridgeNames(DriveCtrl& drive, const std::string& productId, Info& info, MediumNames& names) {
  info.mediumManufacturer = "UNKNOWN MEDIA";
  info.mediumModel = "UNKNOWN MEDIA";
  uint8_t format = 0;
  std::vector<uint8_t> value;
  if (drive.readCMAttribute(0x0400, &format, &value) == 0) {
    names.manufacturer.assign(value.begin(), value.end());
    info.mediumManufacturer = trimChar(names.manufacturer);
  }
  if (productId == "VMT-K11U" || isK12SeriesModel(productId)) {
    names.modelFromTable = names.nameFromTable = true;
  } else {
    names.modelFromTable = true;
    if (drive.readCMAttribute(0x1104, &format, &value) == 0) {
      const std::string model =
          trimChar(std::string(value.begin(), std::find(value.begin(), value.end(), uint8_t{0})));
      if (!model.empty()) {
        info.mediumModel = model;
        names.modelFromTable = false;
      } else {
        std::string dump;
        char hex[3];
        for (uint8_t b : value) {
          std::snprintf(hex, sizeof hex, "%02X", b);
          dump += hex;
        }
        UTIL_LOG(kLogInfo, kFunction, u"CMAttribute(0x1104) return space [%hs]", dump);
      }
    }
    const auto generation = attributeByte(drive, 0x1105, u"CMAttribute(0x1105) size==0");
    const auto type = attributeByte(drive, 0x0408, u"CMAttribute(0x0408) size==0");
    std::optional<uint64_t> capacity;
    if (drive.readCMAttribute(0x1103, &format, &value) == 0) {
      if (value.size() < 8) {
        UTIL_LOG(kLogInfo, kFunction, u"CMAttribute(0x1103) size==%llu < 8", static_cast<unsigned long long>(value.size()));
      } else {
        uint64_t bytes = 0;
        for (int i = 0; i < 8; ++i) bytes = bytes << 8 | value[i];
        capacity = bytes;
      }
    }
    if (generation && type && capacity) {
      char text[kCartridgeNameSize + kCartridgeProductSize] = {};
      makeCartridgeName(text, *generation, *type, *capacity);
      info.cartridgeName = std::string(text);
      info.cartridgeProductName = std::string(text + kCartridgeNameSize);
    } else {
      names.nameFromTable = true;
    }
  }
  if (!names.modelFromTable && !names.nameFromTable) return;
  names.policy = attributeByte(drive, 0x1101, u"CMAttribute(0x1101) size==0").value_or(0);
  names.discs = attributeByte(drive, 0x1102, u"CMAttribute(0x1102) size==0").value_or(0);
}

void readMediumDetails(DriveCtrl& drive, const std::string& productId, Info& info, MediumNames& names) {
  uint64_t capacity = 0;
  uint64_t freeBytes = 0;
  if (drive.getDiskFreeSpace(&capacity, &freeBytes)) {
    info.totalCapacity = capacity;
    info.freeSpace = freeBytes;
  } else {
    UTIL_LOG(kLogDebug, kFunction, u"getDiskFreeSpace error");
  }
  uint32_t files = 0;
  uint32_t directories = 0;
  if (drive.getFileCount(&files, &directories) == 0) {
    info.fileCount = files;
    info.directoryCount = directories;
  } else {
    UTIL_LOG(kLogDebug, kFunction, u"getFileCount error");
  }
  readWriteResource(drive, info);
  std::array<uint8_t, 44> identity{};
  if (drive.getVolumeIdentityInformation(&identity) == 0) {
    info.mediaSerialNumber = trimChar(std::string(identity.begin(), identity.begin() + 32));
    info.tagSerialNumber = identity[32] | identity[33] << 8 | identity[34] << 16 | static_cast<uint32_t>(identity[35]) << 24;
  } else {
    UTIL_LOG(kLogDebug, kFunction, u"getVolumeIdentityInformation error");
  }
  std::u16string label;
  if (!drive.getVolumeLabel(&label)) {
    UTIL_LOG(kLogDebug, kFunction, u"getVolumeLabel error");
  } else if (!label.empty()) {
    info.volumeLabel = label;
  }
  std::array<uint16_t, 12> counts{};
  if (drive.getMediumRewriteCountInformation(&counts) == 0) {
    info.rewriteCount = *std::max_element(counts.begin(), counts.end());
  } else {
    UTIL_LOG(kLogDebug, kFunction, u"getMediumRewriteCountInformation error");
  }
  readCartridgeNames(drive, productId, info, names);
}

}  // namespace

uint32_t YQEUtilityImpl::getInformation(const YQEUtility::InformationRequest& request, Info& info,
                                        const std::optional<std::string>& productIdIn) {
  std::string productId = productIdIn.value_or(std::string());
  info = Info{};
  if (!request.identity && !request.hoursMeter && !request.alarm && !request.mediaStatus && !request.mediaDetails)
    return 0;
  DriveCtrl drive(m_drivePath, false);
  if (drive.open() != 0) UTIL_LOG(kLogDebug, kFunction, u"open error");
  const bool open = drive.isOpen();

  if (open && (request.identity || (request.mediaDetails && productId.empty()))) {
    std::string model, serial, firmware;
    if (drive.getProperty(&model, &serial, &firmware) == 0) {
      if (!model.empty()) info.modelName = model;
      if (!serial.empty()) info.serialNumber = serial;
      if (!firmware.empty()) info.firmwareVersion = firmware;
    } else {
      UTIL_LOG(kLogDebug, kFunction, u"getProperty error");
    }
    if (info.modelName) productId = *info.modelName;
  }
  if (open && request.hoursMeter) {
    HoursMeterRecord record;
    if (drive.getHoursMeter(&record, hoursMeterClass(productId)) == 0) {
      info.hoursMeter = record.words;
    } else {
      UTIL_LOG(kLogDebug, kFunction, u"getHoursMeter error");
    }
  }
  bool noAlarm = false;
  if (open && request.alarm) {
    AlarmCode alarm;
    if (drive.getAlarmCode(&alarm) == 0) {
      info.alarmCode = YQEUtility::DriveAlarmCode{alarm.category, alarm.code, alarm.errorLevel};
      noAlarm = alarm.category == 0 && alarm.code == 0;
    } else {
      UTIL_LOG(kLogDebug, kFunction, u"getAlarmCode error");
    }
  }

  uint8_t mediumType = 0;
  MediumNames names;
  bool present = false;
  if (!open || drive.checkMediaExist(&present) != 0 || !present) {
    UTIL_LOG(kLogDebug, kFunction, u"media not exist");
  } else {
    RWKFS_MOUNT_INFORMATION mount{};
    const bool mountAsked = request.mediaStatus || noAlarm || request.mediaDetails;
    if (mountAsked && drive.getMountInformation(&mount) != 0) {
      UTIL_LOG(kLogDebug, kFunction, u"getMountInformation error");
    } else if (mountAsked) {
      if (noAlarm) deriveAlarmCode(info.alarmCode, mount.MountStatus);
      if (request.mediaDetails) mediumType = mount.MediumType;
      if (request.mediaStatus) {
        YQEUtility::MediaStatus status = mediaStatusOf(mount);
        uint8_t setting = 0;
        if (drive.getWriteProtect(&setting) == 0) {
          std::tie(status.cmWriteProtectValid, status.cmWriteProtectState) =
              DriveCtrl::getCMWriteProtectState(mount, setting, status.cmWriteProtectState);
        } else {
          UTIL_LOG(kLogDebug, kFunction, u"getWriteProtect error");
        }
        info.mediaStatus = status;
      }
    }
    if (request.mediaDetails) readMediumDetails(drive, productId, info, names);
  }

  if (request.mediaDetails) {
    if (names.modelFromTable) {
      if (auto model = tableMediumModel(names.manufacturer, names.policy, names.discs, mediumType))
        info.mediumModel = *model;
    }
    if (names.nameFromTable) {
      std::tie(info.cartridgeName, info.cartridgeProductName) =
          tableCartridgeName(names.policy, names.discs, mediumType);
    }
    UTIL_LOG(kLogInfo, kFunction, u"vendor=[%hs] policy=%d ndiscs=%d mph_type=0x%02X", names.manufacturer,
             int{names.policy}, int{names.discs}, unsigned{mediumType});
  }
  if (open && drive.close() != 0) UTIL_LOG(kLogDebug, kFunction, u"close error");
  return 0;
}

}  // namespace YqeUtilityLib
