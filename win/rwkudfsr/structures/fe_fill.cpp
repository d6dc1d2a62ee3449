// Filling a file or directory control block from its Extended File Entry.
//
// The entry gives the node its sizes, attributes and permissions, times and unique ID; a file may also
// carry the product's hash extended attributes, a symbolic-link target or a stream directory, and its
// allocation descriptors become the runs of ExtMcb (the data) and AllocMcb (where the allocation extent
// descriptors lie). The salvage of files from the local EFE cache fills nodes the same way, with its
// own rules for the extended attributes, the stream directory and the allocation extent descriptors
// (YmfsFillFromEntry with a salvage record). A stream or a stream directory never has a stream
// directory of its own, and every block taken from a salvage record carries an intact tag.
//
// What the entry may do is graded: most malformations only make the volume read-only, a few make the
// file unusable (unsupported, no allocation), and some fail the call. Every length and offset recorded in
// the entry is checked against the entry before it is followed: the extended attribute walk ends at an
// attribute whose length cannot advance it or that leaves the area, and symbolic-link components must
// lie inside the descriptor area.
#include <cstring>
#include <string>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "fs_cache/fs_cache.h"
#include "support/klist.h"
#include "structures/metadata_map.h"
#include "structures/osta_unicode.h"
#include "structures/udf_tag.h"

namespace {

constexpr ULONG kFixed = sizeof(UdfExtendedFileEntry);
constexpr ULONG kEaHeader = sizeof(UdfExtendedAttributeHeader);
constexpr ULONG kMaxAdArea = 1832;  // extended attributes and descriptors of an entry in one block
constexpr ULONG kImplementationUseEa = 2048;
constexpr ULONG64 kAllocationUnit = 0x10000;

ULONG64 RoundUp(ULONG64 value, ULONG64 unit) { return (value + unit - 1) / unit * unit; }

template <typename T>
T Read(const UCHAR* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

bool IsDataFileType(UCHAR type) { return type == 5 || type == YMFS_FILE_TYPE_NO_EXECUTE; }

// The volume stays readable but is not to be written.
void LightMarking(PVCB Vcb) { YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY); }

// Appends a hash entry to the file's HashEaList.
void AddHashEntry(PFCB Fcb, USHORT type, USHORT length, const UCHAR* hash) {
  auto entry = static_cast<PFILE_HASH_ENTRY>(
      YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, FILE_HASH_ENTRY_HEADER + length, jov::PoolTag("Mq46")));
  entry->HashType = type;
  entry->HashLength = length;
  std::memcpy(entry->Hash, hash, length);
  KList list(&Fcb->HashEaList, offsetof(FILE_HASH_ENTRY, Links), TRUE);
  list.AddTail(entry);
}

// A product hash attribute as recorded: identifier, both lengths and the header checksum.
bool IsValidHashEa(const UCHAR* ea, ULONG length) {
  static constexpr char kIdentifier[] = "*Zarv JOVFS Hash";
  if (length < 56 || ea[4] != 1) return false;
  const auto head = reinterpret_cast<const UdfImplementationUseEa*>(ea);
  if (std::memcmp(head->ImplementationIdentifier + 1, kIdentifier, 16) != 0) return false;
  const ULONG n = Read<USHORT>(ea + 52);
  if (head->AttributeLength != ((n + 59) & ~3u) || head->ImplementationUseLength != n + 8) return false;
  USHORT sum = 0;
  for (ULONG i = 0; i < 48; ++i) sum = static_cast<USHORT>(sum + ea[i]);
  return Read<USHORT>(ea + 48) == sum;
}

