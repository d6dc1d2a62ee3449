// Diagnostic dumps to the debugger's output: the global record, a volume with its files and handles,
// and the volume's read-performance measurement (start, stop, dump). One field per line, "[label]:
// value". Only failures go to the driver's log; the request succeeds whatever the dump found. The
// records are dumped under their resources taken shared, given up when the request may not wait.
#include <algorithm>

#include "control/fsctl.h"
#include "dispatch/dispatch.h"
#include "structures/extent_map.h"
#include "support/error_log.h"

namespace {

void Hex(const char* label, ULONG value) { DbgPrint("[%s]: 0x%08lx\n", label, value); }
void Hex64(const char* label, ULONG64 value) { DbgPrint("[%s]: 0x%016I64x\n", label, value); }
void Pointer(const char* label, const void* value) { DbgPrint("[%s]: 0x%p\n", label, value); }

// A counted wide string, cut to 255 characters.
void Text(const char* label, const UNICODE_STRING& text) {
  if (!text.Buffer || text.Length == 0) {
    DbgPrint("[%s]:\n", label);
    return;
  }
  WCHAR copy[256] = {};
  const USHORT bytes = static_cast<USHORT>(std::min<ULONG>(text.Length, 510) & ~1u);
  RtlCopyMemory(copy, text.Buffer, bytes);
  DbgPrint("[%s]: %ws\n", label, copy);
}
void Text(const char* label, PCWSTR text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  Text(label, s);
}

void Time(const char* label, LARGE_INTEGER time) {
  TIME_FIELDS f{};
  RtlTimeToTimeFields(&time, &f);
  DbgPrint("[%s]: %04u/%02u/%02u %02u:%02u:%2u.%03u\n", label, f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second,
           f.Milliseconds);
}

void Busy(const char* line, const void* record) {
  DbgPrint(line, record);
  YmfsLog(1, 'E', nullptr, u"Function returns error.");
}

void Banner(const char* head, const void* record) {
  DbgPrint("\n\n/////////////////////////////////////////////////////////\n");
  DbgPrint(head, record);
  DbgPrint("/////////////////////////////////////////////////////////\n");
}

// The run lines of an extent map; MetaFile selects sector (1) or 32-sector block (0) mode.
void Runs(PLARGE_MCB Mcb, UCHAR MetaFile) {
  ULONG vsn = 0, lsn = 0, count = 0, type = 0, slot = 0;
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(Mcb, i, MetaFile, &vsn, &lsn, &count, &type, &slot); ++i) {
    DbgPrint("\tMCB[%d] Vsn=0x%X, Lsn=0x%X, SC=%d, AT=0x%08X, SN=%d\n", i, vsn, lsn, count, type, slot);
  }
}

void Map(const char* head, PLARGE_MCB Mcb, UCHAR MetaFile, ULONG Level) {
  DbgPrint(head, YmfsMcbNumberOfRuns(Mcb));
  if (Level >= 3) Runs(Mcb, MetaFile);
}

bool Acquired(PIRP_CONTEXT IrpContext, PERESOURCE Resource) {
  const BOOLEAN wait = !IrpContext || (IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT);
  return ExAcquireResourceSharedLite(Resource, wait);
}

// Prints a histogram of 100 one-millisecond buckets and its average in microseconds.
void MillisecondHistogram(const char* title, const KPooledBuffer& buffer) {
  DbgPrint("////////////////////////////////\n");
  DbgPrint(title);
  DbgPrint("////////////////////////////////\n");
  auto counts = static_cast<const ULONG*>(buffer.Buffer);
  const ULONG buckets = counts ? std::min<ULONG>(buffer.Length / sizeof(ULONG), 100) : 0;
  ULONG total = 0;
  LONGLONG weighted = 0;
  for (ULONG i = 0; i < buckets; ++i) {
    DbgPrint("%3d[msec]\t%d\n", i, counts[i]);
    total += counts[i];
    weighted += static_cast<LONGLONG>(i) * counts[i] * 1000;
  }
  // No completion counted: the average is 0.
  DbgPrint("Avg. = %I64d[misec]/cmd(%d)\n", total ? weighted / total : 0, total);
}

}  // namespace

