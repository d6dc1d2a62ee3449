// Cached reads and writes without an IRP, through the file's FCB header and the cache manager.
//
// The header's main resource is taken (shared; exclusive for a write that moves the valid data or the
// end of file), the header's IsFastIoPossible decides, and a questionable case is put to the file
// system's check routine. Anything that would need the file system's own work (allocation, zeroing a
// gap before the valid data, an uncached file) declines, and the caller sends an IRP.
#include <algorithm>
#include <climits>

#include "kernel/cc.h"
#include "kernel/fsrtl.h"

namespace {

PFAST_IO_DISPATCH FastIoOf(PDEVICE_OBJECT device) {
  return device && device->DriverObject ? device->DriverObject->FastIoDispatch : nullptr;
}

// Whether fast I/O may go ahead on the file (resource held).
bool FastIoAllowed(PFSRTL_COMMON_FCB_HEADER header, PFILE_OBJECT fileObject, PLARGE_INTEGER offset, ULONG length,
                   BOOLEAN wait, ULONG key, bool read, PIO_STATUS_BLOCK ioStatus, PDEVICE_OBJECT device) {
  if (header->IsFastIoPossible == FastIoIsNotPossible || !fileObject->PrivateCacheMap) return false;
  if (header->IsFastIoPossible == FastIoIsQuestionable) {
    PFAST_IO_DISPATCH fastIo = FastIoOf(IoGetRelatedDeviceObject(fileObject));
    if (!fastIo || !fastIo->FastIoCheckIfPossible ||
        !fastIo->FastIoCheckIfPossible(fileObject, offset, length, wait, key, read, ioStatus, device)) {
      return false;
    }
  }
  return true;
}

// Runs a cache call as a fast-I/O request: FALSE when it declines or raises.
template <typename Call>
BOOLEAN AsFastIo(Call call) {
  PIRP saved = IoGetTopLevelIrp();
  IoSetTopLevelIrp(FSRTL_FAST_IO_TOP_LEVEL_IRP);
  BOOLEAN done = jov::SehTry([&] { return call(); }, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                             [] { return BOOLEAN{FALSE}; });
  IoSetTopLevelIrp(saved);
  return done;
}

}  // namespace

BOOLEAN FsRtlCopyRead(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                      PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject) {
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = 0;
  if (Length == 0) return TRUE;
  if (FileOffset->QuadPart < 0 || FileOffset->QuadPart > LLONG_MAX - Length) return FALSE;
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  FsRtlEnterFileSystem();
  if (!ExAcquireResourceSharedLite(header->Resource, Wait)) {
    FsRtlExitFileSystem();
    return FALSE;
  }
  BOOLEAN done = FALSE;
  if (FastIoAllowed(header, FileObject, FileOffset, Length, Wait, LockKey, true, IoStatus, DeviceObject)) {
    const LONGLONG fileSize = header->FileSize.QuadPart;
    if (FileOffset->QuadPart >= fileSize) {
      IoStatus->Status = STATUS_END_OF_FILE;
      IoStatus->Information = 0;
      done = TRUE;
    } else {
      ULONG length = static_cast<ULONG>(std::min<LONGLONG>(Length, fileSize - FileOffset->QuadPart));
      done = AsFastIo([&] { return CcCopyRead(FileObject, FileOffset, length, Wait, Buffer, IoStatus); });
      if (done) {
        FileObject->Flags |= FO_FILE_FAST_IO_READ;
        FileObject->CurrentByteOffset.QuadPart = FileOffset->QuadPart + static_cast<LONGLONG>(IoStatus->Information);
      }
    }
  }
  ExReleaseResourceLite(header->Resource);
  FsRtlExitFileSystem();
  return done;
}

BOOLEAN FsRtlCopyWrite(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, BOOLEAN Wait, ULONG LockKey,
                       PVOID Buffer, PIO_STATUS_BLOCK IoStatus, PDEVICE_OBJECT DeviceObject) {
  IoStatus->Status = STATUS_SUCCESS;
  IoStatus->Information = 0;
  if (Length == 0) return TRUE;
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(FileObject->FsContext);
  const bool toEnd = FileOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE && FileOffset->u.HighPart == -1;
  if (!toEnd && (FileOffset->QuadPart < 0 || FileOffset->QuadPart > LLONG_MAX - Length)) return FALSE;
  if (!CcCanIWrite(FileObject, Length, Wait, FALSE)) return FALSE;
  FsRtlEnterFileSystem();
  // Moving the valid data or the end of file needs the resource exclusive.
  const bool exclusive = toEnd || FileOffset->QuadPart + Length > header->ValidDataLength.QuadPart;
  BOOLEAN acquired = exclusive ? ExAcquireResourceExclusiveLite(header->Resource, Wait)
                               : ExAcquireResourceSharedLite(header->Resource, Wait);
  if (!acquired) {
    FsRtlExitFileSystem();
    return FALSE;
  }
  BOOLEAN done = FALSE;
  LARGE_INTEGER offset = *FileOffset;
  if (toEnd) offset = header->FileSize;
  const LONGLONG end = offset.QuadPart + Length;
  const bool sizesMove = end > header->ValidDataLength.QuadPart;
  if ((!sizesMove || exclusive) && offset.QuadPart <= header->ValidDataLength.QuadPart &&
      end <= header->AllocationSize.QuadPart &&
      FastIoAllowed(header, FileObject, &offset, Length, Wait, LockKey, false, IoStatus, DeviceObject)) {
    const LARGE_INTEGER oldFileSize = header->FileSize;
    const bool extends = end > oldFileSize.QuadPart;
    CC_FILE_SIZES sizes{header->AllocationSize, header->FileSize, header->ValidDataLength};
    if (extends) {
      header->FileSize.QuadPart = end;
      sizes.FileSize.QuadPart = end;
      CcSetFileSizes(FileObject, &sizes);
    }
    done = AsFastIo([&] { return CcCopyWrite(FileObject, &offset, Length, Wait, Buffer); });
    if (done) {
      if (sizesMove) header->ValidDataLength.QuadPart = end;
      FileObject->Flags |= FO_FILE_MODIFIED | (extends ? FO_FILE_SIZE_CHANGED : 0);
      FileObject->CurrentByteOffset.QuadPart = end;
      IoStatus->Status = STATUS_SUCCESS;
      IoStatus->Information = Length;
    } else if (extends) {
      header->FileSize = oldFileSize;
      sizes.FileSize = oldFileSize;
      CcSetFileSizes(FileObject, &sizes);
    }
  }
  ExReleaseResourceLite(header->Resource);
  FsRtlExitFileSystem();
  return done;
}
