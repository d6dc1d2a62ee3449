// The volume information requests: what a mounted cartridge volume is and in which state it is, asked
// on a handle to the volume by the minifilter (mount information, volume set identifier), the writer
// (track information) and the Utility (device identity, file-system version, defect counter), and the
// structure dumps for diagnosis.
//
// Each handler checks the kind of open, the raw mount where it refuses one and the output length,
// probes a user-mode caller's output, holds the Vcb shared while it reads the volume (except the
// identifier, fixed since the mount, and the counter), builds the answer in its own memory and copies
// it out whole. None of them writes to the medium.
#include <algorithm>
#include <cstring>

#include "control/fsctl.h"
#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "format/format.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kMountInformationSize = sizeof(RWKFS_MOUNT_INFORMATION);
static_assert(kMountInformationSize == 16);

ULONG OutputLength(PIRP Irp) {
  return IoGetCurrentIrpStackLocation(Irp)->Parameters.FileSystemControl.OutputBufferLength;
}

NTSTATUS Complete(PIRP_CONTEXT IrpContext, PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Information = NT_SUCCESS(Status) ? Information : 0;
  return YmfsFsctlComplete(IrpContext, Irp, Status);
}

// The checks of a query up to its output: a volume handle, not raw where RefuseRaw, at least Minimum
// bytes of output (else ShortStatus), the output probed. Null when the request was refused (and
// completed with *Status).
PVOID QueryOutput(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB* Vcb, bool RefuseRaw, ULONG Minimum, NTSTATUS ShortStatus,
                  NTSTATUS* Status) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PVCB vcb = *Vcb = YmfsVolumeOfRequest(Irp);
  if (!vcb || (RefuseRaw && vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW)) {
    *Status = YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_INVALID_PARAMETER);
    return nullptr;
  }
  if (OutputLength(Irp) < Minimum) {
    *Status = YmfsFsctlRefuse(IrpContext, Irp, vcb, ShortStatus);
    return nullptr;
  }
  PVOID output = YmfsProbeOutput(IrpContext, Irp);
  if (!output) *Status = YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_INVALID_PARAMETER);
  return output;
}

// The Vcb shared for the rest of the scope.
struct SharedVcb {
  SharedVcb(PIRP_CONTEXT IrpContext, PVCB Vcb) : vcb(Vcb) { held = YmfsAcquireSharedVcb(IrpContext, Vcb); }
  ~SharedVcb() {
    if (held) ExReleaseResourceLite(&vcb->VcbResource);
  }
  PVCB vcb;
  BOOLEAN held;
};


bool RewritableType(UCHAR type) {
  for (UCHAR t : {0x53, 0x57, 0x5B, 0xC3, 0xD3, 0xE2, 0xE4, 0xE6, 0xE8}) {
    if (type == t) return true;
  }
  return false;
}
bool WriteOnceType(UCHAR type) {
  for (UCHAR t : {0x52, 0x56, 0x5A, 0xC2, 0xD2, 0xE1, 0xE3, 0xE7, 0xF1, 0xF2}) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace


NTSTATUS YmfsCtrlGetVolumeMountInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  const ULONG length = OutputLength(Irp);
  if (length < kMountInformationSize) YmfsLog(1, 'E', IrpContext->Vcb, u"OutputBufferLength too small : %d", length);
  PVCB vcb;
  NTSTATUS status;
  PVOID output = QueryOutput(IrpContext, Irp, &vcb, false, kMountInformationSize, STATUS_INVALID_PARAMETER, &status);
  if (!output) return status;
  RWKFS_MOUNT_INFORMATION info;
  {
    SharedVcb shared(IrpContext, vcb);
    info = vcb->MountInfo;
    // The volume type byte is the one the mount and the privileged mode keep up to date.
    info.VolumeTypeAndInformationVersion = vcb->VolTypeInfo;
  }
  YmfsCopyOutput(IrpContext, Irp, output, &info, kMountInformationSize);
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return Complete(IrpContext, Irp, STATUS_SUCCESS, kMountInformationSize);
}

NTSTATUS YmfsCtrlGetDeviceInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb;
  NTSTATUS status;
  PVOID output =
      QueryOutput(IrpContext, Irp, &vcb, false, sizeof(RWKFS_DEVICE_INFORMATION), STATUS_BUFFER_TOO_SMALL, &status);
  if (!output) return status;
  RWKFS_DEVICE_INFORMATION info{};
  {
    SharedVcb shared(IrpContext, vcb);
    RwkfsrCheckVolumeForRequest(IrpContext, Irp, vcb);
    std::memcpy(info.VendorId, vcb->DriveVendorId, sizeof(info.VendorId));
    std::memcpy(info.ProductId, vcb->DriveProductId, sizeof(info.ProductId));
    std::memcpy(info.ProductRevision, vcb->DriveRevision, sizeof(info.ProductRevision));
    std::memcpy(info.ProductSerialNo, vcb->DriveSerialNumber, sizeof(info.ProductSerialNo));
    // The medium serial number: 4-byte parameter header, 5-byte attribute header, 32 value bytes.
    UCHAR attribute[44] = {};
    status = RwkfsrPerformReadAttribute(vcb, IrpContext, 0, 0x0401, attribute, sizeof(attribute));
    if (NT_SUCCESS(status)) {
      std::memcpy(info.MediaUniqueId, attribute + 9, sizeof(info.MediaUniqueId));
    } else {
      YmfsLog(1, 'I', vcb, u"Read attribute failed, MediaUniqueId is unknown. Status=0x%08X", status);
      status = STATUS_SUCCESS;
    }
  }
  YmfsCopyOutput(IrpContext, Irp, output, &info, sizeof(info));
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return Complete(IrpContext, Irp, status, sizeof(info));
}

NTSTATUS YmfsCtrlGetVolumeFsVersion(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb;
  NTSTATUS status;
  PVOID output =
      QueryOutput(IrpContext, Irp, &vcb, true, sizeof(RWKFS_VOLUME_FS_VERSION), STATUS_BUFFER_TOO_SMALL, &status);
  if (!output) return status;
  RWKFS_VOLUME_FS_VERSION version{};
  {
    SharedVcb shared(IrpContext, vcb);
    RwkfsrCheckVolumeForRequest(IrpContext, Irp, vcb);
    // The version byte: byte 2 of the implementation identifier's suffix.
    version.FsVersion = version.FsVersionAgain = vcb->ImplementationIdentifier[26];
  }
  YmfsCopyOutput(IrpContext, Irp, output, &version, sizeof(version));
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", STATUS_SUCCESS);
  return Complete(IrpContext, Irp, STATUS_SUCCESS, sizeof(version));
}

// The identifier is fixed since the mount: no lock. A buffer shorter than the 100 bytes written is
// refused, and the caller learns the 100 bytes it got.
NTSTATUS YmfsCtrlGetVolumeSetIdentifier(PIRP_CONTEXT IrpContext, PIRP Irp) {
  if (!YmfsVolumeOfRequest(Irp)) YmfsLog(1, 'E', nullptr, u"err type of open is not UserVolumeOpen.");
  PVCB vcb;
  NTSTATUS status;
  PVOID output = QueryOutput(IrpContext, Irp, &vcb, false, sizeof(RWKFS_VOLUME_SET_IDENTIFIER),
                             STATUS_BUFFER_TOO_SMALL, &status);
  if (!output) return status;
  WCHAR text[49];
  std::copy_n(vcb->VolumeSetIdentifierWide, 49, text);
  // Trailing spaces become "0" (NULs are passed over); the first character is never changed.
  for (int i = 47; i >= 1; --i) {
    if (text[i] == u' ') {
      text[i] = u'0';
    } else if (text[i] != 0) {
      break;
    }
  }
  RWKFS_VOLUME_SET_IDENTIFIER identifier{};
  identifier.Length = sizeof(identifier.VolumeSetIdentifier);
  std::copy_n(text, 48, identifier.VolumeSetIdentifier);
  YmfsCopyOutput(IrpContext, Irp, output, &identifier, sizeof(identifier));
  return Complete(IrpContext, Irp, STATUS_SUCCESS, sizeof(identifier));
}

