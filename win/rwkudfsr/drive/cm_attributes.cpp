// Cartridge-memory attributes: the READ ATTRIBUTE and WRITE ATTRIBUTE commands every attribute access
// goes through, the layout of the driver's CMData record, its byte order and the 1500h record CRC.
//
// Drive types 11 to 13 take only the 12-byte vendor forms (DAh, DBh), whose lengths must be multiples
// of 4: an odd length travels through a zeroed bounce buffer of the rounded size. Every other drive
// takes the 16-byte SPC-4 forms (8Ch, 8Dh). The routines add no log line and no retry of their own:
// the transport logs a failed command, the cache retries.
#include <cstring>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/udf_crc.h"

namespace {

constexpr ULONG kBounceTag = jov::PoolTag("MqFT");
constexpr ULONG kCommandTimeout = 60;
constexpr ULONG kInitializationCountBuffer = 12;

// The entity identifier of the 1500h value: flags, "*Zarv JOVFS" in 23 bytes, suffix.
constexpr UCHAR kImplementationId[32] = {0,   '*', 'Z',  'a',  'r',  'v',  ' ',  'J',  'O',  'V', 'F',
                                         'S', 0,   0,    0,    0,    0,    0,    0,    0,    0,   0,
                                         0,   0,   0x06, 0x00, 0x0C, 0x02, 0x00, 0x10, 0x55, 0x3A};

void SwapBytes(UCHAR* p, ULONG n) {
  for (ULONG i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

// Sends READ ATTRIBUTE (data in) or WRITE ATTRIBUTE (data out) in the drive's form; with a block, the
// caller receives the whole pass-through answer.
NTSTATUS SendAttributeCommand(PVCB Vcb, PIRP_CONTEXT IrpContext, bool write, UCHAR serviceAction, USHORT firstId,
                              PVOID buffer, ULONG length, YMFS_SPTI_BLOCK* block) {
  UCHAR cdb[16] = {};
  UCHAR cdbLength = 16;
  PVOID data = buffer;
  ULONG sent = length;
  PVOID bounce = nullptr;
  jov::TerminationHandler freeBounce([&] {
    if (bounce) MyFreePoolWithTag(bounce, kBounceTag);
  });
  if (Vcb->DriveType >= 11 && Vcb->DriveType <= 13) {
    cdbLength = 12;
    if (length % 4 != 0) {
      if (length > MAXULONG - 3) return STATUS_INVALID_PARAMETER;
      sent = (length + 3) & ~3u;
      bounce = YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, sent, kBounceTag);
      RtlZeroMemory(bounce, sent);
      if (write) RtlCopyMemory(bounce, buffer, length);
      data = bounce;
    }
    cdb[0] = write ? 0xDB : 0xDA;
    if (!write) {
      cdb[1] = serviceAction;
      CMPutBe16(cdb + 4, firstId);
    }
    CMPutBe32(cdb + 6, sent);
  } else {
    cdb[0] = write ? 0x8D : 0x8C;
    if (!write) {
      cdb[1] = serviceAction;
      CMPutBe16(cdb + 8, firstId);
    }
    CMPutBe32(cdb + 10, sent);
  }
  const UCHAR direction = write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
  NTSTATUS status =
      block ? RwkfsPerformScsiCmdWithSptiBlock(IrpContext, Vcb->TargetDeviceObject, cdb, cdbLength, direction, data,
                                               sent, kCommandTimeout, block, nullptr, nullptr)
            : YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, cdb, cdbLength, direction, data, sent,
                                 kCommandTimeout, nullptr, nullptr);
  if (NT_SUCCESS(status) && bounce && !write) RtlCopyMemory(buffer, bounce, length);
  return status;
}

}  // namespace

const CM_ATTRIBUTE_LAYOUT CMDataLayout[12] = {
    {0x0800, 1, 8, 4, CM_CHANGE_0800},    {0x0801, 1, 32, 17, CM_CHANGE_0801},   {0x0802, 1, 8, 54, CM_CHANGE_0802},
    {0x0803, 2, 160, 67, CM_CHANGE_0803}, {0x0804, 1, 12, 232, CM_CHANGE_0804},  {0x0805, 0, 1, 249, CM_CHANGE_0805},
    {0x0806, 1, 32, 255, CM_CHANGE_0806}, {0x1500, 0, 128, 292, CM_CHANGE_1500}, {0x1501, 0, 8, 425, CM_CHANGE_1501},
    {0x1502, 0, 8, 438, CM_CHANGE_1502},  {0x1503, 0, 4, 451, CM_CHANGE_1503},   {0x1504, 0, 4, 460, CM_CHANGE_1504},
};

ULONG CMGetUlong(const UCHAR* field) {
  ULONG value;
  std::memcpy(&value, field, sizeof(value));
  return value;
}

void CMPutUlong(UCHAR* field, ULONG value) { std::memcpy(field, &value, sizeof(value)); }

void CMUpdateUlong(PVCB Vcb, UCHAR* field, ULONG value, ULONG changeBit) {
  if (CMGetUlong(field) == value) return;
  CMPutUlong(field, value);
  Vcb->CMCache.ulCMChgInfo |= changeBit;
}

