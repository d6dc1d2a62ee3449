// The last step of reading a volume at mount: the image of the metadata file, the File Set Descriptor
// sequence read from it, the root directory, the whole tree of FCBs built directory by directory, and
// a count walk that holds the numbers of files and directories against the volume's limits and raises
// the next unique ID above every one on the volume. Every failure after the first allocation leaves
// the volume raw. A rollback mount then recovers what its metadata no longer reaches: in operation
// mode 1 the first metadata sector no known descriptor uses is searched for an interrupted file; in
// mode 2 the files of the rollback point's EFE cache file are rebuilt.
#include <algorithm>
#include <cstring>

#include "mount/efe_cache.h"
#include "structures/extent_map.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "fs_cache/fs_cache.h"
#include "support/global_buffer_use_file.h"
#include "kernel/seh.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_tag.h"
#include "volume/volume_descriptors.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kLabelCharacters = 63;
constexpr ULONG kLabelField = 112;
constexpr NTSTATUS kWrongDescriptor = static_cast<NTSTATUS>(0xC000014F);
constexpr NTSTATUS kFileCorrupt = static_cast<NTSTATUS>(0xC0000102);
constexpr ULONG kWalkWrongTag = 0xC0000032;
constexpr char16_t kParityStreamName[] = u"*ECC_Parity_V100_N=516_K=512";
constexpr USHORT kTagSpaceBitmap = 264;
constexpr ULONG kBitmapHeader = 24;
constexpr ULONG kEfePathBytes = 564;
constexpr ULONG kRollbackSearch = 1;
constexpr ULONG kRollbackEfeCache = 2;
// The largest EFE cache file read whole into memory.
constexpr ULONG kMaxEfeCacheFileSize = 0x40000000;

PFCB FirstChild(PFCB Dcb) {
  PLIST_ENTRY head = &Dcb->Specific.Dcb.ChildList;
  return head->Flink == head ? nullptr : CONTAINING_RECORD(head->Flink, FCB, ParentDcbLinks);
}

PFCB NextSibling(PFCB Fcb) {
  PLIST_ENTRY head = &Fcb->ParentDcb->Specific.Dcb.ChildList;
  PLIST_ENTRY next = Fcb->ParentDcbLinks.Flink;
  return next == head ? nullptr : CONTAINING_RECORD(next, FCB, ParentDcbLinks);
}

bool IsParityStream(const UNICODE_STRING& name) {
  const USHORT bytes = sizeof(kParityStreamName) - sizeof(char16_t);
  return name.Length == bytes && RtlCompareMemory(name.Buffer, kParityStreamName, bytes) == bytes;
}

// The parse's working state; every buffer goes when the parse ends.
struct MetadataParse {
  PIRP_CONTEXT irpContext;
  PVCB vcb;
  KGlobalBufferUseFile image;
  bool imageAllocated = false;
  KPooledBuffer fsd;
  KPooledBuffer bitmap;  // the rebuilt metadata bitmap of rollback operation mode 1
  bool fromCache = false;
  ULONG64 highestUniqueId = 0;  // of every node the count walk met
  PFCB lastDataFcb = nullptr;   // the last file with data the count walk met

  ~MetadataParse() {
    bitmap.Free();
    fsd.Free();
    if (imageAllocated) image.Free();
  }
  KGlobalBufferUseFile* Image() { return fromCache ? nullptr : &image; }

  NTSTATUS Run(BOOLEAN UseMain, PWSTR LabelBuffer, BOOLEAN FromFsCache, BOOLEAN ToFsCache, PULONG MetadataFeLsnLimit);
  NTSTATUS ReadFileSet(BOOLEAN UseMain, PWSTR LabelBuffer);
  NTSTATUS BuildTree();
  NTSTATUS CountWalk();
  void AllocateBitmap();
  void Mark(ULONG Rsn, ULONG64 Length);
  void Recover();
  void LoadEfeCacheFile(PCWSTR Path);
};

// Every metadata sector free at first; the count walk clears the sectors of the descriptors it meets.
void MetadataParse::AllocateBitmap() {
  const ULONG bits = static_cast<ULONG>(vcb->Metadata.ExtSize / kSector);
  const ULONG bytes = (bits + 7) / 8;
  bitmap.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kBitmapHeader + bytes + 1, jov::PoolTag("Mq28"));
  auto data = static_cast<PUCHAR>(bitmap.Buffer);
  std::memcpy(data, &kTagSpaceBitmap, sizeof(kTagSpaceBitmap));
  std::memcpy(data + 16, &bits, sizeof(bits));
  std::memcpy(data + 20, &bytes, sizeof(bytes));
  std::memset(data + kBitmapHeader, 0xFF, bytes);
}

