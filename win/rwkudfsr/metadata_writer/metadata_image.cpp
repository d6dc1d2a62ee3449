// The metadata extent image of a volume flush: planned from the control-block tree and filled with every
// file entry, identifier area and allocation extent to (re)write, the File Set Descriptor first when
// the whole metadata is rebuilt. Also the rewrite of the metadata file's head block with a File Set
// Descriptor that names the current root directory, for a disc too full for a whole image.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/drive_medium.h"
#include "metadata_writer/metadata_space.h"
#include "metadata_writer/realloc.h"
#include "metadata_writer/image_place.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "structures/extent_map.h"
#include "structures/metadata_map.h"
#include "structures/udf_crc.h"
#include "structures/udf_tag.h"
#include "support/error_log.h"
#include "support/kbuffer.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kSector = YMFS_SECTOR_SIZE;
constexpr ULONG kFsdBytes = 2 * kSector;  // the FSD and its Terminating Descriptor
constexpr ULONG kRecorded = 512;          // bytes of each descriptor under its CRC
constexpr ULONG kHeadSectors = 32;        // the metadata file's first block
constexpr ULONG kNoRsn = 0xFFFFFFFF;
constexpr UCHAR kSectorMode = TRUE;

constexpr ULONG kOwnChange = 0x07000000;
constexpr ULONG kAnyChange = 0x0F000000;
constexpr ULONG kFileDirectoryChanged = 0x04000000;
constexpr ULONG kMovedParent = 0x01000000;

constexpr ULONG kImageTag = jov::PoolTag("MqME");
constexpr ULONG kZeroTag = jov::PoolTag("MqFT");
constexpr ULONG kFsdTag = jov::PoolTag("Mq28");
constexpr ULONG kHeadTag = jov::PoolTag("Mq41");

bool IsDir(PFCB fcb) { return fcb->Header.NodeTypeCode == YMFS_NTC_DCB || fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB; }

// A child deleted on close whose last handle is gone is no longer part of the tree to write.
bool Gone(PFCB fcb) { return (fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) && fcb->UncleanCount == 0; }

template <typename Visit>
void ForEachChild(PFCB dir, Visit visit) {
  if (!YmfsIsDirectory(dir)) return;
  PLIST_ENTRY head = &dir->Specific.Dcb.ChildList;
  for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) visit(CONTAINING_RECORD(e, FCB, ParentDcbLinks));
}

