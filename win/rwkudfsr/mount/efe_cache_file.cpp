// The EFE cache file of a rollback point: where it lies, the check of one record, and the rebuild of
// the files it describes that the volume's tree lacks.
//
// The file's name carries the medium serial number of the cartridge memory, as the volume check names
// the file it writes; it comes from the medium: every character that could leave the folder or name a
// device turns into "_", so the path always names one file inside the configured folder, and that file
// is opened without following a link.
#include <algorithm>
#include <cstring>

#include "kernel/seh.h"
#include "mount/efe_cache.h"
#include "mount/mount_checks.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_tag.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kFidFixed = 38;
constexpr ULONG kValueBytes = 512;
constexpr ULONG kLabelCharacters = 32;
constexpr USHORT kTagFid = 0x101;
constexpr USHORT kTagAed = 0x102;
constexpr USHORT kTagEfe = 0x10A;
constexpr UCHAR kTypeDirectory = 4;
constexpr UCHAR kTypeParity = 5;
constexpr UCHAR kTypeStreamDirectory = 13;
constexpr UCHAR kTypeRealTimeFile = 0xF9;
constexpr UCHAR kNameNotTranslated = 1;
constexpr WCHAR kDefaultFolder[] =
    u"\\DosDevices\\C:\\Program Files (x86)\\Zarv\\Velarion Software\\jovudfsr\\EFECacheFile";
constexpr WCHAR kDosDevices[] = u"\\DosDevices\\";

// The volume name of the file: the 32 characters of the medium serial number (the cartridge memory's
// attribute 0401h, which the volume check reads for the name of the file it writes) with trailing
// spaces cut (the first character always stays), every character not allowed in a file name as "_".
void VolumeName(PVCB Vcb, WCHAR (&Name)[kLabelCharacters + 1]) {
  static_assert(sizeof(Vcb->MediumSerialNumber) == kLabelCharacters);
  for (ULONG i = 0; i < kLabelCharacters; ++i) Name[i] = Vcb->MediumSerialNumber[i];
  Name[kLabelCharacters] = 0;
  for (ULONG i = kLabelCharacters - 1; i >= 1; --i) {
    if (Name[i] == u' ') {
      Name[i] = 0;
    } else if (Name[i] != 0) {
      break;
    }
  }
  for (ULONG i = 0; i < kLabelCharacters && Name[i]; ++i)
    if (UDFIsIllegalNameChar(Name[i])) Name[i] = u'_';
}

NTSTATUS FormatPath(PWSTR Buffer, ULONG Size, BOOLEAN IsFilePath, PCWSTR Prefix, PCWSTR Folder, PCWSTR Volume,
                    ULONG Number) {
  return IsFilePath ? RtlStringCbPrintfW(Buffer, Size, u"%ws%ws\\%ws_#%08x", Prefix, Folder, Volume, Number)
                    : RtlStringCbPrintfW(Buffer, Size, u"%ws%ws", Prefix, Folder);
}

// One descriptor block of a record: the tag (and the file type of an entry) first, then CRC and checksum.
bool CheckBlock(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Block, USHORT Tag, int FileType, PCWSTR TypeMessage,
                PCWSTR CrcMessage) {
  const USHORT tag = EfeCacheGet<USHORT>(Block);
  if (tag != Tag || (FileType >= 0 && Block[27] != FileType)) {
    if (FileType >= 0) {
      YmfsLog(1, 'W', Vcb, TypeMessage, tag, Block[27]);
    } else {
      YmfsLog(1, 'W', Vcb, TypeMessage, tag);
    }
    return false;
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, Block, kSector)) {
    YmfsLog(1, 'W', Vcb, CrcMessage);
    return false;
  }
  return true;
}

// Count allocation extent descriptor blocks from Block.
bool CheckAeds(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Block, ULONG Count, bool Parity) {
  for (ULONG i = 0; i < Count; ++i, Block += kSector) {
    const USHORT tag = EfeCacheGet<USHORT>(Block);
    if (tag != kTagAed) {
      YmfsLog(1, 'W', Vcb, Parity ? u"Parity AEDs check failed.  tagid=%#X" : u"File AEDs check failed.  tagid=%#X",
              tag);
      return false;
    }
    const ULONG length = EfeCacheGet<ULONG>(Block + 20);
    if (length > kSector) {
      YmfsLog(1, 'W', Vcb, Parity ? u"Parity AEDs check failed.  size=%#X" : u"File AEDs check failed.  size=%#X",
              length);
      return false;
    }
    if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, Block, kSector)) {
      YmfsLog(1, 'W', Vcb, Parity ? u"Parity AEDs CRC check failed." : u"File AEDs CRC check failed.");
      return false;
    }
  }
  return true;
}

