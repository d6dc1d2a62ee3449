// Stream snapshots of generation-3 write-once media (0xF2).
//
// The mount keeps the streams of a file on such a volume as records on the main file and lets its
// stream directory go (structures/dir_build.cpp). The create path brings them back on demand: the
// stream directory is set up again at the place the main file saved, and a stream's control block is
// rebuilt from its record, so that a later open of the stream (the parity stream of a file) finds it.
// A stream created on such a volume gets its record at once, and its close brings the record up to date
// and lets the control block go again. Only the first record is ever looked at: such a volume holds
// one stream per file.
//
// The caller holds the Vcb exclusively (create, close); the main file is held exclusively while its
// stream directory or a stream is built.
#include "dispatch/stream_snapshots.h"

#include "structures/ecma167.h"
#include "structures/extent_map.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/klist.h"

namespace {

constexpr UCHAR kFileTypeFile = 5;
constexpr UCHAR kFileTypeStreamDirectory = 13;
constexpr USHORT kStreamFileFlags = 0x2020;  // a stream's entry, archive
constexpr ULONG kStreamEntryTag = jov::PoolTag("Mq48");
constexpr char16_t kParityStreamName[] = u"*ECC_Parity_V100_N=516_K=512";

// A zeroed 2048-byte work buffer for a placeholder FID and then a new entry.
struct WorkBuffer {
  WorkBuffer() {
    buffer.Allocate(KPOOL_PAGED, YMFS_SECTOR_SIZE, jov::PoolTag("Mq01"));
    RtlZeroMemory(buffer.Buffer, YMFS_SECTOR_SIZE);
  }
  ~WorkBuffer() { buffer.Free(); }
  PUCHAR get() const { return static_cast<PUCHAR>(buffer.Buffer); }
  void Clear() const { RtlZeroMemory(buffer.Buffer, YMFS_SECTOR_SIZE); }
  KPooledBuffer buffer;
};

// Fills Node from a new Extended File Entry of the UDF file type.
bool FillFromNewEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Node, const WorkBuffer& Work, UCHAR FileType,
                      ULONG64 UniqueId) {
  Work.Clear();
  YmfsInitializeNewEfe(Vcb, Work.get(), FileType, UniqueId);
  return YmfsInitializeFcbOrDcbByFe(IrpContext, Vcb, Node, Work.get() + sizeof(UdfDescriptorTag), nullptr, FALSE);
}

PSTREAM_ENTRY FirstRecord(PFCB MainFcb) {
  KList records(&MainFcb->StreamEntryList, offsetof(STREAM_ENTRY, Links), TRUE);
  return static_cast<PSTREAM_ENTRY>(records.GetHead());
}

}  // namespace

BOOLEAN YmfsStreamsKeptAsSnapshots(PVCB Vcb) { return Vcb->MountInfo.MediumType == YMFS_MEDIUM_TYPE_F2; }

BOOLEAN YmfsStreamNameAllowed(PVCB Vcb, PCUNICODE_STRING StreamName) {
  if (!YmfsStreamsKeptAsSnapshots(Vcb)) return TRUE;
  const USHORT bytes = sizeof(kParityStreamName) - sizeof(char16_t);
  return StreamName->Length == bytes && RtlCompareMemory(StreamName->Buffer, kParityStreamName, bytes) == bytes;
}