// The hash attributes of the extended attribute area (eaLength bytes at ea).
void ReadHashEas(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* ea, ULONG eaLength) {
  if (eaLength < kEaHeader) {
    YmfsLog(1, 'E', Vcb, u"Extended Attribute Header is invalid.");
    LightMarking(Vcb);
    return;
  }
  const auto header = reinterpret_cast<const UdfExtendedAttributeHeader*>(ea);
  if (header->Tag.TagIdentifier != 262 || !YmfsCheckDescriptorCRCAndChecksum(IrpContext, ea, eaLength)) {
    YmfsLog(1, 'E', Vcb, u"Extended Attribute Header is invalid.");
    LightMarking(Vcb);
  }
  ULONG position = header->ImplementationAttributesLocation;
  ULONG remaining = eaLength - kEaHeader;
  ULONG count = 0;
  while (remaining > 0) {
    // An attribute must hold its type and length, advance the walk and stay inside the area.
    if (position > eaLength || eaLength - position < 12) {
      YmfsLog(1, 'E', Vcb, u"Extended attribute is invalid.");
      LightMarking(Vcb);
      break;
    }
    const UCHAR* attribute = ea + position;
    const ULONG length = Read<ULONG>(attribute + 8);
    if (length > remaining) break;
    if (length < 12 || length > eaLength - position) {
      YmfsLog(1, 'E', Vcb, u"Extended attribute is invalid.");
      LightMarking(Vcb);
      break;
    }
    if (Read<ULONG>(attribute) == kImplementationUseEa) {
      if (IsValidHashEa(attribute, length)) {
        AddHashEntry(Fcb, Read<USHORT>(attribute + 50), Read<USHORT>(attribute + 52), attribute + 56);
        ++count;
      } else {
        YmfsLog(1, 'E', Vcb, u"Extended attribute is invalid.");
        LightMarking(Vcb);
      }
    } else {
      YmfsLog(1, 'E', Vcb, u"JOVFS Hash EA is invalid.");
      LightMarking(Vcb);
    }
    position += length;
    remaining -= length;
  }
  if (count > 1) {
    YmfsLog(1, 'E', Vcb, u"Multiple JOVFS Hash EAs are included. count=%d", count);
    LightMarking(Vcb);
  }
}

// The salvage takes every attribute after the header as a hash entry, unchecked, as far as the
// attribute and its hash lie inside the area.
void ReadSalvagedHashEas(PFCB Fcb, const UCHAR* ea, ULONG eaLength) {
  if (eaLength <= kEaHeader) return;
  ULONG position = reinterpret_cast<const UdfExtendedAttributeHeader*>(ea)->ImplementationAttributesLocation;
  ULONG remaining = eaLength - kEaHeader;
  while (remaining > 0 && position <= eaLength && eaLength - position >= 56) {
    const UCHAR* attribute = ea + position;
    const ULONG length = Read<ULONG>(attribute + 8);
    const USHORT hashLength = Read<USHORT>(attribute + 52);
    if (56u + hashLength > eaLength - position || length < 56u + hashLength) break;
    AddHashEntry(Fcb, Read<USHORT>(attribute + 50), hashLength, attribute + 56);
    if (length >= remaining) break;
    position += length;
    remaining -= length;
  }
}