// The record's name names a file of the parent already: the parent and its children that take part.
bool NamePresent(PIRP_CONTEXT IrpContext, PVCB Vcb, PDCB Parent, PCUNICODE_STRING Name) {
  // Long names are kept upper-cased: the record's name is compared in the same form.
  WCHAR upcased[UDF_TRANSLATED_NAME_BUFFER_CHARS];
  UNICODE_STRING upper{0, sizeof(upcased), upcased};
  if (!NT_SUCCESS(RtlUpcaseUnicodeString(&upper, Name, FALSE))) return false;

  auto takesPart = [&](PFCB node) {
    if (node->FcbCondition != FcbGood && node->FcbCondition != FcbNeedsToBeVerified) {
      if (node->ExactCaseLongName.Length) {
        YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d):%wZ", node->UniqueID, node->FcbCondition,
                &node->ExactCaseLongName);
      } else {
        YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d)", node->UniqueID, node->FcbCondition);
      }
      return false;
    }
    // A node whose verification fails takes no part; the rebuild never fails the mount.
    const bool verified = jov::SehTry(
        [&] {
          YmfsVerifyFcb_Real(IrpContext, node);
          return true;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS) { return false; });
    if (!verified) return false;
    return !(node->FcbState & FCB_STATE_PROXY_FILE) ||
           ((Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb));
  };
  auto equal = [&](PFCB node) {
    return takesPart(node) && YmfsIsFile(node) && RtlEqualUnicodeString(&node->LongName.Unicode, &upper, FALSE);
  };
  if (equal(Parent)) return true;
  PLIST_ENTRY head = &Parent->Specific.Dcb.ChildList;
  for (PLIST_ENTRY l = head->Flink; l != head; l = l->Flink)
    if (equal(CONTAINING_RECORD(l, FCB, ParentDcbLinks))) return true;
  return false;
}

}  // namespace

NTSTATUS RwkfsrGetRegistoryEFECache(PVCB Vcb, PWSTR PathBuffer, ULONG PathBufferSize, BOOLEAN IsFilePath) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, RWKFS_DRIVER_KEY);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwOpenKey err %08X", status);
    return status;
  }
  jov::TerminationHandler closeKey([&] { ZwClose(key); });

  WCHAR volume[kLabelCharacters + 1] = {};
  if (IsFilePath) VolumeName(Vcb, volume);
  const ULONG number = RwkfsrRollbackPointLocation(Vcb);

  WCHAR value[kValueBytes / sizeof(WCHAR) + 1] = {};
  ULONG length = 0;
  status = YmfsRegRead(key, RWKFS_DRIVER_KEY, u"EFECacheFilePath", kValueBytes, value, &length);
  if (NT_SUCCESS(status) && length != 0) {
    status = FormatPath(PathBuffer, PathBufferSize, IsFilePath, kDosDevices, value, volume, number);
  } else if (NT_SUCCESS(status)) {
    status = STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RegRead(EFECacheFilePath) err %08X, isFilePath=%d", status, IsFilePath);
    status = FormatPath(PathBuffer, PathBufferSize, IsFilePath, u"", kDefaultFolder, volume, number);
    if (!NT_SUCCESS(status)) return status;
  }
  if (IsFilePath) return status;

  UNICODE_STRING folderName;
  RtlInitUnicodeString(&folderName, PathBuffer);
  InitializeObjectAttributes(&attributes, &folderName, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE folder = nullptr;
  IO_STATUS_BLOCK ioStatus{};
  status = ZwCreateFile(&folder, FILE_READ_DATA, &attributes, &ioStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_IF,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwCreateFile err %08X", status);
    return status;
  }
  ZwClose(folder);
  return status;
}

