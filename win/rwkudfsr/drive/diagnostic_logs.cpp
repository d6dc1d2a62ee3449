// The drive and medium diagnostic logs: the drive's alarm code, a summary of a disc's defect list, the
// drive's log of medium errors and the driver's own report of an error it detected on a file.
//
// About ninety error paths log the alarm code, so the query goes to the drive at most once a minute
// per volume unless forced, and a code is logged only when it differs from the last one seen. The
// medium-error log is read only when the command transport has counted a new medium error (or when
// forced); it is the only routine here that changes the disc, under DriveCommandMutex together with
// its command. Nothing here changes the volume's state.
#include "drive/diagnostic_logs.h"

#include <algorithm>
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kAlarmTag = jov::PoolTag("MqEI");
constexpr ULONG kDefectListTag = jov::PoolTag("MqDF");
constexpr ULONG kAlarmBytes = 336;
constexpr ULONG kErrorLogBytes = 132;
constexpr ULONG kErrorLogEntries = 16;
constexpr ULONG kCommandTimeout = 60;
constexpr LONGLONG kAlarmInterval = 600000000;  // 60 s in 100 ns units

// The medium identifier (characters 16-47 of the volume set identifier) without trailing blanks.
void MediumId(PVCB Vcb, WCHAR (&id)[33]) {
  std::memcpy(id, Vcb->VolumeSetIdentifierWide + 16, 32 * sizeof(WCHAR));
  id[32] = 0;
  for (ULONG k = 31; k >= 1 && (id[k] == u' ' || id[k] == 0); --k) id[k] = 0;
}

