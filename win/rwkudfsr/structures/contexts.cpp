// The VCB of a mounted volume: its initialisation and its deletion (the CCB of an open handle and the
// IRP_CONTEXT of a request: irp_context.cpp).
//
// A VCB lives from YmfsInitializeVcb until YmfsDeleteVcb has zeroed it; from the start of its deletion
// its condition is 0xDEAD. A VCB that still has open files, or a tree the teardown could not take down,
// is kept (marked raw) rather than zeroed under the nodes and handles that point into it; a later
// deletion of such a VCB skips what the first one already did.
#include <algorithm>
#include <array>
#include <new>
#include <thread>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "fs_cache/fs_cache.h"
#include "support/klist.h"
#include "structures/name_tree.h"

namespace {

constexpr ULONG kStatisticsTag = jov::PoolTag("MqVS");
constexpr ULONG kHistogramTag = jov::PoolTag("MqTT");
constexpr ULONG kStatusReportTag = jov::PoolTag("MqML");
constexpr ULONG kFsCacheWriteTag = jov::PoolTag("MqTM");
constexpr ULONG kDiscChangeWatchTag = jov::PoolTag("MqCT");
constexpr ULONG kStatisticsRecordSize = 128;
constexpr USHORT kFileSystemTypeUdf = 11;

ULONG ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

KList CcbList(PVCB Vcb) { return KList(&Vcb->CcbList, offsetof(CCB, CcbLinks), TRUE); }

PVOID NewStatistics() {
  const ULONG count = ProcessorCount();
  auto records = static_cast<PUCHAR>(
      YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, count * kStatisticsRecordSize, kStatisticsTag));
  RtlZeroMemory(records, count * kStatisticsRecordSize);
  for (ULONG i = 0; i < count; ++i) {
    PUCHAR record = records + i * kStatisticsRecordSize;
    const USHORT type = kFileSystemTypeUdf, version = 1;
    const ULONG size = kStatisticsRecordSize;
    RtlCopyMemory(record, &type, sizeof(type));
    RtlCopyMemory(record + 2, &version, sizeof(version));
    RtlCopyMemory(record + 4, &size, sizeof(size));
  }
  return records;
}

// The pooled buffers a VCB owns, allocated at initialisation.
void AllocateVcbBuffers(PVCB Vcb) {
  Vcb->StarvingTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, kHistogramTag);
  Vcb->CompletionTimeHistogram.Allocate(KPOOL_NONPAGED, 4 * 400, kHistogramTag);
  Vcb->TransferSizeHistogram.Allocate(KPOOL_NONPAGED, 4 * 128, kHistogramTag);
  for (KPooledBuffer& buffer : Vcb->StatusReportBuffers) buffer.Allocate(KPOOL_NONPAGED, 264, kStatusReportTag);
  Vcb->FsCacheWriteBuffer.Allocate(KPOOL_PAGED, 65536, kFsCacheWriteTag);
}

void FreeVcbBuffers(PVCB Vcb) {
  for (KPooledBuffer* buffer : {&Vcb->StarvingTimeHistogram, &Vcb->CompletionTimeHistogram, &Vcb->TransferSizeHistogram,
                                &Vcb->FsCacheWriteBuffer}) {
    buffer->Free();
  }
  for (KPooledBuffer& buffer : Vcb->StatusReportBuffers) buffer.Free();
}

// The ERESOURCEs a VCB initialises and deletes.
std::array<PERESOURCE, 4> VcbResources(PVCB Vcb) {
  return {&Vcb->VcbResource, &Vcb->VcbSecondResource, &Vcb->VcbThirdResource, &Vcb->DriveIoResource};
}

void DeleteVcbResources(PVCB Vcb) {
  for (PERESOURCE resource : VcbResources(Vcb)) {
    if (resource->Impl) ExDeleteResourceLite(resource);
  }
}

}  // namespace

void YmfsInitializeVcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDeviceObject, PVPB Vpb,
                       ULONG64 VolumeSize) {
  RtlZeroMemory(Vcb, sizeof(VCB));
  new (Vcb) VCB();

  LARGE_INTEGER now, local;
  KeQuerySystemTime(&now);
  ExSystemTimeToLocalTime(&now, &local);
  TIME_FIELDS fields;
  RtlTimeToTimeFields(&local, &fields);
  const ULONG counter = static_cast<ULONG>(InterlockedIncrement(&YmfsData.VcbUniqueID));
  Vcb->UniqueID = (static_cast<ULONG>(fields.Hour & 0xFF) << 24) | (static_cast<ULONG>(fields.Minute & 0xFF) << 16) |
                  (static_cast<ULONG>(fields.Second & 0xFF) << 8) | (counter & 0xFF);

  bool referenced = false;
  bool completed = false;
  jov::TerminationHandler termination([&](bool abnormal) {
    if (completed) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
    if (referenced) ObDereferenceObject(TargetDeviceObject);
    if (Vcb->NotifySync) FsRtlNotifyUninitializeSync(&Vcb->NotifySync);
    FsRtlDeleteTunnelCache(&Vcb->TunnelCache);
    DeleteVcbResources(Vcb);
    if (Vcb->Statistics) MyFreePoolWithTag(Vcb->Statistics, kStatisticsTag);
    Vcb->Statistics = nullptr;
    FreeVcbBuffers(Vcb);
    for (KSpaceBitmap& bitmap : Vcb->SpaceBitmaps) bitmap.Release();
  });

  Vcb->MountInfo.VolumeTypeAndInformationVersion = 0x82;
  Vcb->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
  Vcb->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
  FsRtlInitializeTunnelCache(&Vcb->TunnelCache);
  ObReferenceObject(TargetDeviceObject);
  referenced = true;
  Vcb->TargetDeviceObject = TargetDeviceObject;
  Vcb->Vpb = Vpb;
  Vcb->CurrentDevice = Vpb->RealDevice;
  Vcb->VcbCondition = VcbGood;

  // The volume's locks, the drive's among them (commands, transfers, eject prevention, write enabling).
  for (PERESOURCE resource : VcbResources(Vcb)) ExInitializeResourceLite(resource);
  for (PKMUTEX mutex : {&Vcb->VcbMutex1, &Vcb->VcbMutex2, &Vcb->VcbMutex3, &Vcb->DiscAccessMutex,
                        &Vcb->DriveCommandMutex, &Vcb->EjectPreventionMutex, &Vcb->WriteEnableMutex,
                        &Vcb->WriteErrorMutex}) {
    KeInitializeMutex(mutex, 0);
  }

  InitializeListHead(&Vcb->DirNotifyList);
  FsRtlNotifyInitializeSync(&Vcb->NotifySync);
  Vcb->VolumeFileHeader.AllocationSize.QuadPart = static_cast<LONGLONG>(VolumeSize);
  Vcb->VolumeFileHeader.FileSize.QuadPart = static_cast<LONGLONG>(VolumeSize);
  Vcb->VolumeFileHeader.ValidDataLength.QuadPart = static_cast<LONGLONG>(VolumeSize);

  KeInitializeTimer(&Vcb->CleanerTimer);
  KeInitializeDpc(&Vcb->CleanerDpc, YmfsVolumeCleanerDpc, Vcb);
  Vcb->ClnVolIvalSec = 5;

  Vcb->Statistics = NewStatistics();
  AllocateVcbBuffers(Vcb);
  KeInitializeMutex(&Vcb->HistogramMutex, 0);
  Vcb->LastReadOffset = -1;

  FsRtlInitializeLargeMcb(&Vcb->Metadata.MetadataMCB, NonPagedPool);
  FsRtlInitializeLargeMcb(&Vcb->Metadata.MirrorMetadataMCB, NonPagedPool);
  InitializeListHead(&Vcb->MetaImageSpaceList);

  ExInitializeFastMutex(&Vcb->HeaderFastMutex);
  Vcb->VolumeFileHeader.Flags |= FSRTL_FLAG_ADVANCED_HEADER;
  Vcb->VolumeFileHeader.Flags2 |= FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS;
  Vcb->VolumeFileHeader.Version = FSRTL_FCB_HEADER_V5;
  Vcb->VolumeFileHeader.FastMutex = &Vcb->HeaderFastMutex;
  InitializeListHead(&Vcb->VolumeFileHeader.FilterContexts);

  IrpContext->Vcb = Vcb;

  Vcb->MaxWriteMetaRetry = 9;
  Vcb->TagSerialNumber = 0xFFFF;
  KeInitializeMutex(&Vcb->CMCacheMutex, 0);
  RwkfsrClearCMCache(IrpContext, Vcb);
  RwkfsrFsManagementCacheClearInfo(IrpContext, Vcb);
  Vcb->MaxCMRWRetry = 3;
  Vcb->MaxFsMetaFlg = 1000;
  InitializeListHead(&Vcb->CcbList);
  InitializeListHead(&Vcb->GhostList);
  KeInitializeEvent(&Vcb->ExclusiveIoGate, SynchronizationEvent, TRUE);
  completed = true;
}