// The target of a symbolic link from the path components of its descriptor area. Marks the volume
// read-only on every defect unless salvaging.
void ReadSymlinkTarget(PVCB Vcb, PFCB Fcb, const UCHAR* area, ULONG areaLength, bool salvage) {
  auto defect = [&] {
    if (!salvage) LightMarking(Vcb);
  };
  if (areaLength == 0) {
    if (!salvage) {
      YmfsLog(1, 'E', Vcb, u"FileType is Symbolic Link, but L_AD is zero");
      defect();
    }
  }
  // First pass: the characters of the target, with every component inside the area.
  ULONG characters = 0;
  ULONG components = 0;
  WCHAR scratch[256];
  for (ULONG at = 0; at < areaLength;) {
    if (areaLength - at < sizeof(UdfPathComponent) ||
        areaLength - at - sizeof(UdfPathComponent) < area[at + 1]) {
      YmfsLog(1, 'E', Vcb, u"Path component runs past L_AD (%d)", areaLength);
      defect();
      return;
    }
    const UCHAR type = area[at];
    const UCHAR idLength = area[at + 1];
    if (type == 0 || type > 5) {
      YmfsLog(1, 'E', Vcb, u"Component Type is not defineded type: %d", type);
      defect();
      return;
    }
    if (components++) ++characters;
    if (type == 3) {
      characters += 2;
    } else if (type == 5) {
      const LONG decoded = UDFUncompressUnicode(idLength, area + at + sizeof(UdfPathComponent), 255, scratch);
      if (decoded > 0) characters += static_cast<ULONG>(decoded);
    } else {
      characters += 1;
    }
    at += sizeof(UdfPathComponent) + idLength;
  }
  if (Fcb->SymlinkTarget.Buffer) {
    YmfsLog(1, 'I', Vcb, u"TargetName is already set");
    defect();
    return;
  }
  const ULONG size = 2 * characters + 2;
  if (size > 0xFFFF || (size & 0xFFFF) == 0) {
    YmfsLog(1, 'E', Vcb, u"Allocation size is illeage");
    defect();
    return;
  }
  auto target = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, size, jov::PoolTag("MqRN")));
  RtlZeroMemory(target, size);
  Fcb->SymlinkTarget = UNICODE_STRING{0, static_cast<USHORT>(size), target};

  // Second pass into the buffer; a name that does not decode, does not fit, or would add a component or
  // a drive of its own (a separator or a colon inside it) leaves the target empty: the target stays a
  // path of this volume.
  const ULONG capacity = characters;
  ULONG written = 0;
  for (ULONG at = 0, index = 0; at < areaLength; ++index) {
    const UCHAR type = area[at];
    const UCHAR idLength = area[at + 1];
    if (type == 1 || type == 2) {
      target[written++] = u'\\';
    } else if (type == 3) {
      target[written++] = u'.';
      target[written++] = u'.';
    } else if (type == 4) {
      target[written++] = u'.';
    } else {
      const LONG decoded =
          UDFUncompressUnicode(idLength, area + at + sizeof(UdfPathComponent), static_cast<LONG>(capacity - written),
                               target + written);
      bool separator = false;
      for (LONG i = 0; i < decoded; ++i) {
        const WCHAR c = target[written + i];
        separator |= c == u'\\' || c == u'/' || c == u':' || c == 0;
      }
      if (decoded <= 0 || separator) {
        YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_UNSUCCESSFUL);
        defect();
        RtlZeroMemory(target, size);
        return;
      }
      written += static_cast<ULONG>(decoded);
    }
    at += sizeof(UdfPathComponent) + idLength;
    if (index + 1 < components && type != 1 && type != 2 && written < capacity) target[written++] = u'\\';
  }
  Fcb->SymlinkTarget.Length = static_cast<USHORT>(2 * written);
  YmfsLog(1, 'I', Vcb, u"Detect symbolic link: %wZ -> %wZ", &Fcb->ExactCaseLongName, &Fcb->SymlinkTarget);
}

// The next allocation extent descriptor of a file, LSN and length as its parent area gave them, read
// into Buffer. Its descriptors are returned. False when it cannot be read or is malformed.
bool ReadAed(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer& Buffer, ULONG Lsn, ULONG64 Length,
             KGlobalBufferUseFile* GlobalBuffer, BOOLEAN FromFsCache, const UCHAR** Descriptors, PULONG DescriptorLength) {
  // An extent shorter than the descriptor's head, or longer than its head and a block of descriptors
  // in whole sectors, is not an allocation extent descriptor.
  if (Length < sizeof(UdfAllocationExtentDescriptor) || Length > 2 * YMFS_SECTOR_SIZE) {
    YmfsLog(1, 'E', Vcb, u"Illigal AED len ADs(%d).", static_cast<ULONG>(Length));
    return false;
  }
  const ULONG length = static_cast<ULONG>(Length);
  Buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, static_cast<ULONG>(RoundUp(length, YMFS_SECTOR_SIZE)),
                  jov::PoolTag("Mq03"));
  const auto data = static_cast<PUCHAR>(Buffer.Buffer);
  const ULONG rsn = YmfsGetMetadataRsnFromLsn(IrpContext, Vcb, Lsn, FALSE);
  const ULONG64 offset = ULONG64{rsn} * YMFS_SECTOR_SIZE;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (FromFsCache) {
    status = RwkfsrFsManagementCacheRead(Vcb, length, data, offset + YMFS_FS_CACHE_META_OFFSET);
  } else if (GlobalBuffer) {
    status = GlobalBuffer->Read(length, data, static_cast<LONGLONG>(offset));
  }
  if (!NT_SUCCESS(status) &&
      YmfsReadMetadataSectors(IrpContext, Vcb, Lsn, rsn, data, length) != YmfsMetadataRead::Read)
    return false;

  const auto aed = reinterpret_cast<const UdfAllocationExtentDescriptor*>(data);
  if (aed->Tag.TagIdentifier != 258) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", 0);
    YmfsLog(1, 'E', Vcb, u"Illigal AED Tag(%d).", aed->Tag.TagIdentifier);
    return false;
  }
  if (aed->LengthOfAllocationDescriptors > YMFS_SECTOR_SIZE ||
      aed->LengthOfAllocationDescriptors > length - sizeof(UdfAllocationExtentDescriptor)) {
    YmfsLog(1, 'E', Vcb, u"Illigal AED len ADs(%d).", aed->LengthOfAllocationDescriptors);
    return false;
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, data, length)) {
    YmfsLog(1, 'E', Vcb, u"CRC or CheckSum Error of AED.");
    return false;
  }
  *Descriptors = data + sizeof(UdfAllocationExtentDescriptor);
  *DescriptorLength = aed->LengthOfAllocationDescriptors;
  return true;
}

