// Drive and medium recognition: the mount's first three questions to the device the I/O manager offers.
//
// Which drive? The storage device descriptor's vendor and product identifiers give the DriveType; the
// maker's other models are refused by name. Which medium? MODE SENSE's medium type code, classified
// write-once, rewritable or unsupported. How large? The lower device's length, confirmed by its
// partition information, then the recognition-area check on the raw device. Nothing here allocates or
// marks anything: every refusal is STATUS_UNRECOGNIZED_VOLUME, so that another file system may try.
#include <cstring>

#include "mount/mount_checks.h"

const RWKFS_DRIVE_MODEL RwkfsDriveModels[9] = {
    {6, "VMT-K11U", nullptr, 0},
    {5, "YQE-T2", nullptr, 0},
    {7, "VMT-K12U", u"3A5C0112", 0x200000},
    {8, "VMT-K12F", nullptr, 0},
    {9, "VMT-K210U", u"3A5C0210", 0x200000},
    {10, "VMT-K210F", nullptr, 0},
    {11, "VMT-K310U", u"3A5C0310", 0x100000},
    {12, "VMT-K310F", nullptr, 0},
    {13, "VLT-K410F", nullptr, 0},
};

BOOLEAN RwkfsIsSupportedMedium(UCHAR MediumType, PUCHAR IsRewritable) {
  switch (MediumType) {
    case 0x53:
    case 0xE2:
    case 0xE4:
    case 0xE6:
      if (IsRewritable) *IsRewritable = 1;
      return TRUE;
    case 0xD2:
    case 0xE1:
    case 0xE3:
    case 0xE7:
    case 0xF1:
    case 0xF2:
      if (IsRewritable) *IsRewritable = 0;
      return TRUE;
    default:
      if (IsRewritable) *IsRewritable = 0;
      return FALSE;
  }
}

namespace {

constexpr ULONG kDescriptorBytes = 132;

// N bytes of text at the offset the descriptor gives, compared only when they lie within the buffer.
bool Matches(const UCHAR* descriptor, ULONG length, ULONG offset, const char* text) {
  const size_t n = std::strlen(text);
  return offset <= length && n <= length - offset && std::memcmp(descriptor + offset, text, n) == 0;
}

}  // namespace