void YmfsDumpCcb(PIRP_CONTEXT, PCCB Ccb, ULONG) {
  if (!Ccb) {
    DbgPrint("%s - Cannot dump a NULL pointer\n", "YmfsDumpCcb");
    return;
  }
  DbgPrint("\n//////////////////// Ccb@ %p\n", Ccb);
  Hex("NodeTypeCode", static_cast<USHORT>(Ccb->NodeTypeCode));
  Hex("NodeByteSize", static_cast<USHORT>(Ccb->NodeByteSize));
  Text("UnicodeQueryTemplate", Ccb->UnicodeQueryTemplate);
  Pointer("ProcessId", Ccb->ProcessId);
  WCHAR name[33] = {};
  RtlCopyMemory(name, Ccb->ProcessName, sizeof(Ccb->ProcessName));
  Text("ProcessName", name);
  Pointer("ThreadId", Ccb->ThreadId);
}

void YmfsDumpFcb(PIRP_CONTEXT, PFCB Fcb, ULONG Level) {
  if (!Fcb) {
    DbgPrint("%s - Cannot dump a NULL pointer\n", "YmfsDumpFcb");
    return;
  }
  const USHORT type = Fcb->Header.NodeTypeCode;
  switch (type) {
    case YMFS_NTC_FCB:
      DbgPrint("\n//////////////////// Fcb@ %p\n", Fcb);
      break;
    case YMFS_NTC_DCB:
      DbgPrint("\n//////////////////// Dcb@ %p\n", Fcb);
      break;
    case YMFS_NTC_ROOT_DCB:
      DbgPrint("\n//////////////////// RootDcb@ %p\n", Fcb);
      break;
    default:
      DbgPrint("\n//////////////////// NonFcb NodeType @ %p\n", Fcb);
      break;
  }
  Text("FullFileName", Fcb->FullFileName);
  Text("ExactCaseLongName", Fcb->ExactCaseLongName);
  Text("ShortName.Unicode", Fcb->ShortName.Unicode);
  Text("LongName.Unicode", Fcb->LongName.Unicode);
  Hex("Header.NodeTypeCode", Fcb->Header.NodeTypeCode);
  Hex("Header.NodeByteSize", Fcb->Header.NodeByteSize);
  Pointer("ParentDcb", Fcb->ParentDcb);
  Pointer("Vcb", Fcb->Vcb);
  Hex("FcbState", Fcb->FcbState);
  Hex("FcbCondition", Fcb->FcbCondition);
  Hex("UncleanCount", Fcb->UncleanCount);
  Hex("OpenCount", Fcb->OpenCount);
  Hex("NonCachedUncleanCount", Fcb->NonCachedUncleanCount);
  Hex("FidSize", Fcb->FidSize);
  Hex("FeRsn", Fcb->FeRsn);
  Hex("FeSize", Fcb->FeSize);
  Hex("AdsOffset", Fcb->AdsOffset);
  Hex("FileTypes", Fcb->FileTypes);
  Hex("FileCharacteristics", Fcb->FileCharacteristics);
  Hex("FileFlags", Fcb->FileFlags);
  Hex("Permissions", Fcb->Permissions);
  Hex64("UniqueID", Fcb->UniqueID);
  Hex("FileAttributes", Fcb->FileAttributes);
  Hex64("ValidDataToDisk", Fcb->ValidDataToDisk);
  Hex("PathLengthInUtf8", Fcb->PathLengthInUtf8);
  Hex64("Header.AllocationSize.QuadPart", Fcb->Header.AllocationSize.QuadPart);
  Hex64("Header.FileSize.QuadPart", Fcb->Header.FileSize.QuadPart);
  Hex64("Header.ValidDataLength.QuadPart", Fcb->Header.ValidDataLength.QuadPart);
  PSECTION_OBJECT_POINTERS section = Fcb->NonPaged ? &Fcb->NonPaged->SectionObjectPointers : nullptr;
  Pointer("NonPaged->SectionObjectPointers.DataSectionObject", section ? section->DataSectionObject : nullptr);
  Pointer("NonPaged->SectionObjectPointers.SharedCacheMap", section ? section->SharedCacheMap : nullptr);
  Pointer("NonPaged->SectionObjectPointers.ImageSectionObject", section ? section->ImageSectionObject : nullptr);
  Time("CreationTime", Fcb->CreationTime);
  Time("LastAccessTime", Fcb->LastAccessTime);
  Time("LastWriteTime", Fcb->LastWriteTime);
  Time("LastAttributeTime", Fcb->LastAttributeTime);
  if (YmfsIsDirectory(Fcb)) {
    Hex("Specific.Dcb.DirCounts", Fcb->Specific.Dcb.DirCounts);
  } else if (type != YMFS_NTC_FCB) {
    DbgPrint("\nIllegal Node type code\n");
  }
  if (const YQE4666R_RECORD* record = Fcb->YQE4666R) {
    Hex("YQE4666R->SlotNo", record->SlotNo);
    Hex("YQE4666R->OverlappedSpace.Lsn", record->OverlappedSpace.Lsn);
    Hex("YQE4666R->OverlappedSpace.LenSects", record->OverlappedSpace.LenSects);
    Hex("YQE4666R->DataSpace.Lsn", record->DataSpace.Lsn);
    Hex("YQE4666R->DataSpace.LenSects", record->DataSpace.LenSects);
    Hex("YQE4666R->ParitySpace.Lsn", record->ParitySpace.Lsn);
    Hex("YQE4666R->ParitySpace.LenSects", record->ParitySpace.LenSects);
    Hex("YQE4666R->CacheStatus", record->CacheStatus);
  }
  Map("[AllocMcb]: Num=%d\n", &Fcb->AllocMcb, TRUE, Level);
  Map("[ExtMcb]: Num=%d\n", &Fcb->ExtMcb, YmfsIsDirectory(Fcb) ? TRUE : FALSE, Level);
}

void YmfsDumpVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Level) {
  if (!Vcb) {
    DbgPrint("%s - Cannot dump a NULL pointer\n", "YmfsDumpVcb");
    return;
  }
  if (!YmfsAcquireSharedVcb(IrpContext, Vcb)) {
    Busy("YMUDFS::Device Busy Vcb(%p).\n", Vcb);
    return;
  }
  jov::TerminationHandler release([&] { ExReleaseResourceLite(&Vcb->VcbResource); });
  Banner("//////////////////// Vcb@ %p\n", Vcb);
  Hex("VolumeFileHeader.NodeTypeCode", Vcb->VolumeFileHeader.NodeTypeCode);
  Hex("VolumeFileHeader.NodeByteSize", Vcb->VolumeFileHeader.NodeByteSize);
  Hex("VolumeFileHeader.Flags", Vcb->VolumeFileHeader.Flags);
  Hex("VolumeFileHeader.Flags2", Vcb->VolumeFileHeader.Flags2);
  Hex64("VolumeFileHeader.AllocationSize.QuadPart", Vcb->VolumeFileHeader.AllocationSize.QuadPart);
  Hex64("VolumeFileHeader.FileSize.QuadPart", Vcb->VolumeFileHeader.FileSize.QuadPart);
  Hex64("VolumeFileHeader.ValidDataLength.QuadPart", Vcb->VolumeFileHeader.ValidDataLength.QuadPart);
  Pointer("Vpb", Vcb->Vpb);
  if (PVPB vpb = Vcb->Vpb) {
    Hex("Vpb->Flags", vpb->Flags);
    Pointer("Vpb->DeviceObject", vpb->DeviceObject);
    Pointer("Vpb->RealDevice", vpb->RealDevice);
    Hex("Vpb->SerialNumber", vpb->SerialNumber);
    Hex("Vpb->ReferenceCount", vpb->ReferenceCount);
  }
  Pointer("StockedVpb", Vcb->StockedVpb);
  DbgPrint("[DosName]: %c\n", static_cast<char>(Vcb->DosName));
  Pointer("CurrentDevice", Vcb->CurrentDevice);
  Pointer("TargetDeviceObject", Vcb->TargetDeviceObject);
  Hex("MountInfo.MountStatus", Vcb->MountInfo.MountStatus);
  Hex("MountInfo.WriteProtectReasonFlags", Vcb->MountInfo.WriteProtectReasonFlags);
  Hex("MountInfo.AccessMode", Vcb->MountInfo.AccessMode);
  Hex("UniqueID", Vcb->UniqueID);
  Hex("VcbState", Vcb->VcbState);
  Hex("VcbCondition", Vcb->VcbCondition);
  Hex("DriveType", Vcb->DriveType);
  Pointer("RootDcb", Vcb->RootDcb);
  Hex("ChangeCount", Vcb->ChangeCount);
  Hex("DirectAccessOpenCount", Vcb->DirectAccessOpenCount);
  Hex("DirectAccessUncleanCount", Vcb->DirectAccessUncleanCount);
  Hex("DirectAccessWriteUncleanCount", Vcb->DirectAccessWriteUncleanCount);
  Hex("OpenFileCount", Vcb->OpenFileCount);
  Hex("ReadOnlyCount", Vcb->ReadOnlyCount);
  Hex("WriteUncleanCount", Vcb->WriteUncleanCount);
  Hex("PrivilegeFileUncleanCount", Vcb->PrivilegeFileUncleanCount);
  Hex("DFLUpdateCount", Vcb->DFLUpdateCount);
  Pointer("PrivilegedProcessID", Vcb->PrivilegedProcessID);
  Pointer("PrivilegedThreadID", Vcb->PrivilegedThreadID);
  Hex("PreventEjectionCount", Vcb->PreventEjectionCount);
  Hex("ExternalPreventEjectionCount", Vcb->ExternalPreventEjectionCount);
  Hex("InternalPreventEjectionCount", Vcb->InternalPreventEjectionCount);
  Hex("DefectReportCounter", Vcb->DefectReportCounter);
  Hex("TagSerialNumber", Vcb->TagSerialNumber);
  Hex64("FileUniqueID", Vcb->FileUniqueID);
  Hex("FileCounts", Vcb->FileCounts);
  Hex("DirCounts", Vcb->DirCounts);
  Hex("StreamFileCounts", Vcb->StreamFileCounts);
  Hex("StreamDirCounts", Vcb->StreamDirCounts);
  const auto& p = Vcb->PhysicalPartition;
  Hex("PhysicalPartition.StartLsn", p.StartLsn);
  Hex("PhysicalPartition.LenSects", p.LenSects);
  Hex("PhysicalPartition.MvdsLsn", p.MvdsLsn);
  Hex("PhysicalPartition.RvdsLsn", p.RvdsLsn);
  Hex("PhysicalPartition.VdsSize", p.VdsSize);
  Hex("PhysicalPartition.PvdLsn", p.PvdLsn);
  Hex("PhysicalPartition.IuvdLsn", p.IuvdLsn);
  Hex("PhysicalPartition.PdLsn", p.PdLsn);
  Hex("PhysicalPartition.LvdLsn", p.LvdLsn);
  Hex("PhysicalPartition.LvidsLsn", p.LvidsLsn);
  Hex("PhysicalPartition.LvidsSize", p.LvidsSize);
  Hex("PhysicalPartition.LvidLsn", p.LvidLsn);
  Hex("LvidInfo.Integrity", Vcb->LvidInfo.Integrity);
  Hex("LvidInfo.IsolationMark", Vcb->LvidInfo.IsolationMark);
  Hex("LvidInfo.Finalizer", Vcb->LvidInfo.Finalizer);
  Hex("Metadata.FeRsn", Vcb->Metadata.FeRsn);
  Hex64("Metadata.ExtSize", Vcb->Metadata.ExtSize);
  Hex("Metadata.MirrorFeRsn", Vcb->Metadata.MirrorFeRsn);
  Hex64("Metadata.MirrorExtSize", Vcb->Metadata.MirrorExtSize);
  Map("[MetaMcb]: Num=%d\n", &Vcb->Metadata.MetadataMCB, TRUE, Level);
  Hex("FsdRsn", Vcb->FsdRsn);
  Hex("FsdSize", Vcb->FsdSize);
  Pointer("VirtualVolumeFile", Vcb->VirtualVolumeFile);
  Pointer("SectionObjectPointers.DataSectionObject", Vcb->SectionObjectPointers.DataSectionObject);
  Pointer("SectionObjectPointers.SharedCacheMap", Vcb->SectionObjectPointers.SharedCacheMap);
  Pointer("SectionObjectPointers.ImageSectionObject", Vcb->SectionObjectPointers.ImageSectionObject);
  CHAR lastTime[sizeof(Vcb->LastAsTimeFlVol) + 1] = {};
  RtlCopyMemory(lastTime, Vcb->LastAsTimeFlVol, sizeof(Vcb->LastAsTimeFlVol));
  DbgPrint("[%s]: %s\n", "LastAsTimeFlVol", lastTime);

  if (Level >= 1 && Vcb->RootDcb) {
    for (PFCB fcb = Vcb->RootDcb; fcb; fcb = YmfsGetNextFcbTopDown(IrpContext, fcb, Vcb->RootDcb)) {
      if (Level >= 2 || fcb->UncleanCount > 0) YmfsDumpFcb(IrpContext, fcb, Level);
    }
  }
  if (Level >= 4) {
    for (PLIST_ENTRY link = Vcb->CcbList.Blink; link && link != &Vcb->CcbList; link = link->Blink) {
      YmfsDumpCcb(IrpContext, CONTAINING_RECORD(link, CCB, CcbLinks), Level);
    }
  }
}