NTSTATUS YmfsSetUpKeptStreamDirectory(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MainFcb) {
  YmfsAcquireExclusiveFcb(IrpContext, MainFcb);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(MainFcb->Header.Resource); });
  const ULONG mainState = MainFcb->FcbState;
  WorkBuffer work;
  static const WCHAR kName[] = u"$StreamDir";
  UNICODE_STRING name{static_cast<USHORT>(sizeof(kName) - sizeof(WCHAR)), sizeof(kName), const_cast<PWSTR>(kName)};
  const ULONG fidSize = YmfsMakeDummyFid(work.get(), TRUE, &name, FALSE, MainFcb->StreamDirIcbLbn,
                                         static_cast<ULONG>(MainFcb->UniqueID), TRUE);
  if (!fidSize) return STATUS_OBJECT_NAME_INVALID;
  PDCB directory =
      YmfsCreateDcb(IrpContext, Vcb, nullptr, fidSize, work.get() + sizeof(UdfDescriptorTag), TRUE, MainFcb);
  if (!directory) {
    MainFcb->FcbState = mainState;
    return STATUS_UNSUCCESSFUL;
  }
  if (!FillFromNewEntry(IrpContext, Vcb, directory, work, kFileTypeStreamDirectory, MainFcb->UniqueID)) {
    // The directory leaves without taking the main file's streams with it.
    YmfsDetachStreamFcb(IrpContext, &directory);
    MainFcb->StreamDcb = nullptr;
    MainFcb->FcbState = mainState;
    return STATUS_UNSUCCESSFUL;
  }
  directory->UniqueID = MainFcb->UniqueID;
  directory->FeRsn = MainFcb->StreamDirIcbLbn;
  // The saved state was taken while the mount walked the directory: its walk mark does not stay.
  directory->FcbState = MainFcb->StreamDirState & ~FCB_STATE_BUILDING;
  MainFcb->FcbState = mainState;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsRebuildStreamFromSnapshot(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MainFcb, PCUNICODE_STRING StreamName,
                                       PFCB* Stream) {
  *Stream = nullptr;
  PSTREAM_ENTRY record = FirstRecord(MainFcb);
  PDCB directory = MainFcb->StreamDcb;
  if (!record || !directory || !RtlEqualUnicodeString(&record->Name, StreamName, TRUE)) {
    YmfsLog(1, 'E', Vcb, u"Stream file not found=%wZ", StreamName);
    return STATUS_NOT_FOUND;
  }
  YmfsAcquireExclusiveFcb(IrpContext, MainFcb);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(MainFcb->Header.Resource); });
  WorkBuffer work;
  const ULONG fidSize = YmfsMakeDummyFid(work.get(), FALSE, StreamName, FALSE, YMFS_NO_PLACE,
                                         static_cast<ULONG>(MainFcb->UniqueID), FALSE);
  if (!fidSize) {
    YmfsLog(1, 'E', Vcb, u"YmfsMakeDummyFid Failed.  FidSize=%u", fidSize);
    return STATUS_OBJECT_NAME_INVALID;
  }
  PFCB stream = YmfsCreateFcb(IrpContext, Vcb, directory, fidSize, work.get() + sizeof(UdfDescriptorTag));
  if (!stream) {
    YmfsLog(1, 'E', Vcb, u"YmfsCreateFcb Failed.");
    return STATUS_UNSUCCESSFUL;
  }
  if (!FillFromNewEntry(IrpContext, Vcb, stream, work, kFileTypeFile, MainFcb->UniqueID)) {
    YmfsLog(1, 'E', Vcb, u"YmfsInitializeFcbOrDcbByFe Failed.");
    // The half-built stream leaves its directory; the record and the directory stay.
    YmfsDetachStreamFcb(IrpContext, &stream);
    return STATUS_UNSUCCESSFUL;
  }
  stream->UniqueID = MainFcb->UniqueID;
  stream->MainFcb = MainFcb;
  stream->StreamIndex = record->StreamIndex;
  stream->FcbState = record->FcbState;
  stream->FeRsn = record->FeRsn;
  stream->Header.FileSize.QuadPart = static_cast<LONGLONG>(record->FileSize);
  stream->Header.ValidDataLength.QuadPart = static_cast<LONGLONG>(record->FileSize);
  stream->ValidDataToDisk = record->FileSize;
  stream->Header.AllocationSize.QuadPart =
      LONGLONG{YmfsMcbGetMappedLength(&record->ExtMcb, 0)} * YMFS_SECTOR_SIZE;
  YmfsMcbDuplicate(&record->ExtMcb, FALSE, &stream->ExtMcb);
  YmfsMcbDuplicate(&record->AllocMcb, TRUE, &stream->AllocMcb);
  stream->AdsOffset = record->AdsOffset;
  stream->FirstAedRsn = record->FirstAedRsn;
  stream->FileFlags |= kStreamFileFlags;
  stream->CreationTime = MainFcb->CreationTime;
  stream->LastAccessTime = MainFcb->LastAccessTime;
  stream->LastWriteTime = MainFcb->LastWriteTime;
  stream->LastAttributeTime = MainFcb->LastAttributeTime;
  directory->FeRsn = MainFcb->StreamDirIcbLbn;
  directory->FcbState = MainFcb->StreamDirState & ~FCB_STATE_BUILDING;
  *Stream = stream;
  return STATUS_SUCCESS;
}

