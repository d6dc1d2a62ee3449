// The drive alarm, the drive's verify-after-write and the medium identifier of a mounted volume (see
// drive_io.h).
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/diagnostic_logs.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "fs_cache/fs_cache.h"
#include "structures/name_check.h"
#include "support/error_log.h"
#include "tracks/drive_io.h"

namespace {

constexpr ULONG kAlarmTimeout = 360;
constexpr USHORT kMediumIdAttribute = 0x0401;
constexpr ULONG kMediumIdOffset = 9;  // after the parameter data length and the attribute header
constexpr ULONG kMediumIdBytes = 32;
constexpr ULONG kAliasCheckMask = 0xBD;

void DetectedLine(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG AlarmCode, PCWSTR Text) {
  RwkfsrOutputDriverDetectedErrorLog(IrpContext, Vcb, RWKFS_DRIVER_LOG_DETECTED, AlarmCode, Text, nullptr, nullptr);
}

// The drive types that take the alarm command, with their first supporting firmware revision.
bool AlarmSupported(ULONG driveType, ULONG revision) {
  switch (driveType) {
    case 7:
    case 8: return revision >= 1652;
    case 9:
    case 10: return revision >= 795;
    case 11:
    case 12:
    case 13: return revision >= 106;
    default: return false;
  }
}

// The medium identifier of attribute 0401h is valid when it has a character other than NUL and blank
// and passes the name check of a volume label (it names the medium's management-cache file).
bool MediumIdValid(PVCB Vcb, const UCHAR* value) {
  WCHAR wide[kMediumIdBytes + 1] = {};
  ULONG length = 0;
  for (ULONG i = 0; i < kMediumIdBytes; ++i) {
    wide[i] = value[i];
    if (value[i] != 0 && value[i] != ' ') length = i + 1;
  }
  const bool valid = length > 0 && alstCheckAliasNameW(wide, length * sizeof(WCHAR), kAliasCheckMask, TRUE, FALSE);
  if (!valid) {
    YmfsLog(1, 'I', Vcb, u"Read attribute(0401h) Value is Wrong...Len[0x%x] Valid[0x%x]", length, length > 0 ? 1 : 0);
  }
  return valid;
}

// The caller's local time packed as a 32-bit date-time (year since 1980 in the top seven bits).
ULONG PackedDateTime(USHORT Year, USHORT Month, USHORT Day, USHORT Hour, USHORT Minute, USHORT Second) {
  return (static_cast<ULONG>((Year - 1980) & 0x7F) << 25) | (static_cast<ULONG>(Month & 0xF) << 21) |
         (static_cast<ULONG>(Day & 0x1F) << 16) | (static_cast<ULONG>(Hour & 0x1F) << 11) |
         (static_cast<ULONG>(Minute & 0x3F) << 5) | static_cast<ULONG>((Second / 2) & 0x1F);
}

}  // namespace

ULONG YmfsFirmwareRevisionNumber(const UCHAR (&Revision)[4]) {
  ULONG i = 0;
  while (i < 4 && Revision[i] == ' ') ++i;
  ULONG number = 0;
  for (; i < 4; ++i) {
    if (Revision[i] >= '0' && Revision[i] <= '9') number = number * 10 + (Revision[i] - '0');
  }
  return number;
}

NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG AlarmCode) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"Vcb is NULL.");
    return STATUS_INVALID_PARAMETER;
  }
  const UCHAR code = static_cast<UCHAR>(AlarmCode);
  if (Vcb->AlarmSet) {
    DetectedLine(IrpContext, Vcb, code, u"Already Set Alarm");
    return STATUS_SUCCESS;
  }
  if (!AlarmSupported(Vcb->DriveType, YmfsFirmwareRevisionNumber(Vcb->ProductRevision))) {
    DetectedLine(IrpContext, Vcb, code, u"Unsupported Drive");
    return STATUS_SUCCESS;
  }
  UCHAR enabled = 0;
  NTSTATUS status = RwkfsrParseRegistrySettingsForSensitiveAlarmMode(IrpContext, Vcb, &enabled);
  // No value is the setting off, as 0 is: nothing failed.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
  if (!NT_SUCCESS(status) || !enabled) {
    DetectedLine(IrpContext, Vcb, code, u"Disabled By Setting");
    return status;
  }
  DetectedLine(IrpContext, Vcb, code, u"Set Alarm To Drive");
  UCHAR cdb[12] = {static_cast<UCHAR>(Vcb->DriveType >= 11 ? 0xDC : 0xE6), 0x01, 0x01, code};
  std::memcpy(cdb + 4, Vcb->DriveSerialNumber + 8, 8);
  status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED,
                              nullptr, 0, kAlarmTimeout, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error. Value is %08X", status);
    return status;
  }
  Vcb->AlarmSet = TRUE;
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrSetAutomaticallyVerify(PIRP_CONTEXT IrpContext, PVCB Vcb, PCCB Ccb, UCHAR NewValue, UCHAR Restore) {
  if (!Restore && NewValue == Vcb->VerifyOnWrite) return STATUS_SUCCESS;
  const UCHAR oldValue = Vcb->VerifyOnWrite;
  const UCHAR oldSaved = Vcb->SavedVerifyOnWrite;
  UCHAR value = NewValue;
  if (Restore) {
    value = Vcb->SavedVerifyOnWrite;
  } else {
    Vcb->SavedVerifyOnWrite = Vcb->VerifyOnWrite;
  }
  Vcb->VerifyOnWrite = value;
  IO_STATUS_BLOCK ioStatus{};
  const NTSTATUS status = RwkfsrNonReplaceAreaSet(IrpContext, Vcb, Vcb->TargetDeviceObject, SLOT_NO_CHANGE, &ioStatus);
  if (!NT_SUCCESS(status)) {
    // The drive did not take the value: the writers must go on knowing what the drive really does.
    Vcb->VerifyOnWrite = oldValue;
    Vcb->SavedVerifyOnWrite = oldSaved;
    YmfsLog(1, 'E', Vcb, u"RwkfsrNonReplaceAreaSet Status=0x%08X", status);
    return status;
  }
  if (Ccb) {
    if (Restore) {
      Ccb->CcbFlags &= ~CCB_FLAG_WRITE_VERIFY_MODE_SET;
    } else {
      Ccb->CcbFlags |= CCB_FLAG_WRITE_VERIFY_MODE_SET;
    }
  }
  return STATUS_SUCCESS;
}

BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT Year, USHORT Month, USHORT Day, USHORT Hour,
                                 USHORT Minute, USHORT Second, PVOID) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrSetMediumSerialNum Vcb=NULL");
    return FALSE;
  }
  RtlZeroMemory(Vcb->MediumSerialNumber, sizeof(Vcb->MediumSerialNumber));
  BOOLEAN result = FALSE;
  UCHAR attribute[44] = {};
  const NTSTATUS status =
      RwkfsrPerformReadAttribute(Vcb, IrpContext, 0, kMediumIdAttribute, attribute, sizeof(attribute));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Read attribute(0401h) failed, ReadAttrStatus=0x%08X", status);
  } else if (MediumIdValid(Vcb, attribute + kMediumIdOffset)) {
    std::memcpy(Vcb->MediumSerialNumber, attribute + kMediumIdOffset, kMediumIdBytes);
    Vcb->MediumSerialIsSubstitute = FALSE;
    Vcb->MediaIDLength = kMediumIdBytes;
    result = TRUE;
  }
  if (!Vcb->IsManualChangeMode || result) return result;

  // Discs changed by hand: an identifier made from the volume set identifier or the caller's time.
  Vcb->MediumSerialIsSubstitute = TRUE;
  CHAR text[10] = {};
  if (Vcb->VolumeSetIdentifierCharsMade) {
    text[0] = '_';
    std::memcpy(text + 1, Vcb->VolumeSetIdentifierChars, 8);
  } else {
    RtlStringCbPrintfA(text, sizeof(text), "_%08lX", PackedDateTime(Year, Month, Day, Hour, Minute, Second));
  }
  std::memcpy(Vcb->MediumSerialNumber, text, sizeof(text));
  Vcb->MediaIDLength = 9;
  return TRUE;
}
