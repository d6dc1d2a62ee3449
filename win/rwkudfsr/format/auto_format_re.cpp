// The automatic format of a rewritable disc: READ FORMAT CAPACITIES and FORMAT UNIT, the defect map,
// then the six rows of the rewritable layout, rows 0 and 1 at the next writable address moved past
// defects, and the new volume recorded in the cartridge memory. A second attempt follows a failed one
// (unless the medium's serial number was unreadable), without a new FORMAT UNIT when the first one
// went through.
//
// Rows 0 and 1 always lie in [4352, N - 288): a second attempt keeps the address the first one reached
// only when it lies there, and every move of the address is checked against that end, also while the
// Vcb knows no partition yet. An exception while a row is built or written ends the format with a
// failure status.
#include <cstring>

#include "format/format.h"
#include "format/format_disc.h"
#include "kernel/seh.h"
#include "support/error_log.h"
#include "support/global_buffer_use_file.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kRowTail = 288;  // sectors after the partition

struct ReAttempt {
  const YmfsFormatDisc& f;
  BOOLEAN isRetry;
  KGlobalBufferUseFile* image;
  PUCHAR serialResult;
  BOOLEAN openIntegrity;
  PULONG firstNwa;
  PUCHAR formatUnitFailed;
  BOOLEAN previousLocation;
  bool* discFormatted = nullptr;  // set when this attempt's FORMAT UNIT went through
};

NTSTATUS Guarded(PVCB Vcb, const std::function<NTSTATUS()>& body) {
  return jov::SehTry([&] { return body(); }, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                     [Vcb](NTSTATUS code) {
                       YmfsLog(1, 'I', Vcb, u"Catch exception state %08X", code);
                       return code;
                     });
}

NTSTATUS RebuildDefectMap(const YmfsFormatDisc& f) {
  const NTSTATUS status = Guarded(f.vcb, [&] { return RwkfsrMakeDefectMapOfDisc(f.irpContext, f.vcb, f.slot); });
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', f.vcb, u"Failed to make DFL with Status %08X", status);
  return status;
}

NTSTATUS FormatUnit(const ReAttempt& a) {
  const YmfsFormatDisc& f = a.f;
  UCHAR capacities[12] = {};
  NTSTATUS status;
  YMFS_SPTI_BLOCK block;
  {
    SlotCommand command(f.irpContext, f.vcb, f.slot, u"AutoFormatReadFormatCapacities");
    status = command.ChangeStatus();
    if (command.Changed()) {
      const UCHAR cdb[10] = {0x23, 0, 0, 0, 0, 0, 0, 0, sizeof(capacities)};
      status = RwkfsPerformScsiCmdWithSptiBlock(f.irpContext, f.device, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN,
                                                capacities, sizeof(capacities), 60, &block, f.iosb, nullptr);
    }
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', f.vcb, u"Failed to Read Format Capacities. Status %08X", status);
    return status;
  }
  // The drive's answer is trusted no further than the bytes it sent and its list length: a short answer
  // carries no whole descriptor.
  if (block.Spt.DataTransferLength < sizeof(capacities) || capacities[3] < 8) {
    YmfsLog(1, 'E', f.vcb, u"Failed to Read Format Capacities. Status %08X", STATUS_DEVICE_DATA_ERROR);
    return STATUS_DEVICE_DATA_ERROR;
  }
  status = RwkfsrAutoFormatFormatUnit(f.irpContext, f.device, f.vcb, f.slot, f.driveType, capacities + 4,
                                      capacities + 9, f.iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', f.vcb, u"Failed to format unit. Status %08X", status);
    *a.formatUnitFailed = 1;
  }
  return status;
}

// The NWA moved by Sectors; FALSE (logged) when it reaches the end of the rows' area.
bool AdvanceNwa(PVCB Vcb, ULONG Sectors, ULONG Limit) {
  const ULONG64 next = static_cast<ULONG64>(Vcb->NWA) + Sectors;
  Vcb->NWA = next > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(next);
  if (next <= Limit) return true;
  YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, YMFS_PARTITION_START,
          Limit - YMFS_PARTITION_START);
  return false;
}