void MetadataParse::Mark(ULONG Rsn, ULONG64 Length) {
  if (!bitmap.Buffer || Rsn == YMFS_NO_PLACE) return;
  const ULONG64 rounded = (Length + kSector - 1) / kSector * kSector;
  YmfsMarkSpaceBitmapUsed(static_cast<PUCHAR>(bitmap.Buffer) + 16, Rsn, rounded);
}

NTSTATUS MetadataParse::Run(BOOLEAN UseMain, PWSTR LabelBuffer, BOOLEAN FromFsCache, BOOLEAN ToFsCache,
                            PULONG MetadataFeLsnLimit) {
  fromCache = FromFsCache;
  if (!FromFsCache) {
    const ULONG64 size = UseMain ? vcb->Metadata.ExtSize : vcb->Metadata.MirrorExtSize;
    if (!ToFsCache) {
      const NTSTATUS status = image.Allocate(KFILEBUF_FILE, size, jov::PoolTag("Mq28"), TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', vcb, u"Memory shortage.(%08X)", status);
        YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
        return status;
      }
      imageAllocated = true;
    }
    const NTSTATUS status =
        YmfsMapMetadataFile(irpContext, vcb, &image, size, !UseMain, ToFsCache, MetadataFeLsnLimit);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] Parse FS error: Cannot map metadata(%08X)", vcb->DosName,
              vcb->UniqueID, status);
      YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_CANNOT_READ);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    fromCache = ToFsCache;
  }
  NTSTATUS status = ReadFileSet(UseMain, LabelBuffer);
  if (!NT_SUCCESS(status)) return status;
  status = BuildTree();
  if (!NT_SUCCESS(status)) return status;
  status = CountWalk();
  if (!NT_SUCCESS(status)) return status;
  if (vcb->RootDcb->FcbState & FCB_STATE_UNSUPPORTED) {
    YmfsLog(1, 'E', vcb, u"Failed to read Root Directory");
    return STATUS_SUCCESS;
  }
  vcb->VcbState |= VCB_STATE_FLAG_METADATA_PARSED;
  if (vcb->RollbackMode &&
      (vcb->RollbackOperationMode == kRollbackSearch || vcb->RollbackOperationMode == kRollbackEfeCache)) {
    Recover();
  }
  return STATUS_SUCCESS;
}

// Nothing that fails here changes the parse's result.
void MetadataParse::Recover() {
  KPooledBuffer pathBuffer;
  jov::TerminationHandler release([&] { pathBuffer.Free(); });
  pathBuffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kEfePathBytes, jov::PoolTag("FMqM"));
  auto path = static_cast<PWSTR>(pathBuffer.Buffer);
  const bool efeCache = vcb->RollbackOperationMode == kRollbackEfeCache;
  const NTSTATUS status = RwkfsrGetRegistoryEFECache(vcb, path, kEfePathBytes, efeCache);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u" RwkfsrGetRegistoryEFECache err=%08X", status);
    return;
  }
  if (efeCache) {
    LoadEfeCacheFile(path);
    return;
  }
  if (!bitmap.Buffer) return;
  // The search wants a file newer than every node of the tree: the highest unique ID, not the last.
  PFCB found = nullptr;
  if (NT_SUCCESS(RwkfsrSearchMissingEXFE(irpContext, vcb, fromCache, Image(), static_cast<PUCHAR>(bitmap.Buffer) + 16,
                                         highestUniqueId, &found)) &&
      found) {
    RwkfsrSearchMissingFID(irpContext, vcb, found, lastDataFcb);
  }
}

