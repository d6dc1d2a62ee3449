// Building a directory's contents from its File Identifier Descriptors.
//
// YmfsInitializeDcb initialises the directory from its own entry, reads its FID stream and creates an
// FCB or DCB for every live FID, in the order of the stream; with the build-children flag each child is
// initialised at once. Bad children are dropped. A FID that breaks the stream (it overruns the data, or
// its tag or CRC is wrong) stops the walk: the children built so far stay and the volume becomes
// read-only. A FID that breaks the volume (metadata characteristic, unknown compression, a directory
// that is the walked directory itself or one of its ancestors) marks the volume raw.
//
// The medium decides the depth of the tree, the stack of a kernel thread is small and fixed: the
// subdirectories a build creates go on a work list and are built one after the other, so the stack a
// build needs does not grow with the tree. A stream directory holds streams only, and a stream has no
// stream directory of its own (the fill refuses one), so the fill of a file nests at most one stream
// directory build inside a build.
//
// On medium type 0xF2 the streams of a file are not kept as FCBs: each becomes a StreamEntry of its
// main file, and the stream directory is then detached by the file's fill.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/file_entry.h"
#include "support/klist.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_tag.h"

namespace {

constexpr ULONG kDebugPrintFcb = 0x8;
constexpr UCHAR kFidDirectory = 0x02;
constexpr UCHAR kFidDeleted = 0x04;
constexpr UCHAR kFidParent = 0x08;
constexpr UCHAR kFidMetadata = 0x10;

// Turns a new stream FCB into a StreamEntry of its main file and frees the FCB.
void KeepAsStreamEntry(PIRP_CONTEXT IrpContext, PDCB Dcb, PFCB MainFcb, PFCB* Stream) {
  auto entry = static_cast<PSTREAM_ENTRY>(
      YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, sizeof(STREAM_ENTRY), jov::PoolTag("Mq48")));
  RtlZeroMemory(entry, sizeof(STREAM_ENTRY));
  YmfsInitializeFcbSnapshot(entry, *Stream);
  entry->StreamIndex = (*Stream)->StreamIndex;
  KList list(&MainFcb->StreamEntryList, offsetof(STREAM_ENTRY, Links), TRUE);
  list.AddTail(entry);
  MainFcb->StreamDirIcbLbn = Dcb->FeRsn;
  MainFcb->StreamDirState = Dcb->FcbState;
  YmfsDetachStreamFcb(IrpContext, Stream);
}

}  // namespace

PFCB YmfsCreateFileChild(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, ULONG FidSize, const UCHAR* Fid, PFCB MainFcb,
                         PULONG StreamCounter) {
  PFCB child = YmfsCreateFcb(IrpContext, Vcb, Dcb, FidSize, Fid + sizeof(UdfDescriptorTag));
  if (child && YmfsIsStream(child) && MainFcb) {
    child->MainFcb = MainFcb;
    child->StreamIndex = (*StreamCounter)++;
    child->FileFlags |= 0x2000;
  }
  return child;
}

bool YmfsDirectoryToBeWalked(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, PCSTR Routine, ULONG Line) {
  if (Dcb->FcbState & FCB_STATE_UNSUPPORTED) {
    YmfsLog(1, 'I', Vcb, u"Unsupported directory");
    return false;
  }
  if (Dcb->FcbState & FCB_STATE_BAD) {
    YmfsLog(1, 'I', Vcb, u"Removing directory");
    return false;
  }
  if ((Vcb->DebugFlags & kDebugPrintFcb) && !YmfsIsStream(Dcb)) {
    const ULONG lsn =
        Dcb->FeRsn == YMFS_NO_PLACE ? YMFS_NO_PLACE : YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, Dcb->FeRsn, FALSE);
    DbgPrint("JOVUDFSR::%s(%d) %wZ RSN=%X/LSN=%X\n", Routine, Line, &Dcb->LongName.Unicode, Dcb->FeRsn, lsn);
  }
  return true;
}

