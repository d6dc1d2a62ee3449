// IRP_MJ_QUERY_VOLUME_INFORMATION and IRP_MJ_SET_VOLUME_INFORMATION of a mounted cartridge volume.
//
// The queries answer from the Vcb and the volume's size figures; only the volume-name query holds the
// Vcb (shared). A buffer shorter than a class's fixed part is refused before anything is written; a
// name that does not fit is cut in whole characters and reported with STATUS_BUFFER_OVERFLOW.
//
// A new label is only recorded in the Vcb: the next metadata close writes it. The label is taken only
// from a volume handle on a volume the caller may write, and never read past the caller's buffer.
// While other files are open for writing the label goes with their metadata; otherwise the medium is
// locked in the drive and the label-change state makes cleanup, the cleaner or a flush write it.
#include <algorithm>
#include <cstring>
#include <string>

#include "dispatch/file_information.h"
#include "structures/name_check.h"
#include "structures/osta_unicode.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kSectorSize = 2048;
constexpr USHORT kMaxLabelBytes = 128;  // a label takes fewer bytes than this
constexpr ULONG kLabelCheckUtf8Bytes = 189;
constexpr WCHAR kFileSystemName[] = u"JOVUDF";
constexpr ULONG kLabelErrorCode = 0x87000002;

using fileinfo::Put;

ULONG FixedPart(FS_INFORMATION_CLASS Class) {
  switch (static_cast<ULONG>(Class)) {
    case FileFsVolumeInformation: return 18;
    case FileFsSizeInformation: return 24;
    case FileFsDeviceInformation: return 8;
    case FileFsAttributeInformation: return 12;
    case FileFsFullSizeInformation: return 32;
    case 11: return 28;  // sector size
    default: return 0;
  }
}

// Copies what fits of a name, in whole characters; STATUS_BUFFER_OVERFLOW when it was cut.
NTSTATUS CopyName(PUCHAR At, const WCHAR* Name, ULONG Bytes, PLONG Remaining, PULONG Copied) {
  const ULONG room = static_cast<ULONG>(std::max<LONG>(*Remaining, 0));
  const ULONG copied = std::min(Bytes, room) & ~1u;
  if (copied) std::memcpy(At, Name, copied);
  *Copied = copied;
  if (copied < Bytes) {
    *Remaining = 0;
    return STATUS_BUFFER_OVERFLOW;
  }
  *Remaining -= static_cast<LONG>(copied);
  return STATUS_SUCCESS;
}

NTSTATUS QueryFsVolumeInfo(PVCB Vcb, PUCHAR Out, PLONG Remaining) {
  RtlZeroMemory(Out, 18);
  *Remaining -= 18;
  ULONG copied = 0;
  const NTSTATUS status =
      CopyName(Out + 18, Vcb->VolumeLabel.Buffer, Vcb->VolumeLabel.Buffer ? Vcb->VolumeLabel.Length : 0, Remaining,
               &copied);
  Put<ULONG>(Out, 12, copied);
  return status;
}

NTSTATUS QuerySizes(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Out, PLONG Remaining, bool Full) {
  const ULONG size = Full ? 32 : 24;
  RtlZeroMemory(Out, size);
  UCHAR damage = 0;
  ULONG64 total = 0, available = 0;
  const NTSTATUS status = YmfsGetVolumeSizeInfo(IrpContext, Vcb, &damage, &total, &available, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"YmfsGetVolumeSizeInfoValue error STS:%08X", status);
    return status;
  }
  if (damage) {
    YmfsLog(1, 'E', Vcb, u"YmfsGetVolumeSizeInfoValue error, Track info contain damage bit.");
    return STATUS_UNSUCCESSFUL;
  }
  Put<ULONG64>(Out, 0, total);
  Put<ULONG64>(Out, 8, available);
  if (Full) Put<ULONG64>(Out, 16, available);
  Put<ULONG>(Out, size - 8, 1);
  Put<ULONG>(Out, size - 4, kSectorSize);
  *Remaining -= static_cast<LONG>(size);
  return STATUS_SUCCESS;
}

NTSTATUS QueryFsDeviceInfo(PVCB Vcb, PUCHAR Out, PLONG Remaining) {
  Put<ULONG>(Out, 0, FILE_DEVICE_DISK);
  Put<ULONG>(Out, 4, Vcb->TargetDeviceObject ? Vcb->TargetDeviceObject->Characteristics : 0);
  *Remaining -= 8;
  return STATUS_SUCCESS;
}