BOOLEAN RwkfsrCheckEFECacheFile(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Record, ULONG Length, PUCHAR HasStream,
                                PULONG64 ParentUniqueId, PULONG64 UniqueId, PUNICODE_STRING Name) {
  const ULONG fileAeds = EfeCacheGet<USHORT>(Record + RWKFS_SVG_FILE_AEDS);
  const ULONG parityAeds = EfeCacheGet<USHORT>(Record + RWKFS_SVG_PARITY_AEDS);
  if (Length < RwkfsrSalvageRecordSize(fileAeds, 0, false)) {
    YmfsLog(1, 'W', Vcb, u"EFE cache record is shorter than its blocks (%d).", Length);
    return FALSE;
  }
  const UCHAR* parent = Record + RWKFS_SVG_PARENT;
  if (!CheckBlock(IrpContext, Vcb, parent, kTagEfe, kTypeDirectory,
                  u"Parent directory EFE check failed.  tagid=%#X, Filetye=%#X",
                  u"Parent directory EFE CRC check failed."))
    return FALSE;
  *ParentUniqueId = EfeCacheGet<ULONG64>(parent + 200);

  const UCHAR* fid = Record + RWKFS_SVG_FID;
  if (!CheckBlock(IrpContext, Vcb, fid, kTagFid, -1, u"FID check failed.  tagid=%#X", u"FID CRC check failed."))
    return FALSE;
  const ULONG implementationUse = EfeCacheGet<USHORT>(fid + 36);
  const ULONG identifierLength = fid[19];
  if (kFidFixed + implementationUse + identifierLength > kSector) {
    YmfsLog(1, 'W', Vcb, u"FID check failed.  size=%#X", kFidFixed + implementationUse + identifierLength);
    return FALSE;
  }

  WCHAR decoded[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  const LONG characters =
      UDFUncompressUnicode(static_cast<LONG>(identifierLength), fid + kFidFixed + implementationUse, 255, decoded);
  if (characters < 1 || characters > 255) {
    YmfsLog(1, 'W', Vcb, u"UDFUncompressUnicode failed. len=%d", characters);
    Record[RWKFS_SVG_STATUS] = kNameNotTranslated;
  } else {
    const LONG translated = UDFTransName(Name->Buffer, decoded, characters);
    if (translated < 1 || translated > 255) {
      YmfsLog(1, 'W', Vcb, u"UDFTransName failed. len=%d", translated);
      Record[RWKFS_SVG_STATUS] = kNameNotTranslated;
    } else {
      Name->Length = static_cast<USHORT>(translated * sizeof(WCHAR));
    }
  }

  const UCHAR* entry = Record + RWKFS_SVG_ENTRY;
  if (!CheckBlock(IrpContext, Vcb, entry, kTagEfe, kTypeRealTimeFile, u"File EFE check failed.  tagid=%#X, Filetye=%#X",
                  u"File EFE CRC check failed."))
    return FALSE;
  *UniqueId = EfeCacheGet<ULONG64>(entry + 200);
  if (EfeCacheGet<ULONG>(entry + 152) != 0) *HasStream = 1;
  if (!CheckAeds(IrpContext, Vcb, Record + RWKFS_SVG_AEDS, fileAeds, false)) return FALSE;
  if (*HasStream != 1) return TRUE;

  if (Length < RwkfsrSalvageRecordSize(fileAeds, parityAeds, true)) {
    YmfsLog(1, 'W', Vcb, u"EFE cache record is shorter than its blocks (%d).", Length);
    return FALSE;
  }
  const UCHAR* streamDirectory = Record + RWKFS_SVG_AEDS + kSector * fileAeds;
  if (!CheckBlock(IrpContext, Vcb, streamDirectory, kTagEfe, kTypeStreamDirectory,
                  u"Stream Dir EFE check failed.  tagid=%#X, Filetye=%#X", u"Stream Dir EFE CRC check failed."))
    return FALSE;
  const UCHAR* parity = streamDirectory + kSector;
  if (!CheckBlock(IrpContext, Vcb, parity, kTagEfe, kTypeParity, u"Parity EFE check failed.  tagid=%#X, Filetye=%#X",
                  u"Parity EFE CRC check failed."))
    return FALSE;
  return CheckAeds(IrpContext, Vcb, parity + kSector, parityAeds, true);
}

NTSTATUS RwkfsrParseEFECacheFile(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR File, ULONG Length, UCHAR NoNameCheck) {
  const ULONG records = EfeCacheGet<ULONG>(File + RWKFS_EFE_FILE_INFO_NUM);
  ULONG64 offset = RWKFS_EFE_HEADER_SIZE;
  WCHAR nameBuffer[UDF_TRANSLATED_NAME_BUFFER_CHARS];
  for (ULONG i = 0; i < records; ++i) {
    const ULONG64 recordLength = offset < Length ? RwkfsrSalvageRecordLength(File + offset, Length - offset) : 0;
    if (recordLength == 0) {
      // The counts of this record reach past the file: neither it nor any later record can be placed.
      YmfsLog(1, 'W', Vcb, u"EFE cache record %d lies past the end of the file.", i);
      break;
    }
    PUCHAR record = File + offset;
    offset += recordLength;

    UCHAR hasStream = 0;
    ULONG64 parentId = 0;
    ULONG64 uniqueId = 0;
    UNICODE_STRING name{0, sizeof(nameBuffer), nameBuffer};
    if (!RwkfsrCheckEFECacheFile(IrpContext, Vcb, record, static_cast<ULONG>(recordLength), &hasStream, &parentId,
                                 &uniqueId, &name)) {
      record[RWKFS_SVG_STATUS] |= RWKFS_SVG_STATUS_UNUSED;
      continue;
    }

    PDCB parent = nullptr;
    bool exists = false;
    for (PFCB node = Vcb->RootDcb; node; node = YmfsGetNextFcbTopDown(IrpContext, node, Vcb->RootDcb)) {
      if (node->UniqueID == uniqueId) {
        YmfsLog(1, 'W', Vcb, u"Found the Same Unique ID Node[%llX] as missing File.", uniqueId);
        exists = true;
        break;
      }
      if (YmfsIsDirectory(node) && node->UniqueID == parentId) parent = node;
    }
    if (exists || !parent || (!NoNameCheck && NamePresent(IrpContext, Vcb, parent, &name))) {
      record[RWKFS_SVG_STATUS] |= RWKFS_SVG_STATUS_UNUSED;
      continue;
    }

    // The identifier as recorded, implementation use included; the check keeps it inside its block.
    const UCHAR* fid = record + RWKFS_SVG_FID;
    const ULONG fidSize = (kFidFixed + EfeCacheGet<USHORT>(fid + 36) + fid[19] + 3) & ~3u;
    PFCB fcb = YmfsCreateFcb(IrpContext, Vcb, parent, std::min(fidSize, kSector), fid + sizeof(UdfDescriptorTag));
    if (!fcb) {
      YmfsLog(1, 'E', Vcb, u"YmfsCreateFcb Failed.");
      record[RWKFS_SVG_STATUS] = 1 | RWKFS_SVG_STATUS_UNUSED;
      continue;
    }
    const YMFS_SALVAGE_RECORD salvage{record, static_cast<ULONG>(recordLength)};
    if (!YmfsInitializeFcbOrDcbForSVG(IrpContext, Vcb, fcb, record + RWKFS_SVG_ENTRY, &salvage)) {
      YmfsLog(1, 'E', Vcb, u"YmfsInitializeFcbOrDcbByFe Failed.");
      record[RWKFS_SVG_STATUS] |= RWKFS_SVG_STATUS_UNUSED;
      // A node that could not be filled from its record does not stay in the tree.
      YmfsDeleteFcb(IrpContext, &fcb, TRUE, FALSE);
      continue;
    }

    ++Vcb->FileCounts;
    if (fcb->FcbState & FCB_STATE_PROXY_FILE) ++Vcb->UncountedFileCounts;
    if (fcb->FcbState & FCB_STATE_HAS_STREAMS) {
      ++Vcb->DirCounts;
      ++Vcb->StreamDirCounts;
      if (PDCB streams = fcb->StreamDcb) {
        PLIST_ENTRY head = &streams->Specific.Dcb.ChildList;
        for (PLIST_ENTRY l = head->Flink; l != head; l = l->Flink) {
          ++Vcb->FileCounts;
          ++Vcb->StreamFileCounts;
          if (CONTAINING_RECORD(l, FCB, ParentDcbLinks)->FcbState & FCB_STATE_PROXY_FILE) ++Vcb->UncountedFileCounts;
        }
      }
    }
    if (!YmfsCheckFileNum(IrpContext, Vcb, 0, 0)) {
      YmfsLog(1, 'W', Vcb, u"Over Max Files(%d)/Dirs(%d) Setting Num:%d",
              Vcb->FileCounts - Vcb->StreamFileCounts - Vcb->UncountedFileCounts + Vcb->ReservedFileCounts,
              Vcb->DirCounts - Vcb->StreamDirCounts + Vcb->ReservedDirCounts, Vcb->MaxFileNumForADMedia);
      // The volume is not to be written; an access mode already restricted (raw, read-only) stays.
      Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
      Vcb->MountInfo.MountStatus = RWKFS_MOUNT_STATUS_NOT_SUPPORTED;
    }
  }
  return STATUS_SUCCESS;
}