// The next allocation extent descriptor block of a salvage record (block index `block` of the file's
// or the stream's chain). False when the chain runs past the blocks the record holds.
bool SalvagedAed(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PYMFS_SALVAGE_RECORD Record, ULONG block,
                 const UCHAR** Descriptors, PULONG DescriptorLength) {
  const ULONG aedBlocks = Read<USHORT>(Record->Data + SVG_AED_BLOCK_COUNT);
  const ULONG streamAedBlocks = Read<USHORT>(Record->Data + SVG_STREAM_AED_BLOCK_COUNT);
  const bool stream = YmfsIsStream(Fcb);
  const ULONG64 first = stream ? SVG_FILE_AEDS + 4096 + ULONG64{YMFS_SECTOR_SIZE} * aedBlocks : SVG_FILE_AEDS;
  const ULONG64 at = first + ULONG64{YMFS_SECTOR_SIZE} * block;
  if (block >= (stream ? streamAedBlocks : aedBlocks) || at + YMFS_SECTOR_SIZE > Record->Length) {
    YmfsLog(1, 'E', Vcb, u"Salvage record holds no AED block %d", block);
    return false;
  }
  const UCHAR* aed = YmfsSalvageBlock(IrpContext, Vcb, Record, at, UDF_TAG_AED);
  if (!aed) return false;
  const ULONG length = Read<ULONG>(aed + 20);
  if (length > YMFS_SECTOR_SIZE - sizeof(UdfAllocationExtentDescriptor)) {
    YmfsLog(1, 'E', Vcb, u"Illigal AED len ADs(%d).", length);
    return false;
  }
  *Descriptors = aed + sizeof(UdfAllocationExtentDescriptor);
  *DescriptorLength = length;
  return true;
}

// Builds the stream directory of a file from the stream directory ICB of its entry.
BOOLEAN BuildStreamDirectory(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UdfLongAd& icb,
                             const YmfsFillSource& Source) {
  Fcb->FcbState |= FCB_STATE_HAS_STREAMS;
  Fcb->StreamDirIcbLbn = icb.LogicalBlockNumber;
  Fcb->StreamDirIcbLength = icb.ExtentLength;

  KPooledBuffer fid;
  jov::TerminationHandler release([&] { fid.Free(); });
  fid.Allocate(KPOOL_PAGED, YMFS_SECTOR_SIZE, jov::PoolTag("MqDD"));
  const auto fidData = static_cast<PUCHAR>(fid.Buffer);
  static const WCHAR kStreamDirName[] = u"$StreamDir";
  UNICODE_STRING name{static_cast<USHORT>(sizeof(kStreamDirName) - sizeof(WCHAR)), sizeof(kStreamDirName),
                      const_cast<PWSTR>(kStreamDirName)};
  PCWSTR failure = nullptr;
  const ULONG fidSize = YmfsMakeDummyFid(fidData, TRUE, &name, FALSE, YMFS_NO_PLACE,
                                         static_cast<ULONG>(Fcb->UniqueID), TRUE);
  PDCB streamDcb = nullptr;
  if (!fidSize) {
    failure = u"StreamDir YmfsMakeDummyFid fail";
  } else {
    auto fidHead = reinterpret_cast<UdfFileIdentifierDescriptor*>(fidData);
    fidHead->Icb.ExtentLength = Fcb->StreamDirIcbLength;
    fidHead->Icb.LogicalBlockNumber = Fcb->StreamDirIcbLbn;
    streamDcb = YmfsCreateDcb(IrpContext, Vcb, nullptr, fidSize, fidData + sizeof(UdfDescriptorTag), TRUE, Fcb);
    if (!streamDcb) {
      failure = u"StreamDir YmfsCreateDcb fail";
    } else {
      BOOLEAN built = FALSE;
      if (Source.Salvage) {
        const ULONG aedBlocks = Read<USHORT>(Source.Salvage->Data + SVG_AED_BLOCK_COUNT);
        const UCHAR* block = YmfsSalvageBlock(IrpContext, Vcb, Source.Salvage,
                                              SVG_FILE_AEDS + ULONG64{YMFS_SECTOR_SIZE} * aedBlocks, UDF_TAG_EFE);
        built = block && YmfsInitializeDcbForSVG(IrpContext, Vcb, streamDcb, block, TRUE, Fcb, Source.Salvage);
      } else {
        built = YmfsInitializeDcb(IrpContext, Vcb, streamDcb, Source.GlobalBuffer, TRUE, Fcb, Source.FromFsCache);
      }
      if (!built) failure = u"StreamDir YmfsInitializeDcb fail";
    }
  }
  if (failure) {
    YmfsLog(1, 'E', Vcb, u"%s", failure);
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }
  if (streamDcb->FcbState & FCB_STATE_BAD) {
    YmfsDeleteFcb(IrpContext, &streamDcb, FALSE, FALSE);
    Fcb->StreamDcb = nullptr;
    Fcb->FcbState &= ~FCB_STATE_HAS_STREAMS;
    YmfsLog(3, 'D', Vcb, u"FCB/DCB is removed from Parent DCB.");
  } else if (!Source.Salvage && !IsListEmpty(&Fcb->StreamEntryList)) {
    YmfsDetachStreamFcb(IrpContext, &streamDcb);
    Fcb->StreamDcb = nullptr;
  }
  return TRUE;
}

