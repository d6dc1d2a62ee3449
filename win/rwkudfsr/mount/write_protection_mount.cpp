// The drive's write protection for the paths that run before or outside a mounted volume (format,
// partition repair): the vendor command pair, the answer to the drive's challenge derived in the one
// place the driver keeps it.
#include <algorithm>

#include "drive/drive_command.h"
#include "emu/write_enable.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"

NTSTATUS YmfsControlWriteProtectionForMount(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Setting,
                                            ULONG DriveType) {
  if (DriveType < 5 || DriveType > 13) return STATUS_SUCCESS;
  UCHAR challenge[8] = {};
  const UCHAR ask[12] = {0xC7};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, TargetDevice, ask, sizeof(ask), SCSI_IOCTL_DATA_IN, challenge,
                                       sizeof(challenge), 60, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", status);
    return status;
  }
  UCHAR cdb[12] = {0xC8};
  const USHORT flags = static_cast<USHORT>(Setting);
  if (!(flags & 0x8000)) {
    cdb[1] = 2;
    cdb[2] = static_cast<UCHAR>(flags >> 8);
    cdb[3] = static_cast<UCHAR>(flags);
  }
  const auto answer = jov::emu::WriteEnableAnswer(challenge + 4);
  std::copy(answer.begin(), answer.end(), cdb + 6);
  status = YmfsPerformScsiCmd(IrpContext, TargetDevice, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60,
                              nullptr, nullptr);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", status);
  return status;
}