void YmfsDumpGlobal(PIRP_CONTEXT IrpContext, ULONG Level) {
  if (!Acquired(IrpContext, &YmfsData.GlobalResource)) {
    Busy("YMUDFS::Device Busy YmfsData(%p).\n", &YmfsData);
    return;
  }
  jov::TerminationHandler release([&] { ExReleaseResourceLite(&YmfsData.GlobalResource); });
  Banner("//////////////////// YmfsData@ %p\n", &YmfsData);
  Hex("NodeTypeCode", YmfsData.NodeTypeCode);
  Hex("NodeByteSize", YmfsData.NodeByteSize);
  Text("DriverVersion", YmfsData.DriverVersion);
  Pointer("DriverObject", YmfsData.DriverObject);
  Pointer("DiskFileSystemDeviceObject", YmfsData.DiskFileSystemDeviceObject);
  Pointer("CdromFileSystemDeviceObject", YmfsData.CdromFileSystemDeviceObject);
  Hex("AccessPolicy", YmfsData.AccessPolicy);
  Hex("VcbQueueCount", YmfsData.VcbQueueCount);
  Hex("VcbUniqueID", static_cast<ULONG>(YmfsData.VcbUniqueID));
  Pointer("OurProcess", YmfsData.OurProcess);
  Hex("AsyncCloseCount", YmfsData.AsyncCloseCount);
  Hex("DelayedCloseCount", YmfsData.DelayedCloseCount);
  Pointer("LogHandle", YmfsData.LogHandle);
  Hex("LogLevel", YmfsData.LogLevel);
  Hex("GlobalBufferStatus", static_cast<ULONG>(YmfsData.GlobalBufferStatus));
  Hex("GlobalBufferExtraCounts", static_cast<ULONG>(YmfsData.GlobalBufferExtraCounts));
  Pointer("GlobalBufferLarge.Buffer", YmfsData.GlobalBufferLarge.Buffer);
  DbgPrint("[GlobalBufferLarge.SyncEvent]: %08X\n", KeReadStateEvent(&YmfsData.GlobalBufferLarge.SyncEvent));
  if (YmfsData.VcbQueue.Flink) {
    for (PLIST_ENTRY link = YmfsData.VcbQueue.Flink; link != &YmfsData.VcbQueue; link = link->Flink) {
      YmfsDumpVcb(IrpContext, CONTAINING_RECORD(link, VCB, VcbLinks), Level);
    }
  }
}