// The allocation descriptors of a short or long AD entry, and the AEDs they chain to.
BOOLEAN ReadAllocation(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* efeBytes, ULONG limit,
                       const YmfsFillSource& Source) {
  const auto efe = reinterpret_cast<const UdfExtendedFileEntry*>(efeBytes);
  const ULONG eaLength = efe->LengthOfExtendedAttributes;
  const ULONG adLength = efe->LengthOfAllocationDescriptors;
  if (!Source.Salvage && ULONG64{eaLength} + std::max<ULONG>(adLength, 16) > kMaxAdArea) {
    YmfsLog(1, 'E', Vcb, u"illegal length of Allocation Descriptors.(FE/EFE)");
    YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
    Fcb->FcbState |= FCB_STATE_UNSUPPORTED;
    Fcb->FcbCondition = FcbGood;
    return TRUE;
  }
  // The descriptors must lie inside the entry (the salvage's entry block included).
  if (limit - Fcb->AdsOffset < adLength) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }

  KPooledBuffer aedBuffer;
  jov::TerminationHandler release([&] { aedBuffer.Free(); });
  const UCHAR* descriptors = efeBytes + Fcb->AdsOffset;
  ULONG length = adLength;
  ULONG64 dataLength = 0;
  ULONG64 aedLength = 0;
  ULONG nextLsn = 0;
  ULONG64 nextLength = 0;
  for (ULONG block = 0; YmfsParseAllocationDescriptors(IrpContext, Vcb, Fcb, descriptors, length, &dataLength,
                                                       &aedLength, &nextLsn, &nextLength);
       ++block) {
    if (Source.Salvage) {
      if (!SalvagedAed(IrpContext, Vcb, Fcb, Source.Salvage, block, &descriptors, &length)) return FALSE;
    } else if (!ReadAed(IrpContext, Vcb, aedBuffer, nextLsn, nextLength, Source.GlobalBuffer, Source.FromFsCache,
                        &descriptors, &length)) {
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
      Fcb->FcbState |= FCB_STATE_UNSUPPORTED;
      break;
    }
  }

  ULONG64 data = RoundUp(dataLength, YMFS_SECTOR_SIZE);
  if (Fcb->FcbState & FCB_STATE_UNSUPPORTED) {
    data = 0;
  } else if (!Source.Salvage) {
    const ULONG64 information = RoundUp(efe->InformationLength, YMFS_SECTOR_SIZE);
    // The lines name the file when it has a name.
    std::u16string name;
    if (Fcb->ExactCaseLongName.Buffer && Fcb->ExactCaseLongName.Length)
      name.assign(Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / sizeof(WCHAR)).append(u":");
    if (data < information) {
      YmfsLog(1, 'E', Vcb, u"%sTotal ADs Size are Different, TotalADsSize=%I64d, FE.InfLen=%I64d. make READ_ONLY.",
              name.c_str(), data, information);
      YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
      Fcb->Header.FileSize.QuadPart = 0;
      Fcb->Header.ValidDataLength.QuadPart = 0;
      data = 0;
      YmfsMcbTruncate(&Fcb->ExtMcb, 0, YmfsIsDirectory(Fcb));
      YmfsMcbTruncate(&Fcb->AllocMcb, 0, TRUE);
    } else if (data > information) {
      YmfsLog(1, 'W', Vcb, u"%sTotal ADs Size are Different, TotalADsSize=%I64d, FE.InfLen=%I64d. YQE-5539 workaround.",
              name.c_str(), data, information);
      data = RoundUp(information, kAllocationUnit);
      YmfsMcbTruncate(&Fcb->ExtMcb, static_cast<ULONG>(data / YMFS_SECTOR_SIZE), YmfsIsDirectory(Fcb));
    }
  }
  if (!(Fcb->FcbState & FCB_STATE_UNSUPPORTED) && data < static_cast<ULONG64>(Fcb->Header.FileSize.QuadPart)) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  }
  Fcb->Header.AllocationSize.QuadPart = static_cast<LONGLONG>(RoundUp(data, kAllocationUnit));
  Fcb->FcbCondition = FcbGood;
  return TRUE;
}