struct Rows {
  ULONG last;
  ULONG limit;  // rows 0 and 1 end at or before this sector
  ULONG nwa0 = 0;
  ULONG nwa1 = 0;
};

// One try of a row; STATUS_DISK_FULL when the NWA ran past the rows' area (no further try helps).
NTSTATUS TryRow(const ReAttempt& a, ULONG Row, Rows& r, const YMFS_FORMAT_TIME& time, ULONG Try, bool Verify) {
  const YmfsFormatDisc& f = a.f;
  PVCB Vcb = f.vcb;
  const ULONG sectors = YmfsReLayout[Row].Sectors;
  if (Row < 2) {
    if (Vcb->DefectMapUpdatePending) {
      YmfsLog(1, 'I', Vcb, u"Update DefectMap: Vcb->NWA[0x%x] WriteRetry[%d]", Vcb->NWA, Try);
      const NTSTATUS status = RebuildDefectMap(f);
      if (!NT_SUCCESS(status)) return status;
      Vcb->DefectMapUpdatePending = 0;
    }
    ULONG length = sectors;
    if (Row == 0 && a.image) length = static_cast<ULONG>((Vcb->Metadata.ExtSize + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE);
    const ULONG ceil = YmfsRoundUp(length, 32);
    const ULONG before = Vcb->NWA;
    if (!NT_SUCCESS(RwkfsrSearchDefectAndChangeNWA(f.irpContext, Vcb, Vcb->NWA, ceil))) {
      YmfsLog(1, 'I', Vcb, u"Hit defect. Change NWA. From[0x%X] To[0x%X] (WriteSectorLen[0x%x] -> Ceil[0x%x])", before,
              Vcb->NWA, length, ceil);
    }
    if (Vcb->NWA < YMFS_FIRST_NWA || static_cast<ULONG64>(Vcb->NWA) + ceil > r.limit) {
      YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA,
              YMFS_PARTITION_START, r.limit - YMFS_PARTITION_START);
      return STATUS_DISK_FULL;
    }
    (Row == 0 ? r.nwa0 : r.nwa1) = Vcb->NWA;
    if (Row == 0 && a.image) {
      const NTSTATUS status = RwkfsrMetadataExtentImageFlush(f.irpContext, f.device, Vcb, f.slot, Vcb->NWA, a.image,
                                                             f.driveType, Verify ? TRUE : FALSE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Fail to flush Metadata Extent, LSN=0x%X, error Status=%08X", r.nwa0, status);
      } else {
        YmfsLog(2, 'D', Vcb, u"Write/Sync/Verify success. Status=%08X", status);
      }
      return status;
    }
  }
  ULONG lsn = YmfsReLayout[Row].Lsn;
  if (lsn == YMFS_LAYOUT_COMPUTED) lsn = Row < 2 ? Vcb->NWA : r.last - 31;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  const ULONG bytes = sectors * YMFS_SECTOR_SIZE;
  if (!YmfsTryAllocate(&buffer, bytes, jov::PoolTag("MqAF"))) {
    YmfsLog(1, 'E', Vcb, u"Fail to allocate write buffer, RetryCount=%d, error Status=%x", Try,
            STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // An exception while the row is built or written ends the format with a failure status.
  bool raised = false;
  NTSTATUS status = jov::SehTry([&] {
    if (!RwkfsrAutoFormatSetUpWriteBufferRE(f.irpContext, Vcb, Row, buffer.Buffer, bytes, &time.fields,
                                            time.typeAndZone, r.last, r.nwa0, r.nwa1, Vcb->NWA, a.image != nullptr,
                                            a.openIntegrity, FALSE, 0, a.previousLocation)) {
      YmfsLog(1, 'E', Vcb, u"Fail to build row %d, RetryCount=%d", Row, Try);
      return STATUS_UNSUCCESSFUL;
    }
    if (Row < 2 && !AdvanceNwa(Vcb, sectors, r.limit)) return STATUS_DISK_FULL;
    return f.Write(buffer.Buffer, bytes, lsn, sectors, 32, FALSE);
  }, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [&](NTSTATUS code) {
    raised = true;
    return code;
  });
  if (raised) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrAutoFormatWrite %08X", status);
    buffer.Free();
    YmfsRaiseStatus(f.irpContext, NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
  }
  if (status == STATUS_DISK_FULL || status == STATUS_UNSUCCESSFUL) return status;
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to WRITE10 LSN=0x%X size=%d, RetryCount=%d, error Status=%x", lsn, sectors, Try,
            status);
    f.Sync();
    return status;
  }
  status = f.Sync();
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail to SYNCHRONIZE_CACHE LSN=0x%X size=%d, RetryCount=%d, error Status=%08X", lsn, sectors,
            Try, status);
    return status;
  }
  if (Verify) {
    status = f.Verify(lsn, sectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to VERIFY LSN=0x%X size=%d, RetryCount=%d, error Status=%08X", lsn, sectors, Try,
              status);
      return status;
    }
  }
  YmfsLog(2, 'D', Vcb, u"Write/Sync/Verify success. Status=%08X", status);
  return status;
}