BOOLEAN YmfsSnapshotNewStream(PVCB Vcb, PFCB MainFcb, PFCB Stream) {
  auto record = static_cast<PSTREAM_ENTRY>(MyAllocatePool(YMFS_POOL_PAGED, sizeof(STREAM_ENTRY), kStreamEntryTag));
  if (!record) {
    YmfsLog(1, 'E', Vcb, u"Stream Info Initialize failure.");
    return FALSE;
  }
  RtlZeroMemory(record, sizeof(STREAM_ENTRY));
  if (!YmfsInitializeFcbSnapshot(record, Stream)) {
    YmfsLog(1, 'E', Vcb, u"Stream Info Initialize failure.");
    MyFreePoolWithTag(record, kStreamEntryTag);
    return FALSE;
  }
  record->StreamIndex = Stream->StreamIndex;
  if (PDCB directory = MainFcb->StreamDcb) {
    MainFcb->StreamDirIcbLbn = directory->FeRsn;
    MainFcb->StreamDirState = directory->FcbState;
  }
  KList records(&MainFcb->StreamEntryList, offsetof(STREAM_ENTRY, Links), TRUE);
  records.AddTail(record);
  return TRUE;
}


namespace {

// The stream's current state saved into its main file's record.
void SaveIntoRecord(PSTREAM_ENTRY Record, PFCB Stream) {
  if (!RtlEqualUnicodeString(&Record->Name, &Stream->ExactCaseLongName, FALSE)) {
    UNICODE_STRING name{};
    RwkfsrUnicodeAlloccateAndCopy(&name, &Stream->ExactCaseLongName, jov::PoolTag("MqFB"));
    if (Record->Name.Buffer) MyFreePool(Record->Name.Buffer);
    Record->Name = name;
  }
  Record->FcbState = Stream->FcbState;
  Record->FeRsn = Stream->FeRsn;
  Record->FileSize = static_cast<ULONG64>(Stream->Header.FileSize.QuadPart);
  FsRtlTruncateLargeMcb(&Record->ExtMcb, 0);
  FsRtlTruncateLargeMcb(&Record->AllocMcb, 0);
  YmfsMcbDuplicate(&Stream->ExtMcb, FALSE, &Record->ExtMcb);
  YmfsMcbDuplicate(&Stream->AllocMcb, TRUE, &Record->AllocMcb);
  Record->AdsOffset = Stream->AdsOffset;
  Record->FirstAedRsn = Stream->FirstAedRsn;
}

}  // namespace

void YmfsCloseKeptStream(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb) {
  const bool directory = YmfsIsDirectory(Fcb);
  PDCB streamDirectory = directory ? Fcb : Fcb->ParentDcb;
  PFCB main = Fcb->MainFcb;
  // A stream orphaned by its main file's deletion is delete-pending and went with its last close.
  if (!main) return;
  if (directory) {
    YmfsLog(2, 'D', Vcb, u"StreamDir case. force delete");
  } else {
    PSTREAM_ENTRY record = FirstRecord(main);
    if (!record) {
      YmfsLog(1, 'E', Vcb, u"Unexpected case: StreamInfo is empty");
      YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, TRUE);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    SaveIntoRecord(record, Fcb);
    if (streamDirectory) {
      main->StreamDirIcbLbn = streamDirectory->FeRsn;
      main->StreamDirState = streamDirectory->FcbState;
    }
    // A stream still open keeps its directory, even when a delete took it out of the directory's
    // children at its cleanup already: its own delete at its last close takes the directory along.
    if (Fcb->OpenCount != 0) return;
    PFCB stream = Fcb;
    YmfsDetachStreamFcb(IrpContext, &stream);
  }
  if (streamDirectory && main->StreamDcb == streamDirectory &&
      IsListEmpty(&streamDirectory->Specific.Dcb.ChildList) && streamDirectory->OpenCount == 0) {
    YmfsDetachStreamFcb(IrpContext, &streamDirectory);
    main->StreamDcb = nullptr;
  }
}
