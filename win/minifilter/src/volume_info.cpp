// Volume-information requests on cartridge volumes: sizes as the writer behind the writer handler
// can still write them, the session's label and the filter's file-system name in the writer
// handler's own answers, and set requests refused during another process's exclusive access.
#include <cstring>

#include "jovmf.h"
#include "kernel/zw.h"
#include "port_session.h"
#include "served_file.h"

namespace jov::jovmf {
namespace {

constexpr std::u16string_view kFileSystemName = u"JOVUDF";

FLT_PREOP_CALLBACK_STATUS Complete(PFLT_CALLBACK_DATA data, NTSTATUS status, ULONG_PTR information = 0) {
  data->IoStatus.Status = status;
  data->IoStatus.Information = information;
  return FLT_PREOP_COMPLETE;
}

FLT_PREOP_CALLBACK_STATUS AnswerSize(PFLT_CALLBACK_DATA data, PDRULMF_INSTANCE_CONTEXT c) {
  auto& p = data->Iopb->Parameters.QueryVolumeInformation;
  const ULONGLONG total = c->VolumeMediaCapacity / 2048, available = c->VolumeFreeSpace / 2048;
  if (p.FsInformationClass == FileFsFullSizeInformation) {
    if (p.Length < sizeof(FILE_FS_FULL_SIZE_INFORMATION)) return Complete(data, STATUS_BUFFER_TOO_SMALL);
    FILE_FS_FULL_SIZE_INFORMATION answer{};
    if (c->VolumeMediaCapacity) {
      answer.TotalAllocationUnits.QuadPart = total;
      answer.CallerAvailableAllocationUnits.QuadPart = available;
      answer.ActualAvailableAllocationUnits.QuadPart = available;
      answer.SectorsPerAllocationUnit = 1;
      answer.BytesPerSector = 2048;
    }
    std::memcpy(p.VolumeBuffer, &answer, sizeof(answer));
    return Complete(data, STATUS_SUCCESS, sizeof(answer));
  }
  if (p.Length < sizeof(FILE_FS_SIZE_INFORMATION)) return Complete(data, STATUS_BUFFER_TOO_SMALL);
  FILE_FS_SIZE_INFORMATION answer{};
  if (c->VolumeMediaCapacity) {
    answer.TotalAllocationUnits.QuadPart = total;
    answer.AvailableAllocationUnits.QuadPart = available;
    answer.SectorsPerAllocationUnit = 1;
    answer.BytesPerSector = 2048;
  }
  std::memcpy(p.VolumeBuffer, &answer, sizeof(answer));
  return Complete(data, STATUS_SUCCESS, sizeof(answer));
}

// The query answered by the volume itself, opened below the filter.
FLT_PREOP_CALLBACK_STATUS QueryVolumeBelow(PFLT_CALLBACK_DATA data, PFLT_INSTANCE instance,
                                           PDRULMF_INSTANCE_CONTEXT c) {
  auto& p = data->Iopb->Parameters.QueryVolumeInformation;
  if (p.FsInformationClass == FileFsSizeInformation) LOG(3, 'D', c, u"FileFsSizeInformation Function Start");
  if (p.FsInformationClass == FileFsFullSizeInformation) LOG(3, 'D', c, u"FileFsFullSizeInformation Function Start");
  if (p.FsInformationClass == FileFsAttributeInformation) LOG(3, 'D', c, u"FileFsAttributeInformation do nothing");
  HANDLE handle = nullptr;
  PFILE_OBJECT volume = nullptr;
  NTSTATUS status = OpenVolumeHandle(instance, c, &handle, &volume);
  if (!NT_SUCCESS(status)) {
    LOG(1, 'E', c, u"FltCreateFile %08X", status);
    return Complete(data, status);
  }
  ULONG returned = 0;
  status = FltQueryVolumeInformationFile(instance, volume, p.VolumeBuffer, p.Length, p.FsInformationClass, &returned);
  if (!NT_SUCCESS(status)) LOG(1, 'E', c, u"QueryVolumeInformation Error [4] [ErrorCode = %x]", status);
  ObDereferenceObject(volume);
  FltClose(handle);
  return Complete(data, status, returned);
}

}  // namespace

// Puts the filter's file-system name into an attribute answer, as far as the buffer holds it.
NTSTATUS ChangeFileSystemNameFsAttributeInformation(PVOID buffer, ULONG length, ULONG_PTR* information) {
  constexpr ULONG kHead = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
  if (length < kHead) return STATUS_BUFFER_TOO_SMALL;
  auto* info = static_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
  const ULONG bytes = static_cast<ULONG>(kFileSystemName.size() * sizeof(WCHAR));
  const ULONG room = length - kHead;
  const ULONG copied = bytes < room ? bytes : room & ~1u;
  std::memcpy(info->FileSystemName, kFileSystemName.data(), copied);
  info->FileSystemNameLength = copied;
  *information = kHead + copied;
  return copied == bytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

FLT_PREOP_CALLBACK_STATUS DrulmfPreQueryVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                          PVOID* completion) {
  *completion = nullptr;
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (!c) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  FLT_PREOP_CALLBACK_STATUS result = FLT_PREOP_SUCCESS_NO_CALLBACK;
  const bool served = IsMyCcb(objects->Instance, data->Iopb->TargetFileObject);
  if (served || CallerIsWriterHandler(c)) {
    // The writer handler asks the file system; its answers get the session's label and the name. A
    // query through a served file (which the file system never sees) is asked of the volume below.
    LOG(3, 'D', c, u"PreQueryVolumeInformation JOVWriterHandler");
    if (HandlingState(c) != 1) {
      result = Complete(data, STATUS_INVALID_PARAMETER);
    } else if (!served) {
      result = FLT_PREOP_SUCCESS_WITH_CALLBACK;
    } else if (data->Flags & FLTFL_CALLBACK_DATA_FAST_IO_OPERATION) {
      result = FLT_PREOP_DISALLOW_FASTIO;
    } else if (CallerIsRecordedScannerService(c)) {
      result = Complete(data, STATUS_ACCESS_DENIED);
    } else {
      result = QueryVolumeBelow(data, objects->Instance, c);
    }
  } else {
    const auto cls = data->Iopb->Parameters.QueryVolumeInformation.FsInformationClass;
    if ((cls == FileFsSizeInformation || cls == FileFsFullSizeInformation) &&
        NT_SUCCESS(GetVolumeSizeInformation(objects->Instance))) {
      result = AnswerSize(data, c);
    }
  }
  FltReleaseContext(c);
  return result;
}

FLT_POSTOP_CALLBACK_STATUS DrulmfPostQueryVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                            PVOID, ULONG flags) {
  if (flags & FLTFL_POST_OPERATION_DRAINING) return FLT_POSTOP_FINISHED_PROCESSING;
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (!c) {
    LOG(1, 'E', nullptr, u"Failed to get instanceContext");
    data->IoStatus.Status = STATUS_ACCESS_DENIED;
    data->IoStatus.Information = 0;
    return FLT_POSTOP_FINISHED_PROCESSING;
  }
  auto& p = data->Iopb->Parameters.QueryVolumeInformation;
  if (NT_SUCCESS(data->IoStatus.Status)) {
    if (p.FsInformationClass == FileFsVolumeInformation && c->VolumeLabelSet && c->VolumeLabel.Length > 0 &&
        p.Length >= offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel)) {
      auto* info = static_cast<FILE_FS_VOLUME_INFORMATION*>(p.VolumeBuffer);
      ULONG length = c->VolumeLabel.Length < 64 ? c->VolumeLabel.Length : 64;
      const ULONG room = p.Length - offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
      if (length > room) length = room;
      info->VolumeLabelLength = length;
      std::memcpy(info->VolumeLabel, c->VolumeLabel.Buffer, length);
      data->IoStatus.Information = offsetof(FILE_FS_VOLUME_INFORMATION, VolumeLabel) + length;
    } else if (p.FsInformationClass == FileFsAttributeInformation) {
      data->IoStatus.Status =
          ChangeFileSystemNameFsAttributeInformation(p.VolumeBuffer, p.Length, &data->IoStatus.Information);
    }
  }
  FltReleaseContext(c);
  return FLT_POSTOP_FINISHED_PROCESSING;
}

FLT_PREOP_CALLBACK_STATUS RwkmfPreSetVolumeInformation(PFLT_CALLBACK_DATA data, PCFLT_RELATED_OBJECTS objects,
                                                       PVOID* completion) {
  *completion = nullptr;
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(objects->Instance, &status);
  if (!c) return FLT_PREOP_SUCCESS_NO_CALLBACK;
  const bool pass = CallerPassesExclusiveAccess(c);
  FltReleaseContext(c);
  return pass ? FLT_PREOP_SUCCESS_NO_CALLBACK : Complete(data, STATUS_ACCESS_DENIED);
}

FLT_POSTOP_CALLBACK_STATUS DrulmfPostVolumeDismount(PFLT_CALLBACK_DATA, PCFLT_RELATED_OBJECTS, PVOID, ULONG) {
  LOG(3, 'D', nullptr, u"Function do nothing");
  return FLT_POSTOP_FINISHED_PROCESSING;
}

}  // namespace jov::jovmf