// Parents before children, within the subtree of Top.
template <typename Visit>
NTSTATUS ForSubtreeTopDown(PIRP_CONTEXT IrpContext, PFCB Top, Visit visit) {
  for (PFCB node = Top; node; node = YmfsGetNextFcbTopDown(IrpContext, node, Top)) {
    const NTSTATUS status = visit(node);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Whether any named stream of the node (its stream directory, an open stream, a stream record) has
// metadata to place: a file whose streams are all clean has nothing to place outside a full flush.
bool StreamsDirty(PFCB node) {
  if (!(node->FcbState & FCB_STATE_HAS_STREAMS)) return false;
  if (node->StreamDirState & YMFS_FCB_METADATA_DIRTY) return true;
  if (PFCB dir = node->StreamDcb) {
    if (dir->FcbState & YMFS_FCB_METADATA_DIRTY) return true;
    PLIST_ENTRY head = &dir->Specific.Dcb.ChildList;
    for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) {
      if (CONTAINING_RECORD(e, FCB, ParentDcbLinks)->FcbState & YMFS_FCB_METADATA_DIRTY) return true;
    }
  }
  PLIST_ENTRY head = &node->StreamEntryList;
  for (PLIST_ENTRY e = head->Flink; e != head; e = e->Flink) {
    if (CONTAINING_RECORD(e, STREAM_ENTRY, Links)->FcbState & YMFS_FCB_METADATA_DIRTY) return true;
  }
  return false;
}

// The highest directory whose subtree holds every pending change, or null when nothing is pending.
PFCB CommonRoot(PVCB Vcb) {
  PFCB node = Vcb->RootDcb;
  if (!node || !(node->FcbState & YMFS_FCB_PENDING)) return nullptr;
  for (;;) {
    ULONG count = 0;
    PFCB only = nullptr;
    ForEachChild(node, [&](PFCB child) {
      if ((child->FcbState & YMFS_FCB_PENDING) && !Gone(child)) {
        ++count;
        only = child;
      }
    });
    if (count == 0) {
      YmfsLog(1, 'I', Vcb, u"CommonRootDcb to NULL because %wZ has not dirty child", &node->FullFileName);
      return nullptr;
    }
    if (count > 1 || !IsDir(only)) return node;
    node = only;
  }
}

// Directories under the common root whose parent gets a new place, or that changed under a changed
// parent, are placed anew too; their parents record that a subdirectory moved.
void MarkMovedDirectories(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Common) {
  YmfsLog(1, 'I', Vcb, u"CommonRootDcb %wZ", &Common->FullFileName);
  ForSubtreeTopDown(IrpContext, Common, [&](PFCB node) {
    PFCB parent = node->ParentDcb;
    if (node->Header.NodeTypeCode != YMFS_NTC_DCB || node->FeRsn == kNoRsn || !parent) return STATUS_SUCCESS;
    const bool parentMarked = parent->FcbState & (YMFS_FCB_PENDING | YMFS_FCB_NEW_PLACE);
    const bool moves = (node->FcbState & YMFS_FCB_PENDING) || (parent->FcbState & YMFS_FCB_NEW_PLACE);
    if (parentMarked && moves) {
      node->FcbState |= YMFS_FCB_NEW_PLACE;
      node->FeRsn = kNoRsn;
      parent->FcbState |= kMovedParent | YMFS_FCB_SUBDIRS_MOVED;
    }
    return STATUS_SUCCESS;
  });
}

// The top of what a partial flush has to replan: down from the root while exactly one child carries a
// change and the node itself did not change.
PFCB ChangeRoot(PVCB Vcb, BOOLEAN KeepPending) {
  PFCB node = Vcb->RootDcb;
  while (node) {
    if (!KeepPending) node->FcbState &= ~YMFS_FCB_PENDING;
    if (!IsDir(node)) return (node->FcbState & kFileDirectoryChanged) ? node->ParentDcb : node;
    if (node->FcbState & kOwnChange) return node;
    ULONG count = 0;
    PFCB only = nullptr;
    ForEachChild(node, [&](PFCB child) {
      if ((child->FcbState & kAnyChange) && !Gone(child)) {
        ++count;
        only = child;
      }
    });
    if (count != 1) return node;
    node = only;
  }
  return nullptr;
}

NTSTATUS ZeroImage(PVCB Vcb, KGlobalBufferUseFile* Image, ULONG64 Sectors) {
  KPooledBuffer zero;
  zero.Allocate(KPOOL_NONPAGED, kSector, kZeroTag);
  if (!zero.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(zero.Buffer, 0, kSector);
  for (ULONG64 s = 0; s < Sectors; ++s) {
    const NTSTATUS status = Image->Write(kSector, zero.Buffer, static_cast<LONGLONG>(s * kSector));
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Metadata Extent write err[STS0x%08x]", status);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// The File Set Descriptor at FsdRsn and its Terminating Descriptor, in the 4,096 bytes of Fsd.
void BuildFsd(PVCB Vcb, PUCHAR Fsd) {
  std::memset(Fsd, 0, kFsdBytes);
  UdfTimestamp now{};
  YmfsNowTimestamp(Vcb, &now);
  std::memcpy(Fsd + 16, &now, sizeof(now));
  auto put16 = [&](ULONG at, USHORT v) { std::memcpy(Fsd + at, &v, sizeof(v)); };
  auto put32 = [&](ULONG at, ULONG v) { std::memcpy(Fsd + at, &v, sizeof(v)); };
  put16(28, 3);
  put16(30, 3);
  put32(32, 1);
  put32(36, 1);
  static constexpr char kOsta[] = "OSTA Compressed Unicode";
  std::memcpy(Fsd + 49, kOsta, sizeof(kOsta) - 1);
  YmfsPutLabel(Vcb, Fsd + 112, 128);
  std::memcpy(Fsd + 241, kOsta, sizeof(kOsta) - 1);
  static constexpr char kFileSet[] = "\x08JOVFS";
  std::memcpy(Fsd + 304, kFileSet, sizeof(kFileSet) - 1);
  Fsd[304 + 31] = 6;
  put32(400, Vcb->RootDcb ? Vcb->RootDcb->FeSize : 0);
  put32(404, Vcb->RootDcb ? Vcb->RootDcb->FeRsn : 0);
  YmfsMakeEntityId(Vcb, Fsd + 416, YMFS_ENTITY_DOMAIN, UDF_TAG_FSD);
  UdfFinishDescriptorTag(Fsd, kRecorded, UDF_TAG_FSD, Vcb->TagSerialNumber, Vcb->FsdRsn);
  UdfFinishDescriptorTag(Fsd + kSector, kRecorded, UDF_TAG_TD, Vcb->TagSerialNumber, Vcb->FsdRsn + 1);
}

}  // namespace

NTSTATUS YmfsUpdateFSDwithMcb(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PVCB Vcb,
                              PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage) {
  if (!IrpContext || !Vcb || !McbWritingDataLocation || !MetadataExtImage) {
    YmfsLog(1, 'E', Vcb, u"InvalidParameters IrpContext=%p,Vcb=%p, McbWritingDataLocation=%p", IrpContext, Vcb,
            McbWritingDataLocation);
    return STATUS_INVALID_PARAMETER;
  }
  const bool virtualPlace = Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH;
  const ULONG key = virtualPlace ? Vcb->FsdVirtualRsn : Vcb->FsdRsn;
  ULONG sector = 0;
  if (!YmfsMcbLookupEntryWithSector(McbWritingDataLocation, key, kSectorMode, &sector, nullptr, nullptr, nullptr,
                                    nullptr)) {
    YmfsLog(1, 'E', Vcb,
            virtualPlace ? u"McbLookupEntryWithSector(FSD) err FsdVirtualRsn=%08X, Lsn=%08X "
                         : u"McbLookupEntryWithSector(FSD) err FsdRsn=%08X, Lsn=%08X ",
            key, sector);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  if (sector == YMFS_HOLE_LSN) {
    YmfsLog(1, 'E', Vcb, u"McbLookupEntryWithSector err Vsn=%08X, Lsn=%08X ", key, sector);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  KPooledBuffer fsd;
  fsd.Allocate(KPOOL_NONPAGED, kFsdBytes, kFsdTag);
  if (!fsd.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
  BuildFsd(Vcb, static_cast<PUCHAR>(fsd.Buffer));
  // The descriptors always land in the image that the metadata write reads; the management cache only
  // mirrors them, so a cache failure cannot hide a failed image write.
  return YmfsPlaceMetadataImage(IrpContext, Vcb, isFlushAll, MetadataExtImage, static_cast<const UCHAR*>(fsd.Buffer),
                                kFsdBytes, sector, Vcb->FsdRsn, u"Metadata Extent write err[STS0x%08x]",
                                u"FS cache FSD write err[STS0x%08x]");
}

NTSTATUS YmfsUpdateMetadataExtBufferSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN isFlushAll,
                                        PLARGE_MCB McbWritingDataLocation, PLARGE_MCB MetadataNewMainMcb,
                                        PLARGE_MCB MetadataNewMirrorMcb, KGlobalBufferUseFile* MetadataExtImage,
                                        PBOOLEAN RebuildFlag, BOOLEAN isBitmapUse, BOOLEAN KeepPending) {
  YmfsLog(2, 'D', Vcb, u"Function Start isBitmapUse:%d", isBitmapUse);
  const bool fullFlushMark = Vcb->VcbState & VCB_STATE_FLAG_FULL_FLUSH;
  ULONG skipFeCount = 0;
  if (!isFlushAll) {
    Vcb->MetadataSpaceRsn = static_cast<ULONG>(Vcb->Metadata.ExtSize / kSector);
    if (fullFlushMark) {
      Vcb->FsdVirtualRsn = Vcb->MetadataSpaceRsn;
      Vcb->FsdRsn = 0;
      skipFeCount = 2;
    }
  } else {
    Vcb->FsdRsn = Vcb->FsdVirtualRsn = Vcb->MetadataSpaceRsn = 0;
  }
  Vcb->MetadataSpaceImageSector = 0;
  const bool withFsd = isFlushAll || fullFlushMark;
  if (withFsd) {
    // The FSD and its terminating descriptor take two sectors whatever the recorded extent says.
    const ULONG sectors = std::max<ULONG>((Vcb->FsdSize + kSector - 1) / kSector, kFsdBytes / kSector);
    if (!NT_SUCCESS(YmfsExpandMcbFromMetadataSpace(IrpContext, Vcb, sectors, McbWritingDataLocation))) {
      YmfsLog(1, 'E', Vcb, u"FSD alloc error.");
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }

  PFCB changeRoot = Vcb->RootDcb;
  if (!isFlushAll) {
    if (PFCB common = CommonRoot(Vcb)) MarkMovedDirectories(IrpContext, Vcb, common);
    changeRoot = ChangeRoot(Vcb, KeepPending);
  }
  if (!changeRoot) {
    YmfsLog(1, 'E', Vcb, u"Search and decide Change Root fail");
    return STATUS_FILE_CORRUPT_ERROR;
  }

  // A full flush replaces the metadata maps wholesale and hands no copies to rebuild: the planning
  // then works on scratch maps.
  LARGE_MCB scratchMain{}, scratchMirror{};
  YmfsMcbInitialize(&scratchMain, PagedPool);
  YmfsMcbInitialize(&scratchMirror, PagedPool);
  jov::TerminationHandler freeScratch([&] {
    YmfsMcbUninitialize(&scratchMain);
    YmfsMcbUninitialize(&scratchMirror);
  });
  if (!MetadataNewMainMcb) MetadataNewMainMcb = &scratchMain;
  if (!MetadataNewMirrorMcb) MetadataNewMirrorMcb = &scratchMirror;
  // Outside a full flush an entry whose metadata is clean and whose named streams are clean has nothing
  // to place in either pass: the entries that may have are gathered once, in the walk's order (placing
  // changes no entry's state but the placed one's own). The update pass of a partial flush visits the
  // same entries and those that only carry the pending mark, children before their parents (the
  // reverse of the walk's order); outside the change root nothing carries a change. So a flush after
  // one new file plans and builds that file's share, not every file of the volume that has streams.
  std::vector<PFCB> nodes, touched;
  ForSubtreeTopDown(IrpContext, changeRoot, [&](PFCB node) {
    const bool place = isFlushAll || (node->FcbState & YMFS_FCB_METADATA_DIRTY) || StreamsDirty(node);
    if (place) nodes.push_back(node);
    if (!isFlushAll && (place || (node->FcbState & YMFS_FCB_PENDING))) touched.push_back(node);
    return STATUS_SUCCESS;
  });
  auto plan = [&](BOOLEAN moveExisting) {
    for (PFCB node : nodes) {
      const NTSTATUS status = YmfsReallocFileOrDirectoryMetadata(
          IrpContext, node, McbWritingDataLocation, MetadataNewMainMcb, MetadataNewMirrorMcb, &skipFeCount,
          isFlushAll, moveExisting, isBitmapUse, YMFS_REALLOC_NODE, nullptr);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Reallocate File or Directory err %08X", status);
        return status;
      }
    }
    return STATUS_SUCCESS;
  };
  NTSTATUS status = plan(TRUE);
  if (NT_SUCCESS(status) && !isFlushAll) status = plan(FALSE);
  if (!NT_SUCCESS(status)) return status;

  const ULONG64 sectors = YmfsMappedSectors(McbWritingDataLocation);
  YmfsFreeSpaceEntryList(IrpContext, Vcb, &Vcb->MetaImageSpaceList);
  if (sectors == 0) {
    // Nothing changed since the last flush: no image to write.
    Vcb->MetaImgMcbValid = FALSE;
    if (RebuildFlag) *RebuildFlag = FALSE;
    return STATUS_NONE_MAPPED;
  }
  // The image is always built where the metadata write reads it, also on a volume with a management
  // cache (which mirrors each placed sector). Its sectors gather in the scratch file's window, partial
  // or full: without it each 2 KiB sector placed costs a read and a write of its block.
  if (MetadataExtImage->GetSize() != 0) MetadataExtImage->Free();
  status = MetadataExtImage->Allocate(KFILEBUF_FILE, sectors * kSector, kImageTag, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed err %08X", status);
    return status;
  }
  Vcb->MetaImgMcbValid = TRUE;
  status = ZeroImage(Vcb, MetadataExtImage, sectors);
  if (!NT_SUCCESS(status)) return status;

  if (withFsd) {
    status = YmfsUpdateFSDwithMcb(IrpContext, isFlushAll, Vcb, McbWritingDataLocation, MetadataExtImage);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"YmfsUpdateFSDwithMcb err %08X", status);
      return STATUS_FILE_CORRUPT_ERROR;
    }
  }

  auto update = [&](PFCB node) {
    status = YmfsUpdateFileOrDirectoryMetadata(IrpContext, Vcb, node, MetadataExtImage, McbWritingDataLocation,
                                               isFlushAll, RebuildFlag, KeepPending, YMFS_REALLOC_NODE, nullptr);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Update File or Directory err %08X", status);
    return NT_SUCCESS(status);
  };
  if (isFlushAll) {
    PFCB root = Vcb->RootDcb;
    for (PFCB node = YmfsGetNextFcbBottomUp(IrpContext, nullptr, root); node;
         node = YmfsGetNextFcbBottomUp(IrpContext, node, root)) {
      if (!update(node)) return status;
    }
  } else {
    for (auto node = touched.rbegin(); node != touched.rend(); ++node) {
      if (!update(*node)) return status;
    }
  }
  YmfsLog(2, 'D', Vcb, u"Metadata image under %wZ: %I64u sectors, %u entries planned, %u updated",
          &changeRoot->FullFileName, sectors,
          static_cast<ULONG>(nodes.size()), static_cast<ULONG>(isFlushAll ? nodes.size() : touched.size()));
  if (RebuildFlag) *RebuildFlag = Vcb->MetaImgMcbValid;
  return STATUS_SUCCESS;
}

namespace {

// Where the head block goes: the next writable address and the sectors free behind it. A retry is asked
// for with *Retry; damage marks the volume unreadable and fails.
NTSTATUS HeadBlockAddress(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG* Lsn, ULONG64* Free, bool* Retry) {
  *Retry = false;
  if (Vcb->IsREMedium) {
    const auto& p = Vcb->PhysicalPartition;
    const ULONG64 end = ULONG64{p.StartLsn} + p.LenSects;
    *Lsn = Vcb->NWA;
    *Free = end > Vcb->NWA ? end - Vcb->NWA : 0;
    return STATUS_SUCCESS;
  }
  ULONG nwa = 0, free = 0;
  UCHAR damage = 0;
  const NTSTATUS status = YmfsReadLastWrittenTrack(IrpContext, Vcb, &nwa, &free, &damage);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read track information with Status %08X", status);
    *Retry = true;
    return status;
  }
  if (damage) {
    YmfsLog(1, 'E', Vcb, u"Track info contain damage bit.");
    YmfsMarkVolumeUnreadable(IrpContext, Vcb);
    return STATUS_UNSUCCESSFUL;
  }
  *Lsn = nwa;
  *Free = free;
  return STATUS_SUCCESS;
}

// One attempt at the verified write of the head block at Lsn; a failure asks for a retry.
NTSTATUS WriteHeadBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Block, ULONG Lsn) {
  const ULONG slot = Vcb->LastWrittenSlot;
  NTSTATUS status = STATUS_SUCCESS;
  if (Vcb->MountInfo.MediumType == YMFS_MEDIUM_F1 || Vcb->MountInfo.MediumType == YMFS_MEDIUM_F2) {
    status = RwkfsReserveWrite(IrpContext, Vcb, Lsn, kHeadSectors);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Fail to ReserveWrite LSN=0x%X size=%d, error Status=%x", Lsn, kHeadSectors, status);
      YmfsSyncDriveCache(IrpContext, Vcb, slot);
      return status;
    }
  }
  status = YmfsPerformDiskVerifyWrite(IrpContext, Vcb, slot, Block, Lsn, kHeadSectors, kHeadSectors, TRUE, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsSyncDriveCache(IrpContext, Vcb, slot);
    return status;
  }
  status = YmfsSyncDriveCache(IrpContext, Vcb, slot);
  if (!NT_SUCCESS(status) || Vcb->VerifyOnWrite) return status;
  RWKFS_BLOCK_RANGE range{static_cast<LONG>(slot), Lsn, kHeadSectors};
  return YmfsVerifyRange(IrpContext, Vcb, slot, &range);
}

}  // namespace