void CMUpdateUlong64(PVCB Vcb, UCHAR* field, ULONG64 value, ULONG changeBit) {
  ULONG64 old;
  std::memcpy(&old, field, sizeof(old));
  if (old == value) return;
  std::memcpy(field, &value, sizeof(value));
  Vcb->CMCache.ulCMChgInfo |= changeBit;
}

void RwkfsrSetCMDataHeaders(PUCHAR Record) {
  CMPutUlong(Record, CM_DATA_LENGTH);
  for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
    std::memcpy(Record + a.Offset, &a.Id, sizeof(a.Id));
    Record[a.Offset + 2] = a.Format;
    std::memcpy(Record + a.Offset + 3, &a.ValueLength, sizeof(a.ValueLength));
  }
}

void RwkfsrSwapCMData(PUCHAR Record, BOOLEAN SwapValues) {
  SwapBytes(Record, 4);
  for (const CM_ATTRIBUTE_LAYOUT& a : CMDataLayout) {
    SwapBytes(Record + a.Offset, 2);
    SwapBytes(Record + a.Offset + 3, 2);
  }
  if (!SwapValues) return;
  for (ULONG i = 0; i < 80; ++i) SwapBytes(Record + CM_DATA_0803_VALUE + 2 * i, 2);
  UCHAR* value = Record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  SwapBytes(value + CM_1500_BACK_INFO_CODE, 2);
  SwapBytes(value + CM_1500_BACK_INFO_VALUE, 8);
  for (ULONG offset : {CM_1500_MEDIA_UNIQUE_ID, CM_1500_METADATA_FE_LOCATION, CM_1500_NEXT_UNIQUE_ID}) {
    SwapBytes(value + offset, 4);
  }
  for (ULONG i = 0; i < YMFS_MAX_RECOVERY_REQ_FILES; ++i) SwapBytes(value + CM_1500_RECOVERY_LIST + 4 * i, 4);
  SwapBytes(Record + CM_DATA_1501_VALUE, 8);
  SwapBytes(Record + CM_DATA_1502_VALUE, 8);
  SwapBytes(Record + CM_DATA_1503_VALUE, 4);
  SwapBytes(Record + CM_DATA_1504_VALUE, 4);
}

BOOLEAN RwkfsrIsVolumeType1(PVCB Vcb) {
  if (Vcb->VolTypeInfo & 0x80) return Vcb->DefaultVolumeType == 1;
  return (Vcb->VolTypeInfo & 0x10) != 0;
}

void RwkfsrSetCM1500Identification(PUCHAR Value, BOOLEAN VolumeType1) {
  RtlZeroMemory(Value, CM_1500_IMPL_ID);
  std::memcpy(Value + CM_1500_FORMAT_ID, "JOV", 3);
  Value[3] = 1;    // ucFormatVersion
  Value[7] = 120;  // ucLenOfImplUse: the bytes that follow
  std::memcpy(Value + CM_1500_IMPL_ID, kImplementationId, sizeof(kImplementationId));
  Value[CM_1500_VOLUME_TYPE] = VolumeType1 ? 1 : 0;
}

NTSTATUS RwkfsrPerformReadAttribute(PVCB Vcb, PIRP_CONTEXT IrpContext, UCHAR ServiceAction, USHORT FirstAttributeId,
                                    PVOID Buffer, ULONG Length) {
  return SendAttributeCommand(Vcb, IrpContext, false, ServiceAction, FirstAttributeId, Buffer, Length, nullptr);
}

NTSTATUS RwkfsrPerformReadAttributeWithSptiBlock(PVCB Vcb, PIRP_CONTEXT IrpContext, UCHAR ServiceAction,
                                                 USHORT FirstAttributeId, PVOID Buffer, ULONG Length, PVOID SptiBlock) {
  return SendAttributeCommand(Vcb, IrpContext, false, ServiceAction, FirstAttributeId, Buffer, Length,
                              static_cast<YMFS_SPTI_BLOCK*>(SptiBlock));
}

NTSTATUS RwkfsrPerformWriteAttribute(PVCB Vcb, PIRP_CONTEXT IrpContext, PVOID ParameterList, ULONG Length) {
  return SendAttributeCommand(Vcb, IrpContext, true, 0, 0, ParameterList, Length, nullptr);
}

NTSTATUS RwkfsrGetInitializationCount(PIRP_CONTEXT IrpContext, PVOID Unused, PVCB Vcb, PUSHORT Count) {
  UCHAR buffer[kInitializationCountBuffer] = {};
  NTSTATUS status = RwkfsrPerformReadAttribute(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES,
                                               CM_ATTRIBUTE_INITIALIZATION_COUNT, buffer, sizeof(buffer));
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', Vcb, u"Read attribute(0007h) failed, Status=0x%08X", status);
    return status;
  }
  *Count = CMGetBe16(buffer + 9);
  return status;
}

USHORT RwkfsrCalcCMRecordCrc(const UCHAR* Attribute1500) {
  const USHORT crc = UdfTagCrc(Attribute1500 + CM_ATTRIBUTE_HEADER, CM_1500_CRC);
  UCHAR stored[2];
  CMPutBe16(stored, crc);
  USHORT value;
  std::memcpy(&value, stored, sizeof(value));
  return value;
}