NTSTATUS YmfsCtrlGetVolumeTrackInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  if (!YmfsVolumeOfRequest(Irp)) YmfsLog(1, 'E', nullptr, u"err type of open is not UserVolumeOpen.");
  const ULONG length = OutputLength(Irp);
  PVCB vcb;
  NTSTATUS status;
  // The length is the track routine's to judge.
  PVOID output = QueryOutput(IrpContext, Irp, &vcb, false, 0, STATUS_SUCCESS, &status);
  if (!output) return status;
  RWKFS_TRACK_INFORMATION track{};
  ULONG count = 0;
  {
    SharedVcb shared(IrpContext, vcb);
    RwkfsrCheckVolumeForRequest(IrpContext, Irp, vcb);
    const UCHAR type = vcb->MountInfo.MediumType;
    if (vcb->IsREMedium && !RewritableType(type)) {
      YmfsLog(1, 'E', vcb, u"err MediumType is not Rewritable Media.");
    } else if (!vcb->IsREMedium && !WriteOnceType(type)) {
      YmfsLog(1, 'E', vcb, u"err MediumType is not Write Once Media.");
    }
    status = YmfsrGetTrackInfomation(IrpContext, vcb, &track, std::min<ULONG>(length, sizeof(track)), &count);
  }
  count = std::min<ULONG>(count, sizeof(track));
  if (status == STATUS_BUFFER_TOO_SMALL && count >= sizeof(ULONG)) {
    YmfsLog(1, 'I', vcb, u"OutputBuffer is small.but get TotalTrackCount");
    status = STATUS_SUCCESS;
  } else if (status == STATUS_BUFFER_TOO_SMALL) {
    YmfsLog(1, 'E', vcb, u"OutputBuffer is too small");
  } else if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"err SetTrackInfomation Status = %08X", status);
  }
  if (NT_SUCCESS(status)) YmfsCopyOutput(IrpContext, Irp, output, &track, count);
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return Complete(IrpContext, Irp, status, count);
}

NTSTATUS YmfsCtrlGetDefectReportCounter(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PVCB vcb;
  NTSTATUS status;
  PVOID output = QueryOutput(IrpContext, Irp, &vcb, true, sizeof(ULONG), STATUS_BUFFER_TOO_SMALL, &status);
  if (!output) return status;
  status = STATUS_SUCCESS;
  // The rebuild serialises itself on the defect map's own lock.
  if (vcb->IsREMedium && vcb->DefectMapUpdatePending) {
    status = RwkfsrMakeDefectMap(IrpContext, vcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', vcb, u"Failed to make DFL with Status %08X", status);
      return Complete(IrpContext, Irp, status);
    }
    vcb->DefectMapUpdatePending = 0;
  }
  const ULONG counter = *reinterpret_cast<const volatile ULONG*>(&vcb->DefectReportCounter);
  YmfsCopyOutput(IrpContext, Irp, output, &counter, sizeof(counter));
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return Complete(IrpContext, Irp, status, sizeof(counter));
}

NTSTATUS YmfsCtrlDumpLocalData(PIRP_CONTEXT IrpContext, PIRP Irp) {
  YmfsLog(3, 'D', IrpContext->Vcb, u"Function Start");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG length = stack->Parameters.FileSystemControl.InputBufferLength;
  if (length == 0 && !stack->Parameters.FileSystemControl.Type3InputBuffer) {
    YmfsLog(2, 'D', IrpContext->Vcb, u"Touching request.");
    return Complete(IrpContext, Irp, STATUS_SUCCESS);
  }
  if (length < sizeof(RWKFS_DUMP_REQUEST)) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_BUFFER_TOO_SMALL);
  RWKFS_DUMP_REQUEST request{};
  if (!YmfsCopyInput(IrpContext, Irp, &request, sizeof(request))) {
    YmfsLog(1, 'E', nullptr, u"InputBuffer is NULL");
    return Complete(IrpContext, Irp, STATUS_INVALID_PARAMETER);
  }
  YmfsLog(2, 'D', nullptr, u"Root %08X Level %08X", request.Root, request.Level);
  PVCB vcb = YmfsVolumeOfRequest(Irp);
  switch (request.Root) {
    case RWKFS_DUMP_ROOT_GLOBAL:
      YmfsDump(IrpContext, &YmfsData, request.Level);
      break;
    case RWKFS_DUMP_ROOT_VOLUME:
    case RWKFS_DUMP_ROOT_PERFORMANCE:
      if (!vcb) return YmfsFsctlRefuse(IrpContext, Irp, nullptr, STATUS_INVALID_PARAMETER);
      if (request.Root == RWKFS_DUMP_ROOT_VOLUME) {
        YmfsDump(IrpContext, vcb, request.Level);
      } else {
        YmfsDumpPerformance(IrpContext, vcb, request.Level);
      }
      break;
    default:
      return YmfsFsctlRefuse(IrpContext, Irp, vcb, STATUS_INVALID_PARAMETER);
  }
  return Complete(IrpContext, Irp, STATUS_SUCCESS);
}