// Reads the whole EFE cache file into SalvageFileInfo, checks its size and CRC and rebuilds its files.
void MetadataParse::LoadEfeCacheFile(PCWSTR Path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE file = nullptr;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = ZwCreateFile(&file, GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                                 nullptr, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"ZwCreateFile(Read) err %08X", status);
    return;
  }
  KGlobalBuffer& salvage = vcb->SalvageFileInfo;
  bool failed = false;
  jov::TerminationHandler close([&] {
    if (failed && salvage.Buffer) salvage.Free();
    ZwClose(file);
  });
  // A read that brings fewer bytes than asked fails like a read error.
  auto read = [&](PVOID buffer, ULONG length, LONGLONG offset) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS result = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    if (NT_SUCCESS(result) && io.Information != length) result = STATUS_END_OF_FILE;
    if (!NT_SUCCESS(result)) YmfsLog(1, 'E', vcb, u"ZwReadFile %08X", result);
    return result;
  };
  ULONG size = 0;
  if (!NT_SUCCESS(read(&size, sizeof(size), RWKFS_EFE_FILE_SIZE))) return;
  // The size comes from the file: it must cover the header and lie within the file as it is.
  FILE_STANDARD_INFORMATION standard{};
  status = ZwQueryInformationFile(file, &io, &standard, sizeof(standard), FileStandardInformation);
  if (!NT_SUCCESS(status) || size < RWKFS_EFE_HEADER_SIZE || size > kMaxEfeCacheFileSize ||
      static_cast<ULONG64>(size) > static_cast<ULONG64>(standard.EndOfFile.QuadPart)) {
    YmfsLog(1, 'E', vcb, u"EFE Cache File size is invalid. Size=%u, FileSize=%I64d", size,
            standard.EndOfFile.QuadPart);
    return;
  }
  if (salvage.Buffer) salvage.Free();
  salvage.Allocate(KGLOBAL_PAGES, size, jov::PoolTag("MqEC"));
  auto bytes = static_cast<PUCHAR>(salvage.Buffer);
  if (!NT_SUCCESS(read(bytes, size, 0))) {
    failed = true;
    return;
  }
  ULONG recorded = 0;
  std::memcpy(&recorded, bytes + RWKFS_EFE_CRC, sizeof(recorded));
  const ULONG computed = Crc32(bytes + RWKFS_EFE_HEADER_SIZE, size - RWKFS_EFE_HEADER_SIZE);
  if (computed != recorded) {
    YmfsLog(1, 'E', vcb, u"EFE Cache File CRC is different. CalcCRC=%#X, CRC=%#X", computed, recorded);
    failed = true;
    return;
  }
  ULONG records = 0;
  ULONG location = 0;
  std::memcpy(&records, bytes + RWKFS_EFE_FILE_INFO_NUM, sizeof(records));
  std::memcpy(&location, bytes + RWKFS_EFE_MFE_LOCATION, sizeof(location));
  if (records == 0 || location == 0) {
    YmfsLog(1, 'I', vcb, u"EFE Cache File do not parse. FileInfoNum=%d, MFELoc=%#X", records, location);
    return;
  }
  RwkfsrParseEFECacheFile(irpContext, vcb, bytes, size, bytes[RWKFS_EFE_NO_NAME_CHECK]);
}