// Permissions and attributes of the entry.
void FillPermissions(PVCB Vcb, PFCB Fcb, const UdfExtendedFileEntry* efe) {
  constexpr ULONG kWrite = 0x6B5A;  // write, change attributes, delete: owner, group, others
  constexpr ULONG kExecute = 0x421;
  ULONG permissions = efe->Permissions;
  ULONG attributes = efe->FileType == 4 ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((permissions & kWrite) != kWrite) {
    attributes |= YmfsIsDirectory(Fcb) ? FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_READONLY;
    YmfsLog(3, 'D', Vcb, u"Someone are not permitted reading(%08X). Be everyone not permitted.", permissions);
    permissions &= ~kWrite;
  }
  if ((permissions & kExecute) != kExecute) {
    if (YmfsIsFile(Fcb)) {
      YmfsLog(3, 'D', Vcb, u"This is File but someone are not permitted execution(%08X). Be everyone not permitted.",
              permissions);
      permissions &= ~kExecute;
    } else {
      YmfsLog(3, 'D', Vcb,
              u"This is Directory but someone are not permitted execution(%08X). Be everyone permitted.", permissions);
      permissions |= kExecute;
    }
  }
  if (Fcb->FileCharacteristics & 0x01) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (efe->IcbFlags & 0x0020) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (efe->IcbFlags & 0x0400) attributes |= FILE_ATTRIBUTE_SYSTEM;
  Fcb->Permissions = permissions;
  Fcb->FileAttributes = attributes;
}

}  // namespace

