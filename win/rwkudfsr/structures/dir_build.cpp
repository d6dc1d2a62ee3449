// Building a directory's contents from its File Identifier Descriptors.
//
// YmfsInitializeDcb initialises the directory from its own entry, reads its FID stream and creates an
// FCB or DCB for every live FID, in the order of the stream; with the build-children flag each child is
// initialised at once, subdirectories recursively. Bad children are dropped. A FID that breaks the
// stream (it overruns the data, or its tag or CRC is wrong) stops the walk: the children built so far
// stay and the volume becomes read-only. A FID that breaks the volume (metadata characteristic, unknown
// compression) marks the volume raw.
//
// On medium type 0xF2 the streams of a file are not kept as FCBs: each becomes a StreamEntry of its
// main file, and the stream directory is then detached by the file's fill.
#include <cstring>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/file_entry.h"
#include "support/klist.h"
#include "structures/metadata_map.h"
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

BOOLEAN YmfsInitializeDcb(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Dcb, KGlobalBufferUseFile* GlobalBuffer,
                          BOOLEAN BuildChildren, PFCB MainFcb, BOOLEAN FromFsCache) {
  if (Dcb->FcbCondition != FcbNeedsToBeInitialized) return TRUE;
  if (!YmfsInitializeFcb(IrpContext, Vcb, Dcb, GlobalBuffer, FromFsCache)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  if (!YmfsDirectoryToBeWalked(IrpContext, Vcb, Dcb, "YmfsInitializeDcb", __LINE__)) return TRUE;

  KPooledBuffer fids;
  bool error = false;
  jov::TerminationHandler finish([&] {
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

    PFCB child = nullptr;
    if (characteristics & kFidDirectory) {
      child = YmfsCreateDcb(IrpContext, Vcb, Dcb, fidSize, fid + sizeof(UdfDescriptorTag), FALSE, nullptr);
      if (child && BuildChildren && !YmfsInitializeDcb(IrpContext, Vcb, child, GlobalBuffer, TRUE, nullptr, FromFsCache)) {
        YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
        YmfsLog(3, 'D', Vcb, u"Fail to itnitialize this FCB/DCB.(FCB is directory case)");
        return FALSE;
      }
    } else {
      child = YmfsCreateFileChild(IrpContext, Vcb, Dcb, fidSize, fid, MainFcb, &streamCounter);
      if (child && BuildChildren) {
        if (!YmfsInitializeFcb(IrpContext, Vcb, child, GlobalBuffer, FromFsCache)) {
          YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
          YmfsLog(3, 'D', Vcb, u"Fail to itnitialize this FCB/DCB.(FCB is file case)");
          return FALSE;
        }
        if (Vcb->MountInfo.MediumType == YMFS_MEDIUM_TYPE_F2 && YmfsIsStream(Dcb) && MainFcb)
          KeepAsStreamEntry(IrpContext, Dcb, MainFcb, &child);
      }
    }
    if (child && (child->FcbState & FCB_STATE_BAD)) {
      YmfsDeleteFcb(IrpContext, &child, FALSE, FALSE);
      YmfsLog(3, 'D', Vcb, u"FCB/DCB is removed from Parent DCB.");
    }
  }
  if (offset != static_cast<ULONG64>(Dcb->Header.FileSize.QuadPart)) {
    YmfsLog(1, 'W', Vcb, u"Total FIDs Size are Different, TotalFIDsSize=%I64d, FE.InfLen=%I64d.", offset,
            Dcb->Header.FileSize.QuadPart);
    error = true;
    return FALSE;
  }
  return TRUE;
}