NTSTATUS MetadataParse::ReadFileSet(BOOLEAN UseMain, PWSTR LabelBuffer) {
  const ULONG64 position = static_cast<ULONG64>(vcb->FsdRsn) * kSector;
  if (imageAllocated && image.GetSize() < position + vcb->FsdSize) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] Parse FS error: Illegal FSD location(%08X,%08X)", vcb->DosName,
            vcb->UniqueID, vcb->FsdRsn, vcb->FsdSize);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  fsd.Allocate(KPOOL_PAGED_CACHE_ALIGNED, vcb->FsdSize, jov::PoolTag("Mq28"));
  auto* bytes = static_cast<PUCHAR>(fsd.Buffer);
  NTSTATUS status = fromCache ? RwkfsrFsManagementCacheRead(vcb, vcb->FsdSize, bytes, YMFS_FS_CACHE_METADATA_IMAGE + position)
                              : image.Read(vcb->FsdSize, bytes, static_cast<LONGLONG>(position));
  auto fsdLsn = [&] { return YmfsGetLsnFromMetadataRsn(irpContext, vcb, vcb->FsdRsn, !UseMain); };
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"KGlobalBufferUseFile::Read for FSD is failed STS:0x%08x, FSDLsn=%08X", status, fsdLsn());
    return STATUS_DISK_CORRUPT_ERROR;
  }
  USHORT last = 0;
  ULONG examined = 0;
  for (ULONG i = 0; (i + 1) * kSector <= vcb->FsdSize; ++i, ++examined) {
    last = reinterpret_cast<const UdfDescriptorTag*>(bytes + i * kSector)->TagIdentifier;
    if (i == 0 && last != UDF_TAG_FSD) {
      YmfsLog(1, 'E', vcb, u"The first descriptor tag=0x%04X is not FSD(RSN=0x%08X,LSN=0x%08X). Do Raw Mount", last,
              vcb->FsdRsn, fsdLsn());
      YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    if (i == 0 || last == 0 || last == UDF_TAG_TD) continue;
    if (last == UDF_TAG_FSD) {
      YmfsLog(1, 'E', vcb, u"There are two or more FSD(RSN=0x%08X,LSN=0x%08X). Do Raw Mount", vcb->FsdRsn, fsdLsn());
      YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", kWalkWrongTag);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  if (examined == 0) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] Parse FS error: cannot find FSD", vcb->DosName, vcb->UniqueID);
    YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  if (last != UDF_TAG_TD) {
    YmfsLog(1, 'E', vcb, u"This FSDS is not terminated by TD. Do Raw Mount");
    YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(irpContext, bytes, kSector)) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", kWrongDescriptor);
    YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  // The field's length byte is not consulted: the bytes after the name decode as zero characters.
  if (LabelBuffer) UDFUncompressUnicode(127, bytes + kLabelField, kLabelCharacters, LabelBuffer);
  if (!YmfsCreateRootDcb(irpContext, vcb, bytes + sizeof(UdfDescriptorTag))) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", kFileCorrupt);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  fsd.Free();
  return STATUS_SUCCESS;
}

// Every node initialized once, each directory before its children, the children in list order; a
// node its initialization marks for removal is deleted once the walk has stepped back to its parent.
NTSTATUS MetadataParse::BuildTree() {
  PFCB current = vcb->RootDcb;
  PFCB cameFrom = nullptr;    // the node the walk last came up from
  PFCB beforeChoice = nullptr;  // cameFrom as it was before current was chosen
  while (current) {
    const BOOLEAN initialized =
        YmfsIsFile(current)
            ? YmfsInitializeFcb(irpContext, vcb, current, Image(), fromCache)
            : YmfsInitializeDcb(irpContext, vcb, current, Image(), FALSE, nullptr, fromCache);
    if (!initialized) {
      YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", kFileCorrupt);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    if (current->FcbState & FCB_STATE_BAD) {
      if (current == vcb->RootDcb) {
        YmfsLog(1, 'E', vcb, u"Illigal Root DCB.");
        YmfsMarkVolumeRawFor(irpContext, vcb, RWKFS_MOUNT_STATUS_NOT_SUPPORTED);
        return STATUS_FILE_CORRUPT_ERROR;
      }
      PFCB removed = current;
      current = current->ParentDcb;
      YmfsDeleteFcb(irpContext, &removed, TRUE, FALSE);
      YmfsLog(2, 'D', vcb, u"FCB/DCB is removed from Parent DCB.");
      cameFrom = beforeChoice;
      continue;
    }
    PFCB next = nullptr;
    if (!YmfsIsFile(current)) next = cameFrom ? NextSibling(cameFrom) : FirstChild(current);
    if (next) {
      beforeChoice = cameFrom;
      cameFrom = nullptr;
      current = next;
    } else {
      cameFrom = current;
      current = current == vcb->RootDcb ? nullptr : current->ParentDcb;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS MetadataParse::CountWalk() {
  const UCHAR medium = vcb->MountInfo.MediumType;
  const bool volumeType1 =
      (vcb->VolTypeInfo & 0x80) ? vcb->DefaultVolumeType != 0 : (vcb->VolTypeInfo & 0x10) != 0;
  const ULONG limit = medium == 0xF2 ? 800001 : medium == 0xF1 ? 480001 : volumeType1 ? 240001 : 60001;
  // The file set descriptor sequence is a descriptor the parse met as well.
  Mark(vcb->FsdRsn, vcb->FsdSize);
  for (PFCB node = vcb->RootDcb; node; node = YmfsGetNextFcbTopDown(irpContext, node, vcb->RootDcb)) {
    const bool uncounted = (node->FcbState & FCB_STATE_PROXY_FILE) != 0;
    Mark(node->FeRsn, node->FeSize);
    if (YmfsIsFile(node)) {
      ++vcb->FileCounts;
      if (uncounted) ++vcb->UncountedFileCounts;
      if (node->FcbState & FCB_STATE_HAS_STREAMS) {
        PLIST_ENTRY head = &node->StreamEntryList;
        if (node->StreamDcb) {
          Mark(node->StreamDcb->FeRsn, node->StreamDcb->FeSize);
        } else if (head->Flink != head) {
          // Streams kept as entries: the stream directory was read from its ICB all the same.
          Mark(node->StreamDirIcbLbn, kSector);
        }
        ++vcb->DirCounts;
        ++vcb->StreamDirCounts;
        if (head->Flink != head) {
          for (PLIST_ENTRY link = head->Flink; link != head; link = link->Flink) {
            const auto* entry = CONTAINING_RECORD(link, STREAM_ENTRY, Links);
            if (medium == 0xF2 && !IsParityStream(entry->Name)) {
              YmfsLog(1, 'E', vcb, u"VI2 Named Stream Error. Name=%wZ", &entry->Name);
              vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_FILE_STRUCTURE;
              vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
              return STATUS_UNRECOGNIZED_VOLUME;
            }
            Mark(entry->FeRsn, kSector);
            ++vcb->FileCounts;
            ++vcb->StreamFileCounts;
            if (uncounted) ++vcb->UncountedFileCounts;
          }
        } else if (node->StreamDcb) {
          for (PFCB child = FirstChild(node->StreamDcb); child; child = NextSibling(child)) {
            Mark(child->FeRsn, child->FeSize);
            ++vcb->FileCounts;
            ++vcb->StreamFileCounts;
            if (child->FcbState & FCB_STATE_PROXY_FILE) ++vcb->UncountedFileCounts;
          }
        } else {
          YmfsLog(1, 'W', vcb, u"[dbg] StreamDcb NULL Skip");
          continue;
        }
      }
      if (node->Header.FileSize.QuadPart != 0) lastDataFcb = node;
    } else {
      // Identifiers outside the entry lie from the first metadata sector of the extent map (kept as
      // the sector number x 128).
      ULONG position = 0;
      if ((node->FileFlags & 7) != 3 &&
          YmfsMcbLookupEntryWithSector(&node->ExtMcb, 0, TRUE, &position, nullptr, nullptr, nullptr, nullptr) &&
          position != YMFS_HOLE_LSN) {
        Mark(position >> 7, static_cast<ULONG64>(node->Header.FileSize.QuadPart));
      }
      ++vcb->DirCounts;
    }
    const ULONG count = vcb->FileCounts + vcb->DirCounts - vcb->StreamFileCounts - vcb->StreamDirCounts -
                        vcb->UncountedFileCounts;
    if (vcb->MaxFileNumForADMedia != 0 && (medium == 0xF1 || medium == 0xF2)) {
      if (count > vcb->MaxFileNumForADMedia) {
        vcb->InhibitAlarm = TRUE;
        YmfsLog(1, 'I', vcb, u"MAX file/dir num over registry setting, setting num:%d", vcb->MaxFileNumForADMedia);
        return STATUS_UNRECOGNIZED_VOLUME;
      }
    } else if (count > limit) {
      YmfsLog(1, 'I', vcb, u"MAX file/dir num over, %d", count);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    if (vcb->FileUniqueID <= node->UniqueID) vcb->FileUniqueID = node->UniqueID + 1;
    highestUniqueId = std::max(highestUniqueId, node->UniqueID);
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS YmfsParseMetadataFile(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN UseMain, PWSTR LabelBuffer,
                               BOOLEAN FromFsCache, BOOLEAN ToFsCache, PULONG MetadataFeLsnLimit) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"YmfsParseMetadataFile Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (Vcb->VcbState & VCB_STATE_FLAG_METADATA_PARSED) return STATUS_SUCCESS;
  // The metadata partition starts at the first run of the copy read (its FSD, RSN 0); the metadata
  // bitmap counts its sectors from there.
  ULONG lsn = 0;
  if (YmfsMcbLookupEntryWithSector(UseMain ? &Vcb->Metadata.MetadataMCB : &Vcb->Metadata.MirrorMetadataMCB, 0, 1, &lsn,
                                   nullptr, nullptr, nullptr, nullptr) &&
      lsn != 0xFFFFFFFF && lsn >= Vcb->PhysicalPartition.StartLsn) {
    Vcb->Metadata.StartRsn = lsn - Vcb->PhysicalPartition.StartLsn;
  }
  bool completed = false;
  NTSTATUS status;
  {
    MetadataParse parse{IrpContext, Vcb};
    // A failed allocation of the rebuilt bitmap reaches the caller as it is.
    if (Vcb->RollbackMode && Vcb->RollbackOperationMode == kRollbackSearch) parse.AllocateBitmap();
    status = jov::SehTry(
        [&] {
          const NTSTATUS result = parse.Run(UseMain, LabelBuffer, FromFsCache, ToFsCache, MetadataFeLsnLimit);
          completed = result == STATUS_SUCCESS;
          return result;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
        [&](NTSTATUS) {
          YmfsLog(1, 'E', Vcb, u"Catch exception state");
          return STATUS_FILE_CORRUPT_ERROR;
        });
  }
  if (!completed) {
    // Whatever went wrong, the volume is not to be written: raw access, the status left to the mount.
    RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
    YmfsLog(1, 'E', Vcb, u"Detect AbnormalTermination. Do RAW mount.");
    YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, info.MountStatus, 0, RWKFS_ACCESS_MODE_RAW, 0);
    info.AccessMode = RWKFS_ACCESS_MODE_RAW;
    YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
    if (!Vcb->InhibitAlarm) RwkfsrSetAlarm(IrpContext, Vcb, 0);
  }
  return status;
}