BOOLEAN YmfsFillFromEntry(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry, ULONG Readable,
                          const YmfsFillSource& Source) {
  const UCHAR* efeBytes = Entry - sizeof(UdfDescriptorTag);
  const auto efe = reinterpret_cast<const UdfExtendedFileEntry*>(efeBytes);
  const UCHAR type = efe->FileType;

  // Sizes.
  Fcb->FileTypes = type;
  Fcb->ValidDataToDisk = efe->InformationLength;
  const LONGLONG fileSize = type == 12 ? 0 : static_cast<LONGLONG>(efe->InformationLength);
  Fcb->Header.FileSize.QuadPart = fileSize;
  Fcb->Header.ValidDataLength.QuadPart = fileSize;
  if (efe->InformationLength > efe->ObjectSize) {
    YmfsLog(1, 'W', Vcb, u"ObjectSize error. ObjectSize=%llu Information Length=%llu", efe->ObjectSize,
            efe->InformationLength);
    return FALSE;
  }
  Fcb->NamedStreamsSize = efe->ObjectSize - efe->InformationLength;

  // Flags, permissions, attributes, times.
  Fcb->Header.AllocationSize.QuadPart = 0;
  Fcb->FileFlags = efe->IcbFlags;
  std::memcpy(Fcb->ImplementationIdentifier, efe->ImplementationIdentifier, sizeof(Fcb->ImplementationIdentifier));
  FillPermissions(Vcb, Fcb, efe);
  YmfsUdfTimestampToNtTime(&efe->CreationTime, &Fcb->CreationTime.QuadPart);
  YmfsUdfTimestampToNtTime(&efe->AccessTime, &Fcb->LastAccessTime.QuadPart);
  YmfsUdfTimestampToNtTime(&efe->ModificationTime, &Fcb->LastWriteTime.QuadPart);
  YmfsUdfTimestampToNtTime(&efe->AttributeTime, &Fcb->LastAttributeTime.QuadPart);

  // Unique ID, and the node's place among its siblings.
  if (efe->UniqueId > Vcb->FileUniqueID) Vcb->FileUniqueID = efe->UniqueId;
  if (efe->UniqueId != Fcb->UniqueID) {
    Fcb->UniqueID = efe->UniqueId;
    if (!(YmfsIsDirectory(Fcb) && YmfsIsStream(Fcb)) && Fcb->ParentDcb &&
        !NT_SUCCESS(ReInsertListOrderByUniqueId(Fcb->ParentDcb, Fcb))) {
      YmfsLog(1, 'E', Vcb, u"Failed to insert Fcb to Parent Dcb Que");
      return FALSE;
    }
  }

  const ULONG eaLength = efe->LengthOfExtendedAttributes;
  Fcb->AdsOffset = static_cast<USHORT>(eaLength + kFixed);
  if (Fcb->FeSize == 0) {
    Fcb->Header.AllocationSize.QuadPart = 0;
    Fcb->FcbCondition = FcbGood;
    return TRUE;
  }
  if (!Source.Salvage) {
    if (efe->ExtendedAttributeIcb.ExtentLength != 0) {
      YmfsLog(1, 'E', Vcb, u"Extent Length(Extended Attribute ICB) is not Zero [0x%x]",
              efe->ExtendedAttributeIcb.ExtentLength);
      LightMarking(Vcb);
    }
    if (eaLength != 0 && !IsDataFileType(type)) {
      YmfsLog(1, 'E', Vcb, u"Length of Extended Attributes is not Zero [0x%x]", eaLength);
      LightMarking(Vcb);
    }
  }
  // The entry's readable bytes bound everything recorded in it.
  const ULONG limit = std::min(Fcb->FeSize, Readable);
  if (Fcb->AdsOffset >= limit || Fcb->AdsOffset < ULONG64{eaLength} + kFixed) {
    YmfsLog(1, 'W', Vcb, u"Function returns error.  Value is %08X", 0);
    return FALSE;
  }

  if (efe->StreamDirectoryIcb.ExtentLength != 0) {
    if (YmfsIsStream(Fcb)) {
      // A stream, or a stream directory, has no stream directory of its own: following one could name
      // the same stream directory again without end.
      YmfsLog(1, 'E', Vcb, u"Stream directory ICB of a stream is ignored: %wZ (LBN=%X).", &Fcb->ExactCaseLongName,
              efe->StreamDirectoryIcb.LogicalBlockNumber);
      if (!Source.Salvage) YmfsMarkVolumeReadOnly(Vcb, RWKFS_MOUNT_STATUS_FILE_STRUCTURE);
    } else if (!BuildStreamDirectory(IrpContext, Vcb, Fcb, efe->StreamDirectoryIcb, Source)) {
      return FALSE;
    }
  }

  if (IsDataFileType(type) && eaLength != 0) {
    if (Source.Salvage)
      ReadSalvagedHashEas(Fcb, efeBytes + kFixed, eaLength);
    else
      ReadHashEas(IrpContext, Vcb, Fcb, efeBytes + kFixed, eaLength);
  }

  if (type == 12) {
    const ULONG area = std::min<ULONG>(efe->LengthOfAllocationDescriptors, limit - kFixed);
    ReadSymlinkTarget(Vcb, Fcb, efeBytes + kFixed, area, Source.Salvage != nullptr);
  }

  switch (Fcb->FileFlags & 0x7) {
    case 0:
    case 1:
      return ReadAllocation(IrpContext, Vcb, Fcb, efeBytes, limit, Source);
    case 3:
      Fcb->Header.AllocationSize.QuadPart = Fcb->FeSize - Fcb->AdsOffset;
      Fcb->FcbCondition = FcbGood;
      return TRUE;
    default:
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", 0);
      return FALSE;
  }
}

BOOLEAN YmfsInitializeFcbOrDcbByFe(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Entry,
                                   KGlobalBufferUseFile* GlobalBuffer, BOOLEAN FromFsCache) {
  return YmfsFillFromEntry(IrpContext, Vcb, Fcb, Entry, std::max<ULONG>(Fcb->FeSize, kFixed),
                           YmfsFillSource{GlobalBuffer, FromFsCache, nullptr});
}