NTSTATUS QueryFsAttributeInfo(PVCB Vcb, PUCHAR Out, PLONG Remaining) {
  ULONG attributes = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  if (Vcb->MountInfo.WriteProtectReasonFlags) attributes |= FILE_READ_ONLY_VOLUME;
  Put<ULONG>(Out, 0, attributes);
  Put<LONG>(Out, 4, 255);
  *Remaining -= 12;
  const bool raw = Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW;
  ULONG copied = 0;
  const NTSTATUS status =
      CopyName(Out + 12, kFileSystemName, raw ? 0 : sizeof(kFileSystemName) - sizeof(WCHAR), Remaining, &copied);
  Put<ULONG>(Out, 8, copied);
  return status;
}

NTSTATUS QueryFsSectorSizeInfo(PUCHAR Out, PLONG Remaining) {
  for (ULONG at : {0u, 4u, 8u, 12u}) Put<ULONG>(Out, at, kSectorSize);
  Put<ULONG>(Out, 16, 0);
  Put<ULONG>(Out, 20, 0xFFFFFFFF);
  Put<ULONG>(Out, 24, 0xFFFFFFFF);
  *Remaining -= 28;
  return STATUS_SUCCESS;
}

// The label as the status reports show it: its first 127 bytes.
std::u16string ReportedLabel(const UNICODE_STRING& Label) {
  if (!Label.Buffer) return {};
  return std::u16string(Label.Buffer, std::min<USHORT>(Label.Length, kMaxLabelBytes - 1) / sizeof(WCHAR));
}

}  // namespace

void YmfsStoreVolumeLabel(PIRP_CONTEXT IrpContext, PVCB Vcb, PCUNICODE_STRING Label) {
  if (!Vcb->VolumeLabel.Buffer || Vcb->VolumeLabel.MaximumLength < kMaxLabelBytes) {
    if (Vcb->VolumeLabel.Buffer) ExFreePool(Vcb->VolumeLabel.Buffer);
    Vcb->VolumeLabel.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kMaxLabelBytes, jov::PoolTag("MqVL")));
    Vcb->VolumeLabel.MaximumLength = kMaxLabelBytes;
    Vcb->VolumeLabel.Length = 0;
    if (!Vcb->VolumeLabel.Buffer) YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  std::memcpy(Vcb->VolumeLabel.Buffer, Label->Buffer, Label->Length);
  Vcb->VolumeLabel.Length = Label->Length;
}