void YmfsCreateVolumeStream(PVCB Vcb) {
  // Typed as the volume (its FsContext the Vcb), with the Vcb's section pointers, cached with pinned
  // access through the callbacks that take nothing; YmfsDeleteVcb lets it go.
  PFILE_OBJECT stream = IoCreateStreamFileObject(nullptr, Vcb->CurrentDevice);
  stream->ReadAccess = stream->WriteAccess = stream->DeleteAccess = TRUE;
  stream->SectionObjectPointer = &Vcb->SectionObjectPointers;
  YmfsSetFileObject(stream, StreamFileOpen, Vcb, nullptr);
  Vcb->VirtualVolumeFile = stream;
  CC_FILE_SIZES sizes{Vcb->VolumeFileHeader.AllocationSize, Vcb->VolumeFileHeader.FileSize,
                      Vcb->VolumeFileHeader.ValidDataLength};
  CcInitializeCacheMap(stream, &sizes, TRUE, &YmfsData.CacheManagerNoOpCallbacks, Vcb);
}

void YmfsDeleteVcb(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  // A VCB kept by an earlier deletion has already left the cache, the stream file and the queue.
  const bool kept = Vcb->VcbCondition == VcbDeleted;
  if (!kept) {
    if (Vcb->VirtualVolumeFile) YmfsSyncUninitializeCacheMap(IrpContext, Vcb->VirtualVolumeFile);
    if (Vcb->FsCacheFileHandle) {
      YmfsLog(1, 'I', Vcb, u"FS Cache Close on DeleteVcb");
      RwkfsrFsManagementCacheClose(Vcb);
    }
    FsRtlTeardownPerStreamContexts(&Vcb->VolumeFileHeader);
    if (PFILE_OBJECT file = Vcb->VirtualVolumeFile) {
      YmfsSetFileObject(file, UnopenedFileObject, nullptr, nullptr);
      Vcb->VirtualVolumeFile = nullptr;
      ObDereferenceObject(file);
    }
    Vcb->VcbCondition = VcbDeleted;
  }
  if (ExIsResourceAcquiredExclusiveLite(&Vcb->VcbResource)) ExReleaseResourceLite(&Vcb->VcbResource);

  if (Vcb->VcbLinks.Flink && Vcb->VcbLinks.Flink != &Vcb->VcbLinks) {
    // VcbQueue changes only under GlobalResource: the deletion waits for it. The VCB resource is not
    // held here, so the lock order holds.
    ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
    RemoveEntryList(&Vcb->VcbLinks);
    InitializeListHead(&Vcb->VcbLinks);
    --YmfsData.VcbQueueCount;
    ExReleaseResourceLite(&YmfsData.GlobalResource);
  }

  ExAcquireResourceExclusiveLite(&Vcb->VcbResource, TRUE);
  if (Vcb->DirectAccessOpenCount != 0 || Vcb->OpenFileCount != 0) {
    YmfsLog(1, 'E', Vcb, u"DirectAccessOpenCount(%u) or OpenFileCount(%u) is not zero", Vcb->DirectAccessOpenCount,
            Vcb->OpenFileCount);
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
    ExReleaseResourceLite(&Vcb->VcbResource);
    return;
  }
  KList ccbs = CcbList(Vcb);
  if (!ccbs.IsEmpty()) {
    YmfsLog(1, 'E', Vcb, u"Error! CCB List is not empty.");
    while (auto ccb = static_cast<PCCB>(ccbs.GetTail())) {
      YmfsLog(1, 'E', Vcb, u"Remain CCB Process Id=%p, ProcessName=%s", ccb->ProcessId, ccb->ProcessName);
      ccbs.Remove(ccb);
      InitializeListHead(&ccb->CcbLinks);
    }
  }
  if (Vcb->RootDcb) {
    if (!YmfsTearDownFcbTree(IrpContext, Vcb)) {
      // Nodes still in use point at this VCB: it is kept, like a volume with open files.
      YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
      ExReleaseResourceLite(&Vcb->VcbResource);
      return;
    }
    Vcb->RootDcb = nullptr;
  }
  ExReleaseResourceLite(&Vcb->VcbResource);
  FsRtlNotifyUninitializeSync(&Vcb->NotifySync);
  DeleteVcbResources(Vcb);
  KeCancelTimer(&Vcb->CleanerTimer);
  KeRemoveQueueDpc(&Vcb->CleanerDpc);

  if (Vcb->Statistics) MyFreePoolWithTag(Vcb->Statistics, kStatisticsTag);
  Vcb->Statistics = nullptr;
  if (Vcb->DscChngWtchTick) MyFreePoolWithTag(Vcb->DscChngWtchTick, kDiscChangeWatchTag);
  Vcb->DscChngWtchTick = nullptr;
  // The volume label the mount read.
  if (Vcb->VolumeLabel.Buffer) ExFreePool(Vcb->VolumeLabel.Buffer);
  Vcb->VolumeLabel.Buffer = nullptr;
  YmfsFreeVcbBuffers(IrpContext, Vcb);
  FsRtlDeleteTunnelCache(&Vcb->TunnelCache);
  if (Vcb->TargetDeviceObject) ObDereferenceObject(Vcb->TargetDeviceObject);
  Vcb->~VCB();
  RtlZeroMemory(Vcb, sizeof(VCB));
}
