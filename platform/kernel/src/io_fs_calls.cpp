// Calls on handles of device files: each becomes an IRP to the volume (or device) the file was opened
// on, after the fast-I/O entry of that device's driver where there is one and it takes the call.
// Buffers follow the target device: buffered devices get a system buffer, direct-I/O devices an MDL,
// the others (file systems' volume devices) the caller's buffer; information and control records are
// buffered as their codes say. The handle's granted access is checked before any IRP is built.
#include <algorithm>
#include <cstring>
#include <string>

#include "io_internal.h"
#include "kernel/filter_frame.h"
#include "kernel/zw.h"

namespace jov::kernel {
namespace {

NTSTATUS Fail(PIO_STATUS_BLOCK ioStatus, NTSTATUS status) {
  ioStatus->Status = status;
  ioStatus->Information = 0;
  return status;
}

PFAST_IO_DISPATCH FastIo(PDEVICE_OBJECT target) {
  PFAST_IO_DISPATCH table = target->DriverObject ? target->DriverObject->FastIoDispatch : nullptr;
  return table && table->SizeOfFastIoDispatch >= sizeof(ULONG) ? table : nullptr;
}

// Attaches a data buffer of a read, write or directory query by the target device's I/O method.
bool AttachData(PIRP irp, PDEVICE_OBJECT target, PVOID buffer, ULONG length, bool input) {
  irp->UserBuffer = buffer;
  if (!length) return true;
  if (target->Flags & DO_BUFFERED_IO) {
    if (!AttachRequestBuffer(irp, length, input ? nullptr : buffer, input ? 0 : length)) return false;
    if (input) irp->Flags |= IRP_INPUT_OPERATION;
    return true;
  }
  if (target->Flags & DO_DIRECT_IO) return AttachRequestMdl(irp, buffer, length, input ? IoWriteAccess : IoReadAccess);
  return true;
}

// A query or set of information whose record travels in a system buffer.
PIRP InformationRequest(PDEVICE_OBJECT target, UCHAR majorFunction, PFILE_OBJECT fileObject, bool set, PVOID buffer,
                        ULONG length) {
  PIRP irp = NewRequest(target, majorFunction, 0, fileObject);
  if (!irp) return nullptr;
  if (!AttachRequestBuffer(irp, length, set ? buffer : nullptr, set ? length : 0)) {
    DiscardRequest(irp);
    return nullptr;
  }
  irp->Flags |= IRP_SYNCHRONOUS_API | (set ? 0 : IRP_INPUT_OPERATION);
  return irp;
}

// A fast-I/O request on a file object, its parameters to be filled in by the caller.
FastIoRequest FastRequest(UCHAR majorFunction, UCHAR minorFunction, PFILE_OBJECT fileObject, PVOID buffer,
                          PIO_STATUS_BLOCK ioStatus) {
  FastIoRequest request{};
  request.stack.MajorFunction = majorFunction;
  request.stack.MinorFunction = minorFunction;
  request.stack.FileObject = fileObject;
  request.buffer = buffer;
  request.ioStatus = ioStatus;
  return request;
}

bool ByteOffsetIsFilePosition(PLARGE_INTEGER offset) {
  return !offset || (offset->u.HighPart == -1 && offset->u.LowPart == FILE_USE_FILE_POINTER_POSITION);
}

}  // namespace

NTSTATUS DeviceReadWrite(PFILE_OBJECT fileObject, ACCESS_MASK granted, bool write, PIO_STATUS_BLOCK ioStatus,
                         PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key, const RequestEnd* end) {
  if (!(granted & (write ? FILE_WRITE_DATA | FILE_APPEND_DATA : FILE_READ_DATA | FILE_EXECUTE))) {
    return Fail(ioStatus, STATUS_ACCESS_DENIED);
  }
  const bool synchronous = fileObject->Flags & FO_SYNCHRONOUS_IO;
  LARGE_INTEGER offset{};
  if (ByteOffsetIsFilePosition(byteOffset)) {
    if (!synchronous) return Fail(ioStatus, STATUS_INVALID_PARAMETER);
    offset = fileObject->CurrentByteOffset;
  } else {
    offset = *byteOffset;
  }
  const ULONG lockKey = key ? *key : 0;
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  // Fast I/O is the cached road: a handle without intermediate buffering always sends its request.
  const bool cached = !(fileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING);
  if (PFAST_IO_DISPATCH fast = FastIo(target); fast && synchronous && cached) {
    PFAST_IO_READ entry = write ? fast->FastIoWrite : fast->FastIoRead;
    FastIoRequest request = FastRequest(write ? IRP_MJ_WRITE : IRP_MJ_READ, 0, fileObject, buffer, ioStatus);
    request.stack.Parameters.Read.Length = length;
    request.stack.Parameters.Read.Key = lockKey;
    request.stack.Parameters.Read.ByteOffset = offset;
    if (entry && CallFastIo(target, request, [&] {
          return entry(fileObject, &request.stack.Parameters.Read.ByteOffset, request.stack.Parameters.Read.Length,
                       TRUE, lockKey, request.buffer, ioStatus, target);
        })) {
      return ioStatus->Status;
    }
  }
  PIRP irp = NewRequest(target, write ? IRP_MJ_WRITE : IRP_MJ_READ, IRP_MN_NORMAL, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags = (write ? IRP_WRITE_OPERATION : IRP_READ_OPERATION) | (synchronous ? IRP_SYNCHRONOUS_API : 0) |
               (fileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING ? IRP_NOCACHE : 0);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.Read.Length = length;
  stack->Parameters.Read.Key = lockKey;
  stack->Parameters.Read.ByteOffset = offset;
  if (fileObject->Flags & FO_WRITE_THROUGH) stack->Flags |= SL_WRITE_THROUGH;
  if (!AttachData(irp, target, buffer, length, !write)) {
    DiscardRequest(irp);
    return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  if (!synchronous && end && (end->event || end->apc)) return SendRequestLater(target, irp, *end);
  return SendRequest(target, irp, ioStatus, write ? nullptr : buffer, length);
}

NTSTATUS DeviceFileInformation(PFILE_OBJECT fileObject, bool set, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                               ULONG length, FILE_INFORMATION_CLASS informationClass, PFILE_OBJECT renameRoot) {
  // The position of a synchronous file object is the I/O manager's own: no file system sees it.
  if (informationClass == FilePositionInformation && (fileObject->Flags & FO_SYNCHRONOUS_IO)) {
    if (length < sizeof(FILE_POSITION_INFORMATION)) return Fail(ioStatus, STATUS_INFO_LENGTH_MISMATCH);
    auto* position = static_cast<FILE_POSITION_INFORMATION*>(buffer);
    if (set && position->CurrentByteOffset.QuadPart < 0) return Fail(ioStatus, STATUS_INVALID_PARAMETER);
    if (set) {
      fileObject->CurrentByteOffset = position->CurrentByteOffset;
    } else {
      position->CurrentByteOffset = fileObject->CurrentByteOffset;
    }
    ioStatus->Status = STATUS_SUCCESS;
    ioStatus->Information = set ? 0 : sizeof(FILE_POSITION_INFORMATION);
    return STATUS_SUCCESS;
  }
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  if (PFAST_IO_DISPATCH fast = FastIo(target); fast && !set) {
    FastIoRequest request = FastRequest(IRP_MJ_QUERY_INFORMATION, 0, fileObject, buffer, ioStatus);
    request.stack.Parameters.QueryFile.Length = length;
    request.stack.Parameters.QueryFile.FileInformationClass = informationClass;
    std::function<BOOLEAN()> entry;
    if (informationClass == FileBasicInformation && fast->FastIoQueryBasicInfo &&
        length >= sizeof(FILE_BASIC_INFORMATION)) {
      entry = [&] {
        return fast->FastIoQueryBasicInfo(fileObject, TRUE, static_cast<FILE_BASIC_INFORMATION*>(buffer), ioStatus,
                                          target);
      };
    } else if (informationClass == FileStandardInformation && fast->FastIoQueryStandardInfo &&
               length >= sizeof(FILE_STANDARD_INFORMATION)) {
      entry = [&] {
        return fast->FastIoQueryStandardInfo(fileObject, TRUE, static_cast<FILE_STANDARD_INFORMATION*>(buffer),
                                             ioStatus, target);
      };
    } else if (informationClass == FileNetworkOpenInformation && fast->FastIoQueryNetworkOpenInfo &&
               length >= sizeof(FILE_NETWORK_OPEN_INFORMATION)) {
      entry = [&] {
        return fast->FastIoQueryNetworkOpenInfo(fileObject, TRUE, static_cast<FILE_NETWORK_OPEN_INFORMATION*>(buffer),
                                                ioStatus, target);
      };
    }
    if (entry && CallFastIo(target, request, entry)) return ioStatus->Status;
  }
  // A rename to a full path, or to a path relative to an open directory, goes with the target directory
  // opened for it.
  PFILE_OBJECT renameTarget = nullptr;
  if (set && (informationClass == FileRenameInformation || informationClass == FileLinkInformation) &&
      length >= offsetof(FILE_RENAME_INFORMATION, FileName)) {
    auto* rename = static_cast<FILE_RENAME_INFORMATION*>(buffer);
    const ULONG nameLength = std::min<ULONG>(rename->FileNameLength, length - offsetof(FILE_RENAME_INFORMATION, FileName));
    std::u16string name(nameLength / sizeof(WCHAR), u'\0');
    std::memcpy(name.data(), reinterpret_cast<PUCHAR>(buffer) + offsetof(FILE_RENAME_INFORMATION, FileName),
                name.size() * sizeof(WCHAR));
    if (rename->RootDirectory && !renameRoot) return Fail(ioStatus, STATUS_INVALID_HANDLE);
    if (rename->RootDirectory || (!name.empty() && name.front() == u'\\')) {
      const NTSTATUS status =
          OpenRenameTarget(fileObject, name, &renameTarget, rename->RootDirectory ? renameRoot : nullptr);
      if (!NT_SUCCESS(status)) return Fail(ioStatus, status);
    }
  }
  PIRP irp = InformationRequest(target, set ? IRP_MJ_SET_INFORMATION : IRP_MJ_QUERY_INFORMATION, fileObject, set,
                                buffer, length);
  if (!irp) {
    if (renameTarget) CloseRenameTarget(renameTarget);
    return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  if (set) {
    stack->Parameters.SetFile.Length = length;
    stack->Parameters.SetFile.FileInformationClass = informationClass;
    stack->Parameters.SetFile.FileObject = renameTarget;
    if ((informationClass == FileRenameInformation || informationClass == FileLinkInformation) &&
        length >= sizeof(BOOLEAN)) {
      stack->Parameters.SetFile.ReplaceIfExists = static_cast<FILE_RENAME_INFORMATION*>(buffer)->ReplaceIfExists;
    }
    const NTSTATUS status = SendRequest(target, irp, ioStatus, nullptr, length);
    if (renameTarget) CloseRenameTarget(renameTarget);
    return status;
  } else {
    stack->Parameters.QueryFile.Length = length;
    stack->Parameters.QueryFile.FileInformationClass = informationClass;
  }
  return SendRequest(target, irp, ioStatus, set ? nullptr : buffer, length);
}

NTSTATUS DeviceVolumeInformation(PFILE_OBJECT fileObject, bool set, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                                 ULONG length, FS_INFORMATION_CLASS informationClass) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = InformationRequest(target, set ? IRP_MJ_SET_VOLUME_INFORMATION : IRP_MJ_QUERY_VOLUME_INFORMATION,
                                fileObject, set, buffer, length);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.QueryVolume.Length = length;
  stack->Parameters.QueryVolume.FsInformationClass = informationClass;
  return SendRequest(target, irp, ioStatus, set ? nullptr : buffer, length);
}

NTSTATUS DeviceQueryDirectory(PFILE_OBJECT fileObject, ACCESS_MASK granted, PIO_STATUS_BLOCK ioStatus, PVOID buffer,
                              ULONG length, FILE_INFORMATION_CLASS informationClass, BOOLEAN returnSingleEntry,
                              PUNICODE_STRING fileName, BOOLEAN restartScan) {
  if (!(granted & FILE_LIST_DIRECTORY)) return Fail(ioStatus, STATUS_ACCESS_DENIED);
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = NewRequest(target, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags |= IRP_SYNCHRONOUS_API;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  if (restartScan) stack->Flags |= SL_RESTART_SCAN;
  if (returnSingleEntry) stack->Flags |= SL_RETURN_SINGLE_ENTRY;
  stack->Parameters.QueryDirectory.Length = length;
  stack->Parameters.QueryDirectory.FileName = fileName;
  stack->Parameters.QueryDirectory.FileInformationClass = informationClass;
  if (!AttachData(irp, target, buffer, length, true)) {
    DiscardRequest(irp);
    return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  return SendRequest(target, irp, ioStatus, buffer, length);
}

NTSTATUS DeviceNotifyChangeDirectory(PFILE_OBJECT fileObject, ACCESS_MASK granted, PIO_STATUS_BLOCK ioStatus,
                                     PVOID buffer, ULONG length, ULONG completionFilter, BOOLEAN watchTree) {
  if (!(granted & FILE_LIST_DIRECTORY)) return Fail(ioStatus, STATUS_ACCESS_DENIED);
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = NewRequest(target, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_NOTIFY_CHANGE_DIRECTORY, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags |= IRP_SYNCHRONOUS_API;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  if (watchTree) stack->Flags |= SL_WATCH_TREE;
  stack->Parameters.NotifyDirectory.Length = length;
  stack->Parameters.NotifyDirectory.CompletionFilter = completionFilter;
  if (!AttachData(irp, target, buffer, length, true)) {
    DiscardRequest(irp);
    return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  return SendRequest(target, irp, ioStatus, buffer, length);
}

NTSTATUS DeviceControlFile(PFILE_OBJECT fileObject, ACCESS_MASK granted, bool fileSystemControl,
                           PIO_STATUS_BLOCK ioStatus, ULONG code, PVOID input, ULONG inputLength, PVOID output,
                           ULONG outputLength) {
  // The access a code asks for is checked here, so that no driver sees a request its handle may not make.
  const ULONG codeAccess = (code >> 14) & 3;
  if (((codeAccess & FILE_READ_ACCESS) && !(granted & FILE_READ_DATA)) ||
      ((codeAccess & FILE_WRITE_ACCESS) && !(granted & FILE_WRITE_DATA))) {
    return Fail(ioStatus, STATUS_ACCESS_DENIED);
  }
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  if (PFAST_IO_DISPATCH fast = FastIo(target); fast && !fileSystemControl && fast->FastIoDeviceControl) {
    FastIoRequest request = FastRequest(IRP_MJ_DEVICE_CONTROL, 0, fileObject, output, ioStatus);
    request.stack.Parameters.DeviceIoControl.IoControlCode = code;
    request.stack.Parameters.DeviceIoControl.InputBufferLength = inputLength;
    request.stack.Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    request.stack.Parameters.DeviceIoControl.Type3InputBuffer = input;
    if (CallFastIo(target, request, [&] {
          return fast->FastIoDeviceControl(fileObject, TRUE, input, inputLength, output, outputLength, code, ioStatus,
                                           target);
        })) {
      return ioStatus->Status;
    }
  }
  PIRP irp = NewRequest(target, fileSystemControl ? IRP_MJ_FILE_SYSTEM_CONTROL : IRP_MJ_DEVICE_CONTROL,
                        fileSystemControl ? IRP_MN_USER_FS_REQUEST : 0, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags |= IRP_SYNCHRONOUS_API;
  bool built = AttachControlBuffers(irp, code, input, inputLength, output, outputLength);
  if (!built) {
    DiscardRequest(irp);
    return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  return SendRequest(target, irp, ioStatus, output, outputLength);
}

NTSTATUS DeviceFlush(PFILE_OBJECT fileObject, PIO_STATUS_BLOCK ioStatus) {
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = NewRequest(target, IRP_MJ_FLUSH_BUFFERS, 0, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags |= IRP_SYNCHRONOUS_API;
  return SendRequest(target, irp, ioStatus);
}

NTSTATUS DeviceLockControl(PFILE_OBJECT fileObject, ACCESS_MASK granted, UCHAR minorFunction,
                           PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER byteOffset, PLARGE_INTEGER length, ULONG key,
                           BOOLEAN failImmediately, BOOLEAN exclusive) {
  if (!(granted & (FILE_READ_DATA | FILE_WRITE_DATA))) return Fail(ioStatus, STATUS_ACCESS_DENIED);
  PDEVICE_OBJECT target = IoGetRelatedDeviceObject(fileObject);
  LARGE_INTEGER offset = byteOffset ? *byteOffset : LARGE_INTEGER{};
  LARGE_INTEGER size = length ? *length : LARGE_INTEGER{};
  if (minorFunction == IRP_MN_LOCK) fileObject->LockOperation = TRUE;
  if (PFAST_IO_DISPATCH fast = FastIo(target)) {
    FastIoRequest request = FastRequest(IRP_MJ_LOCK_CONTROL, minorFunction, fileObject, nullptr, ioStatus);
    request.stack.Parameters.LockControl.Length = &size;
    request.stack.Parameters.LockControl.Key = key;
    request.stack.Parameters.LockControl.ByteOffset = offset;
    if (failImmediately) request.stack.Flags |= SL_FAIL_IMMEDIATELY;
    if (exclusive) request.stack.Flags |= SL_EXCLUSIVE_LOCK;
    std::function<BOOLEAN()> entry;
    if (minorFunction == IRP_MN_LOCK && fast->FastIoLock) {
      entry = [&] {
        return fast->FastIoLock(fileObject, &offset, &size, IoGetCurrentProcess(), key, failImmediately, exclusive,
                                ioStatus, target);
      };
    } else if (minorFunction == IRP_MN_UNLOCK_SINGLE && fast->FastIoUnlockSingle) {
      entry = [&] { return fast->FastIoUnlockSingle(fileObject, &offset, &size, IoGetCurrentProcess(), key, ioStatus, target); };
    } else if (minorFunction == IRP_MN_UNLOCK_ALL && fast->FastIoUnlockAll) {
      entry = [&] { return fast->FastIoUnlockAll(fileObject, IoGetCurrentProcess(), ioStatus, target); };
    }
    if (entry && CallFastIo(target, request, entry)) return ioStatus->Status;
  }
  PIRP irp = NewRequest(target, IRP_MJ_LOCK_CONTROL, minorFunction, fileObject);
  if (!irp) return Fail(ioStatus, STATUS_INSUFFICIENT_RESOURCES);
  irp->Flags |= IRP_SYNCHRONOUS_API;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  if (failImmediately) stack->Flags |= SL_FAIL_IMMEDIATELY;
  if (exclusive) stack->Flags |= SL_EXCLUSIVE_LOCK;
  stack->Parameters.LockControl.Length = &size;  // the request is waited for, so the length outlives it
  stack->Parameters.LockControl.Key = key;
  stack->Parameters.LockControl.ByteOffset = offset;
  return SendRequest(target, irp, ioStatus);
}

NTSTATUS CleanUpDeviceFile(PFILE_OBJECT fileObject) {
  if (fileObject->LockOperation) {
    IO_STATUS_BLOCK ioStatus{};
    DeviceLockControl(fileObject, FILE_READ_DATA, IRP_MN_UNLOCK_ALL, &ioStatus, nullptr, nullptr, 0, FALSE, FALSE);
  }
  return SendFileObjectRequest(fileObject, IRP_MJ_CLEANUP);
}

}  // namespace jov::kernel