BOOLEAN YmfsParseAllocationDescriptors(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, const UCHAR* Descriptors,
                                       ULONG Length, ULONG64* DataLength, ULONG64* AedLength, PULONG NextAedLsn,
                                       ULONG64* NextAedLength) {
  const bool shortAd = (Fcb->FileFlags & 0x7) == 0;
  const ULONG size = shortAd ? sizeof(UdfShortAd) : sizeof(UdfLongAd);
  for (ULONG at = 0; ULONG64{at} + size <= Length; at += size) {
    const UCHAR* descriptor = Descriptors + at;
    const ULONG word = Read<ULONG>(descriptor);
    const ULONG length = word & UDF_EXTENT_LENGTH_MASK;
    const ULONG extentType = word >> UDF_EXTENT_TYPE_SHIFT;
    ULONG logical = 0;
    USHORT partition = 0;
    if (shortAd) {
      logical = Read<ULONG>(descriptor + 4) << 7;
    } else {
      const auto ad = Read<UdfLongAd>(descriptor);
      partition = ad.PartitionReferenceNumber;
      if (YmfsIsDirectory(Fcb)) {
        if (partition != 0) {
          YmfsLog(1, 'W', Vcb, u"found wrong partition LONG_AD in DCB (0x%x, 0x%x, %d)", word, ad.LogicalBlockNumber,
                  partition);
          YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
        }
        YmfsLog(1, 'W', Vcb, u"found LONG_AD in DCB(0x%x, 0x%x, %d)", word, ad.LogicalBlockNumber, partition);
        logical = ad.LogicalBlockNumber << 7;
      } else if (partition == 0) {
        logical = YmfsGetLsnFromMetadataRsn(IrpContext, Vcb, ad.LogicalBlockNumber, FALSE);
      } else {
        logical = Vcb->PhysicalPartition.StartLsn + ad.LogicalBlockNumber;
      }
    }
    // A zero length ends the area, but only after the partition rules above: a directory's descriptor in
    // another partition is corrupt whatever its length.
    if (length == 0) break;
    if (*DataLength % YMFS_SECTOR_SIZE) {
      YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_FILE_CORRUPT_ERROR);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    const ULONG sectors = static_cast<ULONG>((ULONG64{length} + YMFS_SECTOR_SIZE - 1) / YMFS_SECTOR_SIZE);
    if (extentType == UDF_EXTENT_NEXT_AED) {
      const ULONG rsn = YmfsGetMetadataRsnFromLsn(IrpContext, Vcb, logical, FALSE);
      if (*AedLength / YMFS_SECTOR_SIZE <= MAXULONG)
        YmfsMcbAddEntryWithSector(&Fcb->AllocMcb, static_cast<ULONG>(*AedLength / YMFS_SECTOR_SIZE), rsn, sectors, 0,
                                  0, TRUE);
      if (Fcb->FirstAedRsn == YMFS_NO_PLACE) Fcb->FirstAedRsn = rsn;
      *AedLength += length;
      *NextAedLsn = logical;
      *NextAedLength = length;
      return TRUE;
    }
    if (!shortAd && partition == 0 && extentType != 2) {
      YmfsLog(1, 'E', Vcb, u"Detect PartitionNumber==0 but ADType !=  YMD_AD_INTERPRET_NOALLOC_NOREC");
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    const ULONG slot = (partition == 0 || extentType == 2) ? 0 : partition - 1U;
    const ULONG64 vsn = *DataLength / YMFS_SECTOR_SIZE;
    const ULONG adType = extentType << UDF_EXTENT_TYPE_SHIFT;
    if (vsn > MAXULONG ||
        !YmfsMcbAddEntryWithSector(&Fcb->ExtMcb, static_cast<ULONG>(vsn), logical, sectors, adType, slot, shortAd)) {
      YmfsLog(1, 'E', Vcb, u"Illegal MCB Vsn=0x%X, Lsn=0x%X, SecCnt=%d, AdType=%08X, PN=%d, MetaFile=%d",
              static_cast<ULONG>(vsn), logical, sectors, adType, partition, shortAd ? 1 : 0);
      return FALSE;
    }
    *DataLength += length;
  }
  YmfsLog(4, 'D', Vcb, u"Function End return value is %08X", 0);
  return FALSE;
}