TIME_FIELDS LocalTimeFields(LARGE_INTEGER systemTime) {
  LARGE_INTEGER local;
  ExSystemTimeToLocalTime(&systemTime, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  return fields;
}

// The defect-list summary line of each medium type (counters at bytes 20, 24, 28, 32 of the list).
struct DflSummary {
  UCHAR MediumType;
  PCWSTR Format;
};
constexpr DflSummary kDflSummaries[] = {
    {0xE1, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=SL-R, RAD/CRD=%d, NRD=%d"},
    {0xE2, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=SL-RE, RAD=%d, NRD=%d, SPR=%d, PBA=%d"},
    {0xE3, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=DL-R, RAD/CRD=%d, NRD=%d"},
    {0xE4, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=DL-RE, RAD=%d, NRD=%d, SPR=%d, PBA=%d"},
    {0xE6, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=TL-RE, RAD/CRD=%d, NRD=%d, SPR=%d, PBA=%d"},
    {0xE7, u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=QL-R, RAD/CRD=%d, NRD=%d"},
    {0xF1,
     u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=AD_TL-R, Side-A: Def/Rep=%d, Ext=%d / Side-B: Def/Rep=%d, Ext=%d"},
    {0xF2,
     u"DFL Summary: MediumSN=%ws, SlotNo=%d, Type=VI2_TL-R, Side-A: Def/Rep=%d, Ext=%d / Side-B: Def/Rep=%d, Ext=%d"},
};

bool AllZero(const UCHAR* p, ULONG n) {
  return std::all_of(p, p + n, [](UCHAR b) { return b == 0; });
}

}  // namespace

NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, BOOLEAN Force) {
  LARGE_INTEGER tick;
  KeQueryTickCount(&tick);
  const ULONG64 now = static_cast<ULONG64>(tick.QuadPart);
  if (!Force && now - Vcb->LastAlarmCheckTick < static_cast<ULONG64>(kAlarmInterval / KeQueryTimeIncrement())) {
    return STATUS_SUCCESS;
  }
  Vcb->LastAlarmCheckTick = now;

  KPooledBuffer answer;
  jov::TerminationHandler freeAnswer([&] { answer.Free(); });
  answer.Allocate(KPOOL_NONPAGED, kAlarmBytes, kAlarmTag);
  const UCHAR cdb[12] = {0xC3};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, answer.Buffer,
                                       kAlarmBytes, kCommandTimeout, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"YmfsPerformScsiCmd failed %08X.", status);
    return status;
  }
  const auto* a = static_cast<const UCHAR*>(answer.Buffer);
  if (std::memcmp(a, Vcb->LastAlarmCode, sizeof(Vcb->LastAlarmCode)) == 0) return status;
  std::memcpy(Vcb->LastAlarmCode, a, sizeof(Vcb->LastAlarmCode));
  if (AllZero(a, 4)) {
    YmfsLog(1, 'I', Vcb, u"Drive Alarm has been cleared.");
    return status;
  }
  // The drive's clock counts seconds from 2003-01-01 00:00:00 UTC.
  TIME_FIELDS epoch{2003, 1, 1, 0, 0, 0, 0, 0};
  LARGE_INTEGER occurred;
  RtlTimeFieldsToTime(&epoch, &occurred);
  occurred.QuadPart += static_cast<LONGLONG>(CMGetBe32(a + 4)) * 10000000;
  const TIME_FIELDS t = LocalTimeFields(occurred);
  YmfsLog(1, 'W', Vcb, u"Detect Drive Alarm:%02X-%X%02X, ErrorLevel=%d, TimeOccurred=%04d/%02d/%02d %02d:%02d:%02d",
          a[0], a[1], a[2], a[3], t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return status;
}

NTSTATUS YmfsCheckDiscDflForLog(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  KPooledBuffer list;
  jov::TerminationHandler freeList([&] { list.Free(); });
  list.Allocate(KPOOL_NONPAGED, YMFS_DFL_PACKAGE_SIZE, kDefectListTag);
  auto* d = static_cast<UCHAR*>(list.Buffer);
  auto readSide = [&](ULONG side) {
    RtlZeroMemory(d, YMFS_DFL_PACKAGE_SIZE);
    NTSTATUS status = YmfsReadDefectList(IrpContext, Vcb, 0, d, YMFS_DFL_PACKAGE_SIZE, side);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to read DFL. Status is %08X", status);
    return status;
  };
  NTSTATUS status = readSide(0);
  if (!NT_SUCCESS(status)) return status;
  const UCHAR type = Vcb->MountInfo.MediumType;
  const bool twoSides = type == 0xF1 || type == 0xF2;
  ULONG sideA[2] = {CMGetBe32(d + 20), CMGetBe32(d + 24)};
  if (twoSides) {
    status = readSide(1);
    if (!NT_SUCCESS(status)) return status;
  }
  const ULONG c20 = CMGetBe32(d + 20), c24 = CMGetBe32(d + 24), c28 = CMGetBe32(d + 28), c32 = CMGetBe32(d + 32);
  const auto line = std::find_if(std::begin(kDflSummaries), std::end(kDflSummaries),
                                 [&](const DflSummary& l) { return l.MediumType == type; });
  if (line == std::end(kDflSummaries)) {
    YmfsLog(1, 'E', Vcb, u"Unknown MediumType=%02X", type);
    return STATUS_UNSUCCESSFUL;
  }
  WCHAR id[33];
  MediumId(Vcb, id);
  // Two-sided media report both sides' first two counters; the others two or four counters of one side.
  const ULONG values[4] = {twoSides ? sideA[0] : c20, twoSides ? sideA[1] : c24, twoSides ? c20 : c28,
                           twoSides ? c24 : c32};
  YmfsLog(1, 'I', Vcb, line->Format, id, Vcb->SlotNumber, values[0], values[1], values[2], values[3]);
  return status;
}

NTSTATUS YmfsCheckMediaIoErrorLog(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, UCHAR Force) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsCheckMediaIoErrorLog Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->DriveType < 5 || Vcb->DriveType > 13) return STATUS_SUCCESS;
  if (!Force && Vcb->DefectReportCounter == Vcb->DefectReportCounterLogged) return STATUS_SUCCESS;

  UCHAR* previous = Vcb->MediaIoErrorLog;
  UCHAR* newest = Vcb->MediaIoErrorLog + kErrorLogBytes;
  NTSTATUS status;
  {
    SlotCommand command(IrpContext, Vcb, Slot, u"CheckMediaIoErrorLog");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const UCHAR cdb[12] = {0xC5};
      status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, newest,
                                  kErrorLogBytes, kCommandTimeout, nullptr, nullptr);
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
    return status;
  }
  const UCHAR* previousFirst = previous + 4;
  for (ULONG i = 0; i < kErrorLogEntries; ++i) {
    const UCHAR* e = newest + 4 + 8 * i;
    if (AllZero(e, 8)) break;
    if (!AllZero(previousFirst, 8) && std::memcmp(e, previousFirst, 8) == 0) break;  // seen at the last read
    YmfsLog(2, 'D', Vcb, u"[%wc:UniqueID %08X] Detect medium error (LBA:%08X,CMD=%02X,SK=%02X,ASC=%02X,ASCQ=%02X)",
            Vcb->DosName, Vcb->UniqueID, CMGetBe32(e), e[4], e[5], e[6], e[7]);
  }
  std::memcpy(previous, newest, kErrorLogBytes);
  Vcb->DefectReportCounterLogged = Vcb->DefectReportCounter;
  return STATUS_SUCCESS;
}

ULONG RwkfsrGetDriverDetectErrorType(PVCB Vcb, ULONG Kind) {
  if (Kind >= 1 && Kind <= 3) return Kind - 1;
  YmfsLog(1, 'E', Vcb, u"Invalid parameters for ErrorType:%d", RWKFS_DRIVER_ERROR_TYPE_INVALID);
  return RWKFS_DRIVER_ERROR_TYPE_INVALID;
}

void RwkfsrOutputDriverDetectedErrorLog(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LogType, ULONG ErrorType, PCWSTR Text,
                                        const LARGE_INTEGER* Created, const LARGE_INTEGER* Modified) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.");
    return;
  }
  WCHAR driveSerial[17] = {};
  const UCHAR* serial = Vcb->DriveSerialNumber;
  const UCHAR* serialEnd = serial + sizeof(Vcb->DriveSerialNumber);
  const UCHAR* first = std::find_if(serial, serialEnd, [](UCHAR c) { return c != ' '; });
  std::copy(first, serialEnd, driveSerial);
  WCHAR id[33];
  MediumId(Vcb, id);
  const ULONG slot = Vcb->PendingAlarmKind != 0 ? Vcb->PendingAlarmSlot : Vcb->SlotNumber;
  if (LogType == RWKFS_DRIVER_LOG_DETECTED) {
    if (Text) {
      YmfsLog(1, 'E', Vcb,
              u"Driver Detect an Error. (%ws), ErrorType:0x%02X, DriveSNo:%ws, MediaID:%ws, ErrorSlotNo:%d", Text,
              ErrorType, driveSerial, id, slot);
    } else {
      YmfsLog(1, 'E', Vcb, u"Driver Detect an Error. ErrorType:0x%02X, DriveSNo:%ws, MediaID:%ws, ErrorSlotNo:%d",
              ErrorType, driveSerial, id, slot);
    }
  } else if (LogType == RWKFS_DRIVER_LOG_READ_WRITE) {
    if (ErrorType == 2 && Created && Modified) {
      const TIME_FIELDS c = LocalTimeFields(*Created);
      const TIME_FIELDS m = LocalTimeFields(*Modified);
      YmfsLog(1, 'W', Vcb,
              u"Read/Write Error. ErrorType:0x%02X, DriveSNo:%ws, MediaID:%ws, ErrorSlotNo:%d, Created:%04u/%02u/%02u "
              u"%02u:%02u:%02u, Modified:%04u/%02u/%02u %02u:%02u:%02u",
              ErrorType, driveSerial, id, slot, c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, m.Year, m.Month,
              m.Day, m.Hour, m.Minute, m.Second);
    } else {
      YmfsLog(1, 'W', Vcb, u"Read/Write Error. ErrorType:0x%02X, DriveSNo:%ws, MediaID:%ws, ErrorSlotNo:%d", ErrorType,
              driveSerial, id, slot);
    }
  } else {
    YmfsLog(1, 'E', Vcb, u"Invalid Parameter. LogType:%d", LogType);
  }
}