NTSTATUS RwkfsrClassifyDeviceDescriptor(PVCB Vcb, const UCHAR* Descriptor, ULONG Length, PULONG DriveType) {
  const ULONG vendor = CMGetUlong(Descriptor + 12);
  const ULONG product = CMGetUlong(Descriptor + 16);
  const UCHAR deviceType = Descriptor[8];
  const UCHAR removable = Descriptor[10];
  if (Matches(Descriptor, Length, vendor, "ZARV")) {
    if (Matches(Descriptor, Length, product, "QRX-T1")) {
      YmfsLog(2, 'D', Vcb, u"This is QRX-T1 drive. do not mount.");
      return STATUS_UNRECOGNIZED_VOLUME;
    }
  } else if (Matches(Descriptor, Length, vendor, "QORVEN")) {
    YmfsLog(2, 'D', Vcb, u"QORVEN VendorId");
  } else {
    YmfsLog(2, 'D', Vcb, u"Not Suppot VendorId");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!removable || deviceType != 7) {
    YmfsLog(2, 'D', Vcb, u"RemovableMedia=%d,DeviceType=%d", removable, deviceType);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (Matches(Descriptor, Length, product, "QRX-T2")) {
    YmfsLog(2, 'D', Vcb, u"This is QRX-T2 drive. do not mount.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  for (const RWKFS_DRIVE_MODEL& model : RwkfsDriveModels) {
    if (!Matches(Descriptor, Length, product, model.ProductPrefix)) continue;
    *DriveType = model.DriveType;
    YmfsLog(2, 'D', Vcb, u"ProductId %hs", model.ProductPrefix);
    return STATUS_SUCCESS;
  }
  YmfsLog(1, 'I', Vcb, u"Not Suppot ProductId");
  return STATUS_UNRECOGNIZED_VOLUME;
}

NTSTATUS RwkfsrCheckVIdAndPId(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVPB, PIO_STATUS_BLOCK IoStatus,
                              PULONG DriveType) {
  STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {}};
  UCHAR descriptor[kDescriptorBytes] = {};
  IO_STATUS_BLOCK local{};
  NTSTATUS status = YmfsPerformDevIoCtrl(IrpContext, IOCTL_STORAGE_QUERY_PROPERTY, TargetDevice, &query, sizeof(query),
                                         descriptor, sizeof(descriptor), FALSE, TRUE, IoStatus ? IoStatus : &local,
                                         FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"IOCTL_STORAGE_QUERY_PROPERTY %08X", status);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return RwkfsrClassifyDeviceDescriptor(nullptr, descriptor, sizeof(descriptor), DriveType);
}

NTSTATUS RwkfsrCheckMediumTypeToModeSense(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                          PUCHAR MediumType, PUCHAR IsRewritableMedium, PIO_STATUS_BLOCK IoStatus,
                                          BOOLEAN RefuseUnsupported, PUCHAR IsUnrecordable, PULONG ModePageValue,
                                          PUCHAR CommandFailed) {
  if (CommandFailed) *CommandFailed = 0;
  const UCHAR cdb[12] = {0x1A, 0, 0x01, 0, 16};
  UCHAR data[16] = {};
  NTSTATUS status =
      YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data, sizeof(data), 60,
                         IoStatus, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail SCSIOP_MODE_SENSE. Status[0x%08X]", status);
    if (CommandFailed && status == STATUS_UNSUCCESSFUL) *CommandFailed = 1;
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  UCHAR rewritable = 0;
  if (!RwkfsIsSupportedMedium(data[1], &rewritable)) {
    YmfsLog(1, 'E', Vcb, u"This Type is notsupport disc. MediumType[0x%x] Status[0x%08X]", data[1], status);
    if (RefuseUnsupported) status = STATUS_UNRECOGNIZED_VOLUME;
  }
  if (MediumType) *MediumType = data[1];
  if (IsRewritableMedium) *IsRewritableMedium = rewritable;
  if (IsUnrecordable) *IsUnrecordable = (data[2] & 0x40) ? 1 : 0;
  if (ModePageValue) *ModePageValue = static_cast<ULONG>(data[13]) << 16 | static_cast<ULONG>(data[14]) << 8 | data[15];
  return status;
}

NTSTATUS RwkfsrLowerVolumeLength(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                                 PLONGLONG VolumeLength, PULONG VolumeSectors) {
  GET_LENGTH_INFORMATION length{};
  IO_STATUS_BLOCK ioStatus{};
  if (NT_SUCCESS(YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_GET_LENGTH_INFO, TargetDevice, nullptr, 0, &length,
                                      sizeof(length), FALSE, TRUE, &ioStatus, FALSE)) &&
      (length.Length.QuadPart & 0xFFFF) == 0) {
    PARTITION_INFORMATION partition{};
    if (NT_SUCCESS(YmfsPerformDevIoCtrl(IrpContext, IOCTL_DISK_GET_PARTITION_INFO, TargetDevice, nullptr, 0, &partition,
                                        sizeof(partition), FALSE, TRUE, &ioStatus, FALSE)) &&
        partition.PartitionLength.QuadPart == length.Length.QuadPart) {
      *VolumeLength = length.Length.QuadPart;
    }
  }
  *VolumeSectors = static_cast<ULONG>(*VolumeLength >> 11);
  if (DriveType == RWKFS_DRIVE_TYPE_NONE && *VolumeSectors < RWKFS_SL_MIN_SECTORS) {
    YmfsLog(1, 'E', nullptr, u"DriveType unknown & VolumeSizeSects less than SL min size");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrCheckLengthMedia(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PIO_STATUS_BLOCK,
                                PUCHAR SizeRecognized, PLONGLONG VolumeLength, PULONG VolumeSectors, ULONG DriveType,
                                PUCHAR NoMedia) {
  const NTSTATUS lower = YmfsRecognizeVolSizeToLower(IrpContext, TargetDevice);
  *SizeRecognized = NT_SUCCESS(lower) ? 1 : 0;
  if (NoMedia) *NoMedia = lower == STATUS_NO_MEDIA_IN_DEVICE ? 1 : 0;
  NTSTATUS status = RwkfsrLowerVolumeLength(IrpContext, TargetDevice, DriveType, VolumeLength, VolumeSectors);
  if (!NT_SUCCESS(status)) return status;
  // Without a volume the check only reports an unreadable area; it never rewrites one.
  status = YmfsCheckAndRepairPhysicalPartitionOf64Byte(IrpContext, TargetDevice, nullptr, SLOT_NO_CHANGE, DriveType,
                                                       TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', nullptr, u"Invalid PhysicalPartition LenSects. %lld", *VolumeLength);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrRecognizeGetVolumeSize(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG Slot,
                                      ULONG DriveType, BOOLEAN NoDiscChange, PUCHAR LowerRecognized,
                                      PLONGLONG VolumeLength, PULONG VolumeSectors) {
  if (YmfsRecognizeVolSizeToLower(IrpContext, TargetDevice) == STATUS_SUCCESS) *LowerRecognized = 1;
  NTSTATUS status = RwkfsrLowerVolumeLength(IrpContext, TargetDevice, DriveType, VolumeLength, VolumeSectors);
  if (!NT_SUCCESS(status)) return status;
  status = YmfsCheckAndRepairPhysicalPartitionOf64Byte(IrpContext, TargetDevice, Vcb, Slot, DriveType, NoDiscChange);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Invalid PhysicalPartition LenSects. %lld", *VolumeLength);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return status;
}
