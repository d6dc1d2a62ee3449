// The drive's set-up while a cartridge is mounted, beside its mode pages (mode_pages.cpp): the identity
// a raw mount still reports, the USB storage driver's transfer size for the USB models, and MECHANISM
// STATUS.
#include <cstring>

#include "mount/mount_checks.h"

namespace {

constexpr ULONG kTimeout = 60;

// A decimal text field of Length characters; 0 when it does not convert.
ULONG DecimalField(const UCHAR* Text, ULONG Length) {
  CHAR copy[8] = {};
  std::memcpy(copy, Text, Length);
  ULONG value = 0;
  return NT_SUCCESS(RtlCharToInteger(copy, 10, &value)) ? value : 0;
}

}  // namespace

NTSTATUS RwkfsrMechanismStatus(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PLONG CurrentSlot,
                               PUCHAR SlotsAvailable) {
  UCHAR data[12] = {};
  const UCHAR cdb[12] = {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, sizeof(data)};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data,
                                       sizeof(data), kTimeout, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *CurrentSlot = (data[1] >> 5) == 1 ? static_cast<LONG>(((data[1] & 7) << 5) | (data[0] & 0x1F)) : -1;
  *SlotsAvailable = data[5];
  return status;
}

NTSTATUS RwkfsrSetDeviceInfoForRawMountFlags(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT, PVCB Vcb,
                                             PIO_STATUS_BLOCK IoStatus) {
  LONG current = -1;
  UCHAR slots = 0;
  NTSTATUS status = RwkfsrMechanismStatus(IrpContext, Vcb->TargetDeviceObject, &current, &slots);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"SCSIOP_MECHANISM_STATUS Failed=%08X ", status);
    Vcb->TotalNumberOfDiscs = 12;
  } else {
    Vcb->SlotNumber = static_cast<ULONG>(current);
    Vcb->TotalNumberOfDiscs = slots;
    YmfsLog(1, 'I', Vcb, u"Current slot number:%d, slot number of Cartridge:%d", current, slots);
  }
  RwkfsrGetProductSNO(IrpContext, Vcb->TargetDeviceObject, Vcb, Vcb->DriveSerialNumber,
                      sizeof(Vcb->DriveSerialNumber), IoStatus);
  RwkfsrGetStdData(IrpContext, Vcb->TargetDeviceObject, Vcb, Vcb->DriveVendorId, sizeof(Vcb->DriveVendorId),
                   Vcb->DriveProductId, sizeof(Vcb->DriveProductId), Vcb->DriveRevision, sizeof(Vcb->DriveRevision),
                   IoStatus);
  RwkfsrGetInitializationCount(IrpContext, nullptr, Vcb, &Vcb->TagSerialNumber);

  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  if (NT_SUCCESS(RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, TRUE))) {
    std::memcpy(Vcb->CmVolumeLabel, record + CM_DATA_0803_VALUE, sizeof(Vcb->CmVolumeLabel));
    const UCHAR* written = record + CM_DATA_0804 + CM_ATTRIBUTE_HEADER;  // "YYYYMMDDHHMM"
    Vcb->LastRecordedTime.Year = static_cast<USHORT>(DecimalField(written, 4));
    Vcb->LastRecordedTime.Month = static_cast<UCHAR>(DecimalField(written + 4, 2));
    Vcb->LastRecordedTime.Day = static_cast<UCHAR>(DecimalField(written + 6, 2));
    Vcb->LastRecordedTime.Hour = static_cast<UCHAR>(DecimalField(written + 8, 2));
    Vcb->LastRecordedTime.Minute = static_cast<UCHAR>(DecimalField(written + 10, 2));
    const ULONG dos = CMGetUlong(record + YMFS_CM_ATTRIBUTE_1500_VALUE + CM_1500_MEDIA_UNIQUE_ID);
    Vcb->MediaFormatTime.Year = static_cast<USHORT>((dos >> 25) + 1980);
    Vcb->MediaFormatTime.Month = static_cast<UCHAR>((dos >> 21) & 0x0F);
    Vcb->MediaFormatTime.Day = static_cast<UCHAR>((dos >> 16) & 0x1F);
    Vcb->MediaFormatTime.Hour = static_cast<UCHAR>((dos >> 11) & 0x1F);
    Vcb->MediaFormatTime.Minute = static_cast<UCHAR>((dos >> 5) & 0x3F);
    Vcb->MediaFormatTime.Second = static_cast<UCHAR>((dos & 0x1F) * 2);
  }
  return status;
}

NTSTATUS RwkfsrSetMaximumTransferLength(PIRP_CONTEXT, PVCB Vcb, PCWSTR UsbId, ULONG UsbIdLength,
                                        ULONG MaximumTransferLength) {
  if (UsbIdLength != 8) {
    YmfsLog(1, 'E', Vcb, u"Invalid vender product id");
    return STATUS_INVALID_PARAMETER;
  }
  WCHAR path[160] = {};
  RtlStringCbPrintfW(path, sizeof(path), u"%ws\\%.8ws", u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\usbstor",
                     UsbId);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ | KEY_WRITE, &attributes);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    ULONG disposition = 0;
    status = ZwCreateKey(&key, KEY_READ | KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"ZwCreateKey err %08X", status);
      return status;
    }
    YmfsLog(1, 'I', Vcb, u"Registry key(%s) wasn't found and created a new key.", path);
  } else if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwOpenKey err %08X", status);
    return status;
  }
  jov::TerminationHandler close([&] { ZwClose(key); });
  ULONG value = 0, length = 0;
  status = YmfsRegRead(key, path, u"MaximumTransferLength", sizeof(value), &value, &length);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND || (NT_SUCCESS(status) && length == 0)) {
    YmfsLog(1, 'I', Vcb, u"No registry value was found.");
  } else if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwQueryValueKey err %08X", status);
    return status;
  } else if (length == sizeof(value) && value == MaximumTransferLength) {
    return STATUS_SUCCESS;
  } else {
    YmfsLog(1, 'W', Vcb, u"Registry value was set with an unexpected value: 0x%08X", value);
  }
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, u"MaximumTransferLength");
  status = ZwSetValueKey(key, &valueName, 0, REG_DWORD, &MaximumTransferLength, sizeof(MaximumTransferLength));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwSetValueKey err %08X", status);
  } else {
    YmfsLog(1, 'I', Vcb, u"Registry value was set with the default value");
  }
  return status;
}