void YmfsDump(PIRP_CONTEXT IrpContext, PVOID Record, ULONG Level) {
  if (!Record) {
    DbgPrint("%s - Cannot dump a NULL pointer\n", "YmfsDump");
    return;
  }
  switch (*static_cast<const USHORT*>(Record)) {
    case YMFS_NTC_DATA:
      YmfsDumpGlobal(IrpContext, Level);
      break;
    case YMFS_NTC_VCB:
      YmfsDumpVcb(IrpContext, static_cast<PVCB>(Record), Level);
      break;
    case YMFS_NTC_FCB:
    case YMFS_NTC_DCB:
    case YMFS_NTC_ROOT_DCB:
      YmfsDumpFcb(IrpContext, static_cast<PFCB>(Record), Level);
      break;
    case YMFS_NTC_CCB:
      YmfsDumpCcb(IrpContext, static_cast<PCCB>(Record), Level);
      break;
    default:
      DbgPrint("YmfsDump - Unknown Node type code %8lx\n", *static_cast<const USHORT*>(Record));
      break;
  }
}

void YmfsDumpPerformance(PIRP_CONTEXT, PVCB Vcb, ULONG Level) {
  if (Vcb->VcbCondition != VcbGood) {
    DbgPrint("ERROR: Already dismounted.\n");
    YmfsLog(1, 'E', Vcb, u"Function returns error.");
    return;
  }
  auto& perf = Vcb->PerformanceCheck;
  DbgPrint("\n///////////////////////////////////////////////////\n");
  switch (Level) {
    case 0: {
      DbgPrint("//////////////////// Start performance checking[%p]\n", Vcb);
      DbgPrint("///////////////////////////////////////////////////\n");
      if (perf.Enabled) {
        DbgPrint("ERROR:Performance Checking already started.\n");
        YmfsLog(1, 'E', Vcb, u"Function returns error.");
        return;
      }
      KeWaitForSingleObject(&Vcb->HistogramMutex, Executive, KernelMode, FALSE, nullptr);
      for (KPooledBuffer* histogram : {&Vcb->CompletionTimeHistogram, &Vcb->StarvingTimeHistogram}) {
        if (histogram->Buffer) RtlZeroMemory(histogram->Buffer, histogram->Length);
      }
      perf.FirstIssueTime = perf.LastIssueTime = perf.LastCompletionTime = 0;
      perf.TotalIssues = 0;
      perf.OutstandingCount = 0;
      perf.TotalBytes = 0;
      KeReleaseMutex(&Vcb->HistogramMutex, FALSE);
      DbgPrint("Now on checking performance..\n");
      perf.Enabled = TRUE;
      return;
    }
    case 1:
      perf.Enabled = FALSE;
      DbgPrint("//////////////////// Stop performance checking[%p]\n", Vcb);
      DbgPrint("///////////////////////////////////////////////////\n");
      return;
    case 2: {
      DbgPrint("//////////////////// Dump performance data[%p]\n", Vcb);
      DbgPrint("///////////////////////////////////////////////////\n");
      if (perf.Enabled) {
        DbgPrint("ERROR:Still checking performance (please, stop before this operation).\n");
        YmfsLog(1, 'E', Vcb, u"Function returns error.");
        return;
      }
      if (perf.TotalIssues == 0 || perf.FirstIssueTime == 0 || perf.LastCompletionTime == 0) {
        DbgPrint("ERROR:Performance Checking data not gathered yet.\n");
        YmfsLog(1, 'E', Vcb, u"Function returns error.");
        return;
      }
      LARGE_INTEGER frequency;
      KeQueryPerformanceCounter(&frequency);
      const LONGLONG elapsed =
          frequency.QuadPart > 0 ? (perf.LastCompletionTime - perf.FirstIssueTime) * 1000 / frequency.QuadPart : 0;
      // A span under one millisecond counts as one.
      const LONGLONG divisor = elapsed > 0 ? elapsed : 1;
      const LONGLONG mbps = static_cast<LONGLONG>(perf.TotalBytes) * 8000 / divisor / (1 << 20);
      DbgPrint("TotalNumIssue = %d, TotalSize = %I64d\n", perf.TotalIssues, static_cast<LONGLONG>(perf.TotalBytes));
      DbgPrint("Performance = %d Mbps\n", static_cast<LONG>(mbps));
      MillisecondHistogram("[Histogram of Completion Time]\n", Vcb->CompletionTimeHistogram);
      MillisecondHistogram("[Histogram of Starving Time]\n", Vcb->StarvingTimeHistogram);
      DbgPrint("////////////////////////////////\n");
      DbgPrint("[Histogram of Tx Size]\n");
      DbgPrint("////////////////////////////////\n");
      // Bucket i counts the reads whose length has its highest set bit at bit i.
      auto sizes = static_cast<const ULONG*>(Vcb->TransferSizeHistogram.Buffer);
      const ULONG buckets = sizes ? std::min<ULONG>(Vcb->TransferSizeHistogram.Length / sizeof(ULONG), 32) : 0;
      ULONG total = 0;
      for (ULONG i = 0; i < buckets; ++i) {
        DbgPrint("%8X[bytes]\t%d\n", 1u << i, sizes[i]);
        total += sizes[i];
      }
      DbgPrint("cmd(%d)\n", total);
      return;
    }
    default:
      DbgPrint("//////////////////// Dump performance data unknown level[%p]\n", Vcb);
      DbgPrint("///////////////////////////////////////////////////\n");
      return;
  }
}

void YmfsUtilGetDriveAndMediumIds(PVCB Vcb, PWCHAR Model, PWCHAR DriveSerial, PWCHAR MediumId) {
  RtlZeroMemory(Model, 36);
  RtlZeroMemory(DriveSerial, 36);
  RtlZeroMemory(MediumId, 66);
  // The model ends at the first blank after the leading ones.
  const UCHAR* product = Vcb->DriveProductId;
  ULONG i = 0;
  while (i < 16 && product[i] == ' ') ++i;
  for (ULONG out = 0; i < 16; ++i, ++out) Model[out] = (product[i] == ' ' || product[i] == 0) ? 0 : product[i];
  // The drive serial keeps its inner and trailing blanks.
  const UCHAR* serial = Vcb->DriveSerialNumber;
  i = 0;
  while (i < 16 && serial[i] == ' ') ++i;
  for (ULONG out = 0; i < 16; ++i, ++out) DriveSerial[out] = serial[i];
  for (ULONG k = 0; k < 32; ++k) MediumId[k] = Vcb->MediumSerialNumber[k];
  for (ULONG k = 31; k >= 1 && (MediumId[k] == u' ' || MediumId[k] == 0); --k) MediumId[k] = 0;
}