namespace {

// The directory among Dcb and its ancestors whose entry lies at metadata sector Rsn, if any: a
// directory FID naming it would make the tree a cycle.
PDCB AncestorAt(PDCB Dcb, ULONG Rsn) {
  for (PDCB node = Dcb; node; node = node->ParentDcb)
    if (node->FeRsn == Rsn) return node;
  return nullptr;
}

// Initialises one directory and walks its FIDs. With BuildChildren the files are initialised at once
// and the subdirectories created here are appended to Pending, to be built by the caller.
BOOLEAN BuildOneDirectory(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN BuildChildren, PFCB MainFcb, BOOLEAN FromFsCache, std::vector<PDCB>& Pending) {
  if (Dcb->FcbCondition != FcbNeedsToBeInitialized) return TRUE;
  if (!YmfsInitializeFcb(IrpContext, Vcb, Dcb, GlobalBuffer, FromFsCache)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  if (!YmfsDirectoryToBeWalked(IrpContext, Vcb, Dcb, "YmfsInitializeDcb", __LINE__)) return TRUE;

  KPooledBuffer fids;
  bool error = false;
  const bool streamDirectory = YmfsIsStream(Dcb);
  ULONG droppedBad = 0;  // streams dropped as bad during the walk
  ULONG kept = 0;        // streams kept, as FCBs or as StreamEntry records
  // While the walk runs, deleting a bad stream that empties the directory does not mark the directory
  // bad: later FIDs may still add streams. The walk decides at its end.
  Dcb->FcbState |= FCB_STATE_BUILDING;
  jov::TerminationHandler finish([&] {
    Dcb->FcbState &= ~FCB_STATE_BUILDING;
    if (error) YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
    fids.Free();
  });
  PUCHAR data = nullptr;
  ULONG64 size = static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart);
  if (!YmfsPerformDirectoryRead(IrpContext, Dcb, &fids, &data, &size, GlobalBuffer, FromFsCache) || !data ||
      size == 0) {
    YmfsLog(1, 'W', Vcb, u"Error occur in reading FID.");
    error = true;
    return TRUE;
  }
  // The walk never leaves the data that was read.
  if (fids.Buffer == data && size > fids.Length) size = fids.Length;

  ULONG streamCounter = 0;
  ULONG64 offset = 0;
  while (offset + sizeof(UdfFileIdentifierDescriptor) < size) {
    const UCHAR* fid = data + offset;
    const auto head = reinterpret_cast<const UdfFileIdentifierDescriptor*>(fid);
    const ULONG fidSize =
        (sizeof(UdfFileIdentifierDescriptor) + head->LengthOfImplementationUse + head->LengthOfFileIdentifier + 3) & ~3u;
    if (offset + fidSize > size) {
      YmfsLog(1, 'W', Vcb, u"Fid Size Over, TotalFidSize=%ld, Vbo=%lld, ThisFidSize=%ld.", static_cast<ULONG>(size),
              offset, fidSize);
      error = true;
      return FALSE;
    }
    if (head->Tag.TagIdentifier != 257) {
      YmfsLog(1, 'W', Vcb, u"FID tag Error. stop FID reading.");
      error = true;
      return FALSE;
    }
    if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, fid, fidSize)) {
      YmfsLog(1, 'W', Vcb, u"FID CRC or CheckSum Error. stop FID reading.");
      error = true;
      return FALSE;
    }
    const UCHAR characteristics = head->FileCharacteristics;
    if (characteristics & kFidMetadata) {
      YmfsLog(1, 'E', Vcb, u"File Characteristic Bit4 is 1(Metadata).");
      YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
      return FALSE;
    }
    if (head->LengthOfImplementationUse)
      YmfsLog(3, 'D', Vcb, u"FID has implmentation use(%d).", head->LengthOfImplementationUse);
    offset += fidSize;
    if (characteristics & (kFidDeleted | kFidParent)) continue;
    if (head->LengthOfFileIdentifier) {
      const UCHAR compression = fid[sizeof(UdfFileIdentifierDescriptor) + head->LengthOfImplementationUse];
      if (compression == 254 || compression == 255) {
        YmfsLog(1, 'E', Vcb, u"Invalid Compression ID(0x%08X) on exist FID.", compression);
        continue;
      }
      if (compression != 8 && compression != 16) {
        YmfsLog(1, 'E', Vcb, u"Invalid Compression ID(0x%08X).", compression);
        YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
        return FALSE;
      }
    }
    // A name that gives no character cannot be built into a node: the entry is skipped, its folder stays.
    WCHAR decoded[UDF_TRANSLATED_NAME_BUFFER_CHARS];
    const LONG characters =
        UDFUncompressUnicode(head->LengthOfFileIdentifier,
                             fid + sizeof(UdfFileIdentifierDescriptor) + head->LengthOfImplementationUse, 255, decoded);
    if (characters < 1) {
      YmfsLog(1, 'E', Vcb, u"Unreadable file identifier (L_FI=%d) on exist FID in %wZ (RSN=%X).",
              head->LengthOfFileIdentifier, &Dcb->FullFileName, head->Icb.LogicalBlockNumber);
      continue;
    }