NTSTATUS FormatAndWriteRows(const ReAttempt& a) {
  const YmfsFormatDisc& f = a.f;
  PVCB Vcb = f.vcb;
  *a.serialResult = 1;
  const YMFS_FORMAT_TIME time = YmfsTakeFormatTime(Vcb);
  NTSTATUS status;
  if (!a.isRetry) {
    status = FormatUnit(a);
    if (!NT_SUCCESS(status)) return status;
    if (a.discFormatted) *a.discFormatted = true;
  }
  Rows r{};
  ULONG blockBytes = 0;
  status = RwkfsrReadCapacity(f.irpContext, f.device, Vcb, f.slot, &r.last, &blockBytes, f.iosb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read capacity. Status %08X", status);
    return status;
  }
  YmfsLog(2, 'D', Vcb, u"Last LSN=%08X", r.last);
  if (r.last < YMFS_FIRST_NWA + kRowTail + 64) {
    YmfsLog(1, 'E', Vcb, u"Failed to read capacity. Status %08X", STATUS_DISK_FULL);
    return STATUS_DISK_FULL;
  }
  r.limit = r.last - kRowTail;
  const NTSTATUS nonReplace = RwkfsrNonReplaceAreaSet(f.irpContext, Vcb, f.device, f.slot, f.iosb);
  if (!NT_SUCCESS(nonReplace)) {
    Vcb->MountInfo.WriteProtectReasonFlags |= 0x80000;
    YmfsLog(1, 'E', Vcb, u"Failed to RwkfsrNonReplaceAreaSet. Do Read Only Mount. Status %08X", nonReplace);
  }
  status = RebuildDefectMap(f);
  if (!NT_SUCCESS(status)) return status;
  if (Vcb->TagSerialNumber == 0xFFFF) {
    USHORT count = 1;
    const NTSTATUS read = RwkfsrGetInitializationCount(f.irpContext, nullptr, Vcb, &count);
    if (!NT_SUCCESS(read)) YmfsLog(1, 'I', Vcb, u"Read attribute(0007h) failed, ReadAttrStatus=0x%08X", read);
    Vcb->TagSerialNumber = count;
  }
  const TIME_FIELDS& t = time.fields;
  *a.serialResult =
      RwkfsrSetMediumSerialNum(f.irpContext, Vcb, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, nullptr) ? 1 : 0;
  if (!*a.serialResult) {
    YmfsLog(1, 'E', Vcb, u"Failed to get medium serial number.");
    return STATUS_UNSUCCESSFUL;
  }
  // A retry keeps the address reached only when the rows still fit after it.
  if (!a.isRetry || Vcb->NWA < YMFS_FIRST_NWA || static_cast<ULONG64>(Vcb->NWA) + 64 > r.limit) {
    Vcb->NWA = YMFS_FIRST_NWA;
  }
  for (ULONG row = 0; row < YMFS_RE_ROWS; ++row) {
    const bool verify = row < 2 && !Vcb->VerifyOnWrite;
    status = STATUS_UNSUCCESSFUL;
    for (ULONG tryNo = 0; tryNo <= Vcb->MaxWriteMetaRetry; ++tryNo) {
      status = TryRow(a, row, r, time, tryNo, verify);
      if (NT_SUCCESS(status) || status == STATUS_DISK_FULL) break;
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to write squence, error Status=%08X", status);
      return status;
    }
    if (row == 2) {
      status = YmfsRecordNewVolume(f, r.nwa1);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  if (a.image) {
    if (r.nwa1) {
      Vcb->Metadata.FeRsn = r.nwa1 - YMFS_PARTITION_START;
      Vcb->Metadata.MirrorFeRsn = r.nwa1 - (YMFS_PARTITION_START - 16);
    }
    if (a.firstNwa && r.nwa0) *a.firstNwa = r.nwa0;
  }
  return status;
}

}  // namespace

NTSTATUS RwkfsrAutoFormatAndMountVolumeRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice,
                                          ULONG DriveType, BOOLEAN IsRetry, PIO_STATUS_BLOCK IoStatus,
                                          KGlobalBufferUseFile* MetadataImage, PUCHAR SerialNumberResult,
                                          BOOLEAN OpenIntegrity, PULONG FirstNwa, PUCHAR FormatUnitFailed,
                                          BOOLEAN WithPreviousLocation) {
  if (!Vcb) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrAutoFormatAndMountVolumeRE Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  const YmfsFormatDisc f = YmfsFormatDiscInDrive(IrpContext, Vcb, TargetDevice, DriveType, IoStatus);
  status = FormatAndWriteRows(ReAttempt{f, IsRetry, MetadataImage, SerialNumberResult, OpenIntegrity, FirstNwa,
                                        FormatUnitFailed, WithPreviousLocation});
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}

NTSTATUS RwkfsrAutoFormatRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                            PIO_STATUS_BLOCK IoStatus, PUCHAR SerialNumberResult, BOOLEAN OpenIntegrity,
                            KGlobalBufferUseFile* MetadataImage, PULONG FirstNwa, BOOLEAN WithPreviousLocation) {
  NTSTATUS status = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(status)) return status;
  // The disc of the format, fixed for both attempts.
  const YmfsFormatDisc f = YmfsFormatDiscInDrive(IrpContext, Vcb, TargetDevice, DriveType, IoStatus);
  UCHAR formatUnitFailed = 0;
  BOOLEAN isRetry = FALSE;
  bool formatted = false;
  for (ULONG attempt = 0; attempt < 2; ++attempt) {
    formatUnitFailed = 0;
    status = FormatAndWriteRows(ReAttempt{f, isRetry, MetadataImage, SerialNumberResult, OpenIntegrity, FirstNwa,
                                          &formatUnitFailed, WithPreviousLocation, &formatted});
    if (NT_SUCCESS(status)) {
      YmfsLog(2, 'D', Vcb, u"auto format success. RetryCount=%d", attempt);
      break;
    }
    YmfsLog(1, 'I', Vcb, u"auto format failed. RetryCount=%d, Status=%08X", attempt, status);
    if (!*SerialNumberResult) break;
    // The second attempt keeps the disc's format only when the first one formatted it: a first attempt
    // that failed before or in FORMAT UNIT (a refused or short capacity answer among them) formats
    // again rather than write rows onto a disc that was never formatted.
    isRetry = formatted ? TRUE : FALSE;
  }
  // The map now holds the formatted disc's defects; the writers of the last written disc rebuild theirs.
  if (YmfsIsOtherDisc(Vcb, f.slot)) Vcb->DefectMapUpdatePending = TRUE;
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return status;
}