NTSTATUS YmfsIsVolumeNameAvailable(PUNICODE_STRING Label) {
  const USHORT length = Label->Length;
  if (length >= kMaxLabelBytes) {
    YmfsLog(2, 'D', nullptr, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  if (length == 0 || !Label->Buffer) {
    YmfsLog(2, 'D', nullptr, u"Function returns error[Volume Name is NULL].  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  // A byte length that is not a whole number of characters is no label.
  if (length & 1) return STATUS_INVALID_PARAMETER;
  const LONG count = length / sizeof(WCHAR);
  ULONG compressionId = 0;
  const LONG compressed = UDFGetCompressSize(count, &compressionId, Label->Buffer);
  if (compressed < 0 || compressed > 127) return STATUS_INVALID_PARAMETER;
  if (!alstCheckAliasNameW(Label->Buffer, length, kLabelCheckUtf8Bytes, TRUE, FALSE)) return STATUS_INVALID_PARAMETER;
  for (LONG i = 0; i < count; ++i) {
    const WCHAR c = Label->Buffer[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count || Label->Buffer[i + 1] < 0xDC00 || Label->Buffer[i + 1] > 0xDFFF) {
        YmfsLog(1, 'I', nullptr, u"Upper Surrogate Pair only, OBJECT_NAME_INVALID");
        return STATUS_OBJECT_NAME_INVALID;
      }
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      YmfsLog(1, 'I', nullptr, u"Under Surrogate Pair only, OBJECT_NAME_INVALID");
      return STATUS_OBJECT_NAME_INVALID;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS YmfsFsdQueryVolumeInformation(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonQueryVolumeInfo(irpContext, Irp); });
}

NTSTATUS YmfsFsdSetVolumeInformation(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonSetVolumeInfo(irpContext, Irp); });
}

NTSTATUS YmfsCommonQueryVolumeInfo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const FS_INFORMATION_CLASS infoClass = stack->Parameters.QueryVolume.FsInformationClass;
  const ULONG length = stack->Parameters.QueryVolume.Length;
  auto out = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  Irp->IoStatus.Information = 0;
  if (!out) {
    YmfsLog(1, 'I', nullptr, u"Irp->AssociatedIrp.SystemBuffer is NULL. FsInformationClass=%d", infoClass);
    YmfsCompleteRequest(IrpContext, Irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
  const ULONG fixed = FixedPart(infoClass);
  NTSTATUS status = STATUS_SUCCESS;
  if (type == UnopenedFileObject || !vcb || !fixed) {
    status = STATUS_INVALID_PARAMETER;
  } else if (length < fixed) {
    status = STATUS_INFO_LENGTH_MISMATCH;
  }
  if (!NT_SUCCESS(status)) {
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }
  YmfsVerifyFcb_Real(IrpContext, vcb->RootDcb);
  bool vcbHeld = false;
  if (infoClass == FileFsVolumeInformation) {
    if (!YmfsAcquireSharedVcb(IrpContext, vcb)) return YmfsFsdPostRequest(IrpContext, Irp);
    vcbHeld = true;
  }
  {
    jov::TerminationHandler release([&] {
      if (vcbHeld) ExReleaseResourceLite(&vcb->VcbResource);
    });
    LONG remaining = static_cast<LONG>(length);
    switch (static_cast<ULONG>(infoClass)) {
      case FileFsVolumeInformation: status = QueryFsVolumeInfo(vcb, out, &remaining); break;
      case FileFsSizeInformation: status = QuerySizes(IrpContext, vcb, out, &remaining, false); break;
      case FileFsDeviceInformation: status = QueryFsDeviceInfo(vcb, out, &remaining); break;
      case FileFsAttributeInformation: status = QueryFsAttributeInfo(vcb, out, &remaining); break;
      case FileFsFullSizeInformation: status = QuerySizes(IrpContext, vcb, out, &remaining, true); break;
      default: status = QueryFsSectorSizeInfo(out, &remaining); break;
    }
    Irp->IoStatus.Information = NT_ERROR(status) ? 0 : length - static_cast<ULONG>(remaining);
  }
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}

NTSTATUS YmfsCommonSetVolumeInfo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &fcb, &ccb);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (type != UserVolumeOpen || !vcb) {
    if (type != UserVolumeOpen) status = STATUS_ACCESS_DENIED;
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    YmfsVerifyFcb_Real(IrpContext, vcb->RootDcb);
    const ULONG length = stack->Parameters.SetVolume.Length;
    auto in = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
    if (stack->Parameters.SetVolume.FsInformationClass != FileFsLabelInformation || !in || length < sizeof(ULONG)) {
      status = STATUS_INVALID_PARAMETER;
    } else if (!YmfsWritableForCaller(vcb)) {
      // A label the volume cannot take would be reported done and never written.
      status = STATUS_MEDIA_WRITE_PROTECTED;
    } else {
      ULONG labelLength;
      std::memcpy(&labelLength, in, sizeof(labelLength));
      UNICODE_STRING label{};
      label.Length = label.MaximumLength = static_cast<USHORT>(labelLength & 0xFFFF);
      label.Buffer = reinterpret_cast<PWCH>(in + sizeof(ULONG));
      if (label.Length > length - sizeof(ULONG)) {
        // The stated length runs past the caller's buffer.
        status = STATUS_INVALID_PARAMETER;
      } else {
        // The characters may sit unaligned in the caller's buffer: checked and kept from a copy.
        WCHAR copy[kMaxLabelBytes / sizeof(WCHAR)] = {};
        if (label.Length < kMaxLabelBytes) {
          std::memcpy(copy, label.Buffer, label.Length);
          label.Buffer = copy;
        }
        status = YmfsIsVolumeNameAvailable(&label);
        if (!NT_SUCCESS(status)) {
          const std::u16string shown = label.Length < kMaxLabelBytes ? ReportedLabel(label) : std::u16string();
          RwkfsrUtilLogVolumeLabelError(vcb, '3', kLabelErrorCode, u"", u"Changing the volume label failed. ",
                                        shown.c_str());
        } else {
          YmfsStoreVolumeLabel(IrpContext, vcb, &label);
          vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_FULL_FLUSH;
          if (vcb->WriteUncleanCount > vcb->DirectAccessWriteUncleanCount) {
            // Written with the metadata of the files open for writing.
            vcb->LabelChangePending = FALSE;
          } else {
            // The label change's own lock, which the label's write gives back: taken only when the
            // medium is not locked already, and marked only when taken, so that no other lock is given
            // back in its place.
            if (static_cast<LONG>(vcb->PreventEjectionCount) < 1 && !vcb->LabelChangeEjectLock) {
              const NTSTATUS locked = YmfsToggleMediaEjectDisable(IrpContext, vcb, TRUE, FALSE);
              if (NT_SUCCESS(locked)) {
                vcb->LabelChangeEjectLock = TRUE;
              } else {
                YmfsLog(1, 'E', vcb, u"YmfsToggleMediaEjectDisable err %08X", locked);
              }
            }
            vcb->LabelChangePending = TRUE;
            // The handle's cleanup has the label written once the volume is idle.
            if (ccb) vcb->LabelOwnerCcb = ccb;
          }
          RwkfsrUtilLogVolumeLabel(vcb, '1', u"Changing the volume label finished. ", ReportedLabel(label).c_str());
        }
      }
    }
  }
  YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}