NTSTATUS YmfsUpdateHeadFSD(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  Vcb->FsdRsn = 0;
  KPooledBuffer block;
  block.Allocate(KPOOL_NONPAGED, kHeadSectors * kSector, kHeadTag);
  if (!block.Buffer) {
    YmfsLog(1, 'E', Vcb, u"Failed to allocate FSD buffer.  Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* head = static_cast<PUCHAR>(block.Buffer);
  const ULONG headLsn = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, 0, FALSE);
  NTSTATUS status =
      YmfsPerformDiskRead(IrpContext, Vcb, LAST_WRITTEN_SLOT, head, headLsn, kHeadSectors, TRUE, 0, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read FSD.  Value is %08X", status);
    return status;
  }
  const auto* tag = reinterpret_cast<const UdfDescriptorTag*>(head);
  if (tag->TagIdentifier != UDF_TAG_FSD || !YmfsCheckDescriptorCRCAndChecksum(IrpContext, head, kSector)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_DISK_CORRUPT_ERROR);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  const ULONG rootSize = Vcb->RootDcb->FeSize, rootRsn = Vcb->RootDcb->FeRsn;
  const USHORT partition = 0;
  std::memcpy(head + 400, &rootSize, sizeof(rootSize));
  std::memcpy(head + 404, &rootRsn, sizeof(rootRsn));
  std::memcpy(head + 408, &partition, sizeof(partition));
  UdfFinishDescriptorTag(head, kRecorded, tag->TagIdentifier, tag->TagSerialNumber, tag->TagLocation);

  ULONG written = 0;
  for (ULONG retry = 0;; ++retry) {
    ULONG lsn = 0;
    ULONG64 free = 0;
    bool again = false;
    status = HeadBlockAddress(IrpContext, Vcb, &lsn, &free, &again);
    if (!again && !NT_SUCCESS(status)) return status;
    if (!again) {
      if (free < kHeadSectors) {
        YmfsLog(1, 'E', Vcb, u"Remain sector size is not enough to write Metadata(FSD), size %d",
                static_cast<ULONG>(free));
        return STATUS_FILE_CORRUPT_ERROR;
      }
      status = WriteHeadBlock(IrpContext, Vcb, head, lsn);
      if (NT_SUCCESS(status)) {
        written = lsn;
        break;
      }
    }
    if (retry >= Vcb->MaxWriteMetaRetry) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      return status;
    }
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X, retry[%d/%d]", status, retry + 1,
            Vcb->MaxWriteMetaRetry);
  }

  Vcb->NWA = written + kHeadSectors;
  const auto& p = Vcb->PhysicalPartition;
  if (p.StartLsn && p.LenSects && ULONG64{Vcb->NWA} >= ULONG64{p.StartLsn} + p.LenSects) {
    YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA, p.StartLsn,
            p.LenSects);
    return STATUS_UNSUCCESSFUL;
  }
  for (PLARGE_MCB map : {&Vcb->Metadata.MetadataMCB, &Vcb->Metadata.MirrorMetadataMCB}) {
    status = YmfsMcbSwapHeadBlock(map, written, kSectorMode);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", status);
      return status;
    }
  }
  return STATUS_SUCCESS;
}
