// The cartridge memory against the medium: is the cartridge a data cartridge of the kind the medium
// type says (attributes the drive wrote when the cartridge was made), and was the driver's own record
// 1500h written by this product's file system?
//
// The record 1500h feeds later cartridge-memory writes and the volume's unique-ID counter, so it joins
// the volume's cache only once its CRC and its identification have passed; a corrupt or foreign record
// never reaches the cache.
#include <cstring>

#include "mount/mount_checks.h"

namespace {

constexpr UCHAR kSenseIllegalRequest = 5;
constexpr UCHAR kAscInvalidFieldInCdb = 0x24;
constexpr ULONG kRecordBytes = 140;
constexpr ULONG kRecordAttribute = 4;                     // the 133-byte attribute in the answer
constexpr ULONG kRecordValue = kRecordAttribute + CM_ATTRIBUTE_HEADER;
constexpr ULONG kIdentifierBytes = 24;
constexpr ULONG kLenOfImplUse = 7;  // the value's byte counting the bytes that follow it

struct Sense {
  UCHAR key, asc, ascq;
};
Sense SenseOf(const YMFS_SPTI_BLOCK& block) {
  return {static_cast<UCHAR>(block.SenseBuffer[2] & 0x0F), block.SenseBuffer[12], block.SenseBuffer[13]};
}

NTSTATUS ReadGroup(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT First, PUCHAR Buffer, ULONG Length,
                   YMFS_SPTI_BLOCK* Block) {
  std::memset(Block, 0, sizeof(*Block));
  return RwkfsrPerformReadAttributeWithSptiBlock(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES, First, Buffer, Length,
                                                 Block);
}

// Classifies a failed read: an unsupported attribute means a foreign cartridge (no read-only mount);
// a device error or any other failure allows a read-only mount.
NTSTATUS ClassifyFailure(PVCB Vcb, USHORT Attribute, NTSTATUS Status, const YMFS_SPTI_BLOCK& Block,
                         PUCHAR IsReadOnly) {
  const Sense s = SenseOf(Block);
  if (Status == STATUS_IO_DEVICE_ERROR && s.key == kSenseIllegalRequest && s.asc == kAscInvalidFieldInCdb &&
      s.ascq == 0) {
    *IsReadOnly = 0;
    YmfsLog(1, 'E', Vcb,
            u"pbIsReadOnly FALSE: Media(0x%x,0x%x,0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
            s.key, s.asc, s.ascq, Vcb->SlotNumber, Attribute, Status);
  } else if (Status == STATUS_IO_DEVICE_ERROR) {
    *IsReadOnly = 1;
    YmfsLog(1, 'W', Vcb,
            u"pbIsReadOnly TRUE: Media(0x%x,0x%x,0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
            s.key, s.asc, s.ascq, Vcb->SlotNumber, Attribute, Status);
  } else {
    *IsReadOnly = 1;
    YmfsLog(1, 'E', Vcb, u"No Correspond Media.... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
            Vcb->SlotNumber, Attribute, Status);
  }
  return Status;
}

size_t LeadingEqual(const UCHAR* a, const UCHAR* b, size_t n) {
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

NTSTATUS RwkfsrIsCorrespondMedia(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT, PVCB Vcb, PUCHAR IsReadOnly,
                                 PIO_STATUS_BLOCK, PUCHAR CmMediumType, PUSHORT CmMediumTypeInfo,
                                 PUCHAR CmSlotGroupUnread, PUCHAR MSLN_WD) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrIsCorrespondMedia Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (CmSlotGroupUnread) *CmSlotGroupUnread = 1;
  const bool manual = Vcb->IsManualChangeMode != 0;
  YMFS_SPTI_BLOCK block;
  auto wrong = [&](PCWSTR format, ULONG value, USHORT attribute) {
    *IsReadOnly = 0;
    YmfsLog(1, 'E', Vcb, format, value, Vcb->SlotNumber, attribute, STATUS_IO_DEVICE_ERROR);
    return STATUS_IO_DEVICE_ERROR;
  };

  UCHAR medium[20] = {};
  NTSTATUS status = ReadGroup(IrpContext, Vcb, 0x0408, medium, sizeof(medium), &block);
  if (!manual) {
    if (!NT_SUCCESS(status)) return ClassifyFailure(Vcb, 0x0408, status, block, IsReadOnly);
    if (CmMediumType) *CmMediumType = medium[9];
    if (medium[9] & 0x7F) {
      return wrong(u"pbIsReadOnly FALSE: 0408H:ucMediumType(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
                   medium[9], 0x0408);
    }
    const USHORT info = CMGetBe16(medium + 15);
    if (CmMediumTypeInfo) *CmMediumTypeInfo = info;
    if (info) {
      return wrong(u"pbIsReadOnly FALSE: 0409H:ucMediumTypeInfo(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
                   info, 0x0408);
    }
  }

  UCHAR slotGroup[28] = {};
  status = ReadGroup(IrpContext, Vcb, 0x0D00, slotGroup, sizeof(slotGroup), &block);
  if (!NT_SUCCESS(status)) return ClassifyFailure(Vcb, 0x0D00, status, block, IsReadOnly);
  if (slotGroup[9] < Vcb->TotalNumberOfDiscs) {
    if (CmSlotGroupUnread) *CmSlotGroupUnread = 0;
    if (MSLN_WD) *MSLN_WD = slotGroup[9];
  } else {
    // A slot the cartridge does not have is not taken as its last written disc.
    YmfsLog(1, 'W', Vcb, u"0D00H:MSLN_WD(%d) is beyond the cartridge's %d slots.", slotGroup[9],
            Vcb->TotalNumberOfDiscs);
  }
  YmfsLog(2, 'D', Vcb, u"Info: 0D02H:ulTotalLogigalBlock(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
          CMGetBe32(slotGroup + 21), Vcb->SlotNumber, 0x0D00, status);

  UCHAR cartridge[24] = {};
  status = ReadGroup(IrpContext, Vcb, 0x1100, cartridge, sizeof(cartridge), &block);
  if (manual) return status;
  if (!NT_SUCCESS(status)) return ClassifyFailure(Vcb, 0x1100, status, block, IsReadOnly);
  const bool eleven = Vcb->MountInfo.MediumType == 0xF1 || Vcb->MountInfo.MediumType == 0xF2;
  if (cartridge[9] != (eleven ? 2 : 1)) {
    return wrong(u"pbIsReadOnly FALSE: 1100H:ucCartridgeType(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
                 cartridge[9], 0x1100);
  }
  if (cartridge[15] != 1) {
    return wrong(u"pbIsReadOnly FALSE: 1101H:ucDiscPolicy(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
                 cartridge[15], 0x1100);
  }
  if (cartridge[21] != (eleven ? 11 : 12)) {
    return wrong(u"pbIsReadOnly FALSE: 1102H:ucNumDiscCartridge(0x%x).... Slot[%d] ReadAttribute AttributeId[0x%x] Status[%08X]",
                 cartridge[21], 0x1100);
  }
  *IsReadOnly = 0;
  YmfsLog(2, 'D', Vcb, u"RwkfsrIsCorrespondMedia check OK!  Slot[%d] ReadAttribute Status[%08X]", Vcb->SlotNumber,
          status);
  return status;
}

NTSTATUS RwkfsrIsCorrespondFormat(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT, PVCB Vcb, PUCHAR IsRawMount,
                                  PUCHAR FormatMismatch, PIO_STATUS_BLOCK, PUCHAR CmRecordNotUsable,
                                  RWKFS_CM_BACK_INFO* BackInfo, PUCHAR BackInfoAllOnes) {
  Vcb->VolTypeInfo = 0x82;
  UCHAR record[kRecordBytes] = {};
  YMFS_SPTI_BLOCK block;
  const NTSTATUS readStatus = ReadGroup(IrpContext, Vcb, CM_ATTRIBUTE_VOLUME_RECORD, record, sizeof(record), &block);
  if (!NT_SUCCESS(readStatus)) {
    const Sense s = SenseOf(block);
    YmfsLog(1, 'W', Vcb, u"1500H ReadAttribute fail: ScsiInfo[0x%x,0x%x,0x%x] Status[%08X]", s.key, s.asc, s.ascq,
            readStatus);
    *IsRawMount = 0;
    *CmRecordNotUsable = 1;
    return STATUS_SUCCESS;
  }
  const UCHAR* value = record + kRecordValue;
  // The CRC is compared in the byte order it is stored in (most significant byte first).
  const USHORT computedStored = RwkfsrCalcCMRecordCrc(record + kRecordAttribute);
  const USHORT computed = CMGetBe16(reinterpret_cast<const UCHAR*>(&computedStored));
  const USHORT stored = CMGetBe16(value + CM_1500_CRC);
  if (computed != stored) {
    *CmRecordNotUsable = 1;
    *IsRawMount = 0;
    YmfsLog(1, 'W', Vcb, u"1500H CRC Error: CalcCRC[0x%x] CMDataCRC[0x%x]", computed, stored);
    return readStatus;
  }
  *CmRecordNotUsable = 0;
  if (BackInfo) {
    BackInfo->Code = CMGetBe16(value + CM_1500_BACK_INFO_CODE);
    BackInfo->Value = static_cast<ULONG64>(CMGetBe32(value + CM_1500_BACK_INFO_VALUE)) << 32 |
                      CMGetBe32(value + CM_1500_BACK_INFO_VALUE + 4);
    if (BackInfoAllOnes) *BackInfoAllOnes = BackInfo->Value == ~0ull;
  }
  *IsRawMount = 0;
  *FormatMismatch = 0;

  NTSTATUS result = readStatus;
  auto foreign = [&](bool mismatch) {
    *IsRawMount = 1;
    *FormatMismatch = mismatch ? 1 : 0;
    result = STATUS_IO_DEVICE_ERROR;
  };
  bool identified = false;
  if (std::memcmp(value, "JOV", 3) != 0) {
    YmfsLog(1, 'E', Vcb, u"RawMount TRUE: 1500H:ucFormatId(%c%c%c)", value[0], value[1], value[2]);
    foreign(true);
  } else if (value[3] != 1) {
    YmfsLog(1, 'E', Vcb, u"RawMount TRUE: 1500H:ucFormatVersion(0x%x)", value[3]);
    foreign(true);
  } else if (value[kLenOfImplUse] != 120) {
    YmfsLog(1, 'E', Vcb, u"RawMount TRUE: 1500H:ucLenOfImplUse(0x%x)", value[kLenOfImplUse]);
    foreign(true);
  } else {
    UCHAR accepted[2][kIdentifierBytes] = {};
    for (int type = 0; type < 2; ++type) {
      std::memcpy(accepted[type] + 1, "*Zarv JOVFS", 11);
      accepted[type][20] = static_cast<UCHAR>(type);
    }
    const UCHAR* id = value + CM_1500_IMPL_ID;
    const size_t best = std::max(LeadingEqual(id, accepted[0], kIdentifierBytes),
                                 LeadingEqual(id, accepted[1], kIdentifierBytes));
    if (best < kIdentifierBytes) {
      YmfsLog(1, 'E', Vcb, u"RawMount TRUE: 1500H:tag_ImplId. MatchSize[0x%llX] / CompareSize[0x%llx]",
              static_cast<ULONG64>(best), static_cast<ULONG64>(kIdentifierBytes));
      foreign(best < 20);
    } else {
      identified = true;
      Vcb->VolTypeInfo &= static_cast<UCHAR>(~0x80);
      if (value[CM_1500_VOLUME_TYPE]) Vcb->VolTypeInfo |= 0x10;
    }
  }
  // The older implementation: accepted for mounting, its record not used.
  if (value[32] == 3 && value[33] == 1 && value[37] == 0x10 && value[38] == 0x10 && (value[39] >> 4) <= 1) {
    YmfsLog(1, 'W', Vcb, u"Mac Ver1.0.0 or 1.0.1 Mounting Continue");
    *IsRawMount = 0;
    *CmRecordNotUsable = 1;
    return STATUS_SUCCESS;
  }
  // Only this product's intact record joins the cache (in the cache's drive order).
  if (identified && !Vcb->IsCMFileAccessModeCM) {
    UCHAR image[YMFS_CM_IMAGE_SIZE] = {};
    CMPutBe32(image, CM_DATA_LENGTH);
    std::memcpy(image + CM_DATA_1500, record + kRecordAttribute, CM_ATTRIBUTE_HEADER + CM_1500_VALUE_LENGTH);
    ULONG& mask = Vcb->CMCache.ulCMChgInfo;
    const ULONG kept = mask;
    mask = CM_CHANGE_1500;
    RwkfsrMergeCMAttributes(Vcb, image);
    mask = kept;
  }
  YmfsLog(2, 'D', Vcb, u"RwkfsrIsCorrespondFormat check OK!  Slot[%d] ReadAttribute Status[%08X]", Vcb->SlotNumber,
          result);
  return result;
}