    PFCB child = nullptr;
    if (characteristics & kFidDirectory) {
      if (streamDirectory) {
        // A stream directory holds streams only; a directory in it is left out.
        YmfsLog(1, 'E', Vcb, u"Directory in stream directory %wZ is ignored (RSN=%X).", &Dcb->FullFileName,
                head->Icb.LogicalBlockNumber);
        YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
        continue;
      }
      if (PDCB ancestor = AncestorAt(Dcb, head->Icb.LogicalBlockNumber)) {
        YmfsLog(1, 'E', Vcb, u"Directory cycle: %wZ names the directory %wZ (RSN=%X, UniqueID=%I64X).",
                &Dcb->FullFileName, &ancestor->FullFileName, ancestor->FeRsn, ancestor->UniqueID);
        YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, TRUE);
        return FALSE;
      }
      child = YmfsCreateDcb(IrpContext, Vcb, Dcb, fidSize, fid + sizeof(UdfDescriptorTag), FALSE, nullptr);
      if (child && BuildChildren) Pending.push_back(child);
      continue;
    }
    child = YmfsCreateFileChild(IrpContext, Vcb, Dcb, fidSize, fid, MainFcb, &streamCounter);
    if (child && BuildChildren) {
      if (!YmfsInitializeFcb(IrpContext, Vcb, child, GlobalBuffer, FromFsCache)) {
        YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
        YmfsLog(3, 'D', Vcb, u"Fail to itnitialize this FCB/DCB.(FCB is file case)");
        return FALSE;
      }
      if (Vcb->MountInfo.MediumType == YMFS_MEDIUM_TYPE_F2 && streamDirectory && MainFcb &&
          !(child->FcbState & FCB_STATE_BAD)) {
        KeepAsStreamEntry(IrpContext, Dcb, MainFcb, &child);
        ++kept;
      }
    }
    if (!child) continue;
    if (child->FcbState & FCB_STATE_BAD) {
      YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
      YmfsLog(3, 'D', Vcb, u"FCB/DCB is removed from Parent DCB.");
      ++droppedBad;
    } else {
      ++kept;
    }
  }
  // A stream directory whose every stream was bad is bad itself.
  if (streamDirectory && droppedBad && !kept && IsListEmpty(&Dcb->Specific.Dcb.ChildList))
    Dcb->FcbState |= FCB_STATE_BAD;
  if (offset != static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart)) {
    YmfsLog(1, 'W', Vcb, u"Total FIDs Size are Different, TotalFIDsSize=%I64d, FE.InfLen=%I64d.", offset,
            Dcb->Header.FileSize.QuadPart);
    error = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOLEAN YmfsInitializeDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN BuildChildren, PFCB MainFcb, BOOLEAN FromFsCache) {
  // Directories created by this build and not built yet; the last one is built first, so the tree is
  // built depth first, as the FIDs name it.
  std::vector<PDCB> pending;
  auto build = [&](PDCB dcb, BOOLEAN buildChildren, PFCB mainFcb) {
    const size_t before = pending.size();
    const BOOLEAN built =
        BuildOneDirectory(IrpContext, Vcb, dcb, GlobalBuffer, buildChildren, mainFcb, FromFsCache, pending);
    std::reverse(pending.begin() + static_cast<ptrdiff_t>(before), pending.end());
    return built;
  };
  if (!build(Dcb, BuildChildren, MainFcb)) return FALSE;
  while (!pending.empty()) {
    PDCB child = pending.back();
    pending.pop_back();
    if (!build(child, TRUE, nullptr)) {
      // The child goes with whatever it created; what is still pending below it went with it.
      YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
      YmfsLog(3, 'D', Vcb, u"Fail to itnitialize this FCB/DCB.(FCB is directory case)");
      return FALSE;
    }
    if (child->FcbState & FCB_STATE_BAD) {
      YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
      YmfsLog(3, 'D', Vcb, u"FCB/DCB is removed from Parent DCB.");
    }
  }
  return TRUE;
}
