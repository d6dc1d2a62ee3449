// The CM local file: the CMData record kept in a local file instead of the cartridge memory.
//
// While a volume's IsCMFileAccessModeCM is set, the cache (cm_cache.cpp) reads and writes the whole
// record here, opening the file before and closing it after every access. The file is one for the
// whole machine, "\LocalCacheFile_CM" in the local-cache folder, holding the 472-byte record at offset
// 0 in drive byte order; the rest of its first page is zero when it is made. The file is opened
// without intermediate buffering, so reads and writes go in whole 4096-byte pages.
//
// Every file operation runs on a work item of the delayed queue while the caller waits, so that the
// file I/O never runs in the caller's file-system context.
#include <algorithm>

#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/top_level_guard.h"

namespace {

constexpr ULONG kContextTag = jov::PoolTag("MqCA");
constexpr ULONG kPathTag = jov::PoolTag("MqCA");
constexpr ULONG kPageTag = jov::PoolTag("Mq43");
constexpr ULONG kPage = 4096;

struct CM_FILE_CONTEXT {
  PVCB Vcb;
  ULONG Length;
  PVOID Buffer;
  ULONG64 Offset;
  KEVENT Event;
  NTSTATUS Status;
};

// Queues the routine with a fresh context and waits for its status.
NTSTATUS RunOnWorkItem(PVCB Vcb, PIO_WORKITEM_ROUTINE routine, ULONG length = 0, PVOID buffer = nullptr,
                       ULONG64 offset = 0) {
  PIO_WORKITEM item = IoAllocateWorkItem(Vcb->TargetDeviceObject);
  if (!item) {
    YmfsLog(1, 'E', Vcb, u"WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* context =
      static_cast<CM_FILE_CONTEXT*>(MyAllocatePool(YMFS_POOL_NONPAGED, sizeof(CM_FILE_CONTEXT), kContextTag));
  if (!context) {
    IoFreeWorkItem(item);
    YmfsLog(1, 'E', Vcb, u"Context Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(context, sizeof(*context));
  context->Vcb = Vcb;
  context->Length = length;
  context->Buffer = buffer;
  context->Offset = offset;
  KeInitializeEvent(&context->Event, NotificationEvent, FALSE);
  IoQueueWorkItem(item, routine, DelayedWorkQueue, context);
  KeWaitForSingleObject(&context->Event, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = context->Status;
  MyFreePoolWithTag(context, kContextTag);
  IoFreeWorkItem(item);
  return status;
}

// The worker side: a raise inside the operation becomes its status, so the caller is always woken.
template <typename Operation>
void Work(PVOID context, Operation&& operation) {
  if (!context) {
    YmfsLog(1, 'E', nullptr, u"Context : NULL");
    return;
  }
  auto* c = static_cast<CM_FILE_CONTEXT*>(context);
  c->Status = jov::SehTry([&] { return operation(*c); }, [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
                          [](NTSTATUS code) { return code; });
  KeSetEvent(&c->Event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS PageIo(PVCB Vcb, bool write, PVOID page, ULONG length, ULONG64 offset) {
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  NTSTATUS status =
      write ? ZwWriteFile(Vcb->CMFileHandle, nullptr, nullptr, nullptr, &ioStatus, page, length, &at, nullptr)
            : ZwReadFile(Vcb->CMFileHandle, nullptr, nullptr, nullptr, &ioStatus, page, length, &at, nullptr);
  if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) {
    if (write) {
      YmfsLog(1, 'E', Vcb, u"ZwWriteFile %08X", status);
    } else {
      YmfsLog(1, 'E', Vcb, u"ZwReadFile %08X", status);
    }
  }
  return status;
}

// Reads (or writes) Length bytes at Offset. Aligned requests go in one piece; others go page by page
// through a bounce page, where a page beyond the end of the file counts as zeros and a write first
// reads the page it changes. The status is that of the last page.
NTSTATUS Transfer(PVCB Vcb, bool write, UCHAR* buffer, ULONG length, ULONG64 offset) {
  if (!Vcb->CMFileHandle) {
    YmfsLog(1, 'E', Vcb, u"FileHandle err");
    return STATUS_UNSUCCESSFUL;
  }
  TopLevelGuard topLevel;
  if (offset % kPage == 0 && length % kPage == 0) {
    NTSTATUS status = PageIo(Vcb, write, buffer, length, offset);
    return status;
  }
  KPooledBuffer bounce;
  jov::TerminationHandler freeBounce([&] { bounce.Free(); });
  bounce.Allocate(KPOOL_NONPAGED, kPage, kPageTag);
  auto* page = static_cast<UCHAR*>(bounce.Buffer);
  NTSTATUS status = STATUS_SUCCESS;
  const ULONG64 end = offset + length;
  for (ULONG64 pageOffset = offset & ~static_cast<ULONG64>(kPage - 1); pageOffset < end; pageOffset += kPage) {
    const ULONG64 from = std::max(offset, pageOffset);
    const ULONG64 to = std::min(end, pageOffset + kPage);
    RtlZeroMemory(page, kPage);
    status = PageIo(Vcb, false, page, kPage, pageOffset);
    if (!NT_SUCCESS(status) && status != STATUS_END_OF_FILE) return status;
    UCHAR* mine = buffer + (from - offset);
    UCHAR* theirs = page + (from - pageOffset);
    if (!write) {
      RtlCopyMemory(mine, theirs, to - from);
      continue;
    }
    RtlCopyMemory(theirs, mine, to - from);
    status = PageIo(Vcb, true, page, kPage, pageOffset);
    if (!NT_SUCCESS(status)) return status;
  }
  return status;
}

}  // namespace

NTSTATUS CMFileOpen(PVCB Vcb) {
  if (Vcb->CMFileHandle) {
    YmfsLog(1, 'E', Vcb, u"CMFileHandle opened");
    return STATUS_SUCCESS;
  }
  KeWaitForSingleObject(&YmfsData.CacheFileNameMutex, Executive, KernelMode, FALSE, nullptr);
  jov::TerminationHandler release([] { KeReleaseMutex(&YmfsData.CacheFileNameMutex, FALSE); });
  WCHAR name[20];
  NTSTATUS status = RtlStringCbPrintfW(name, sizeof(name), u"%s_CM", u"\\LocalCacheFile");
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"RtlStringCbPrintfW err %08X", status);
    return status;
  }
  UNICODE_STRING folder, file, path{};
  RtlInitUnicodeString(&folder, YmfsData.LocalCacheFolder);
  RtlInitUnicodeString(&file, name);
  path.MaximumLength = static_cast<USHORT>(folder.Length + file.Length);
  path.Buffer = static_cast<PWCH>(MyAllocatePool(YMFS_POOL_PAGED, path.MaximumLength, kPathTag));
  if (!path.Buffer) {
    YmfsLog(1, 'E', Vcb, u"MyAllocatePool err");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freePath([&] { MyFreePoolWithTag(path.Buffer, kPathTag); });
  for (PCUNICODE_STRING part : {&folder, &file}) {
    status = RtlAppendUnicodeStringToString(&path, part);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"RtlAppendUnicodeStringToString err %08X", status);
      return status;
    }
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK ioStatus{};
  HANDLE handle = nullptr;
  status =
      ZwCreateFile(&handle, GENERIC_READ | GENERIC_WRITE | DELETE, &attributes, &ioStatus, nullptr,
                   FILE_ATTRIBUTE_SYSTEM, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN_IF,
                   FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"ZwCreateFile err %08X", status);
    return status;
  }
  Vcb->CMFileHandle = handle;
  USHORT format = COMPRESSION_FORMAT_NONE;
  status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &ioStatus, FSCTL_SET_COMPRESSION, &format, sizeof(format),
                           nullptr, 0);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"FSCTL_SET_COMPRESSION err %08X", status);
  return status;
}

NTSTATUS CMFileClose(PVCB Vcb) {
  if (!Vcb->CMFileHandle) return STATUS_SUCCESS;
  NTSTATUS status = ZwClose(Vcb->CMFileHandle);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"File close err %08X", status);
  Vcb->CMFileHandle = nullptr;
  return status;
}

NTSTATUS CMRead(PVCB Vcb, ULONG Length, PVOID Buffer, ULONG64 Offset) {
  return Transfer(Vcb, false, static_cast<UCHAR*>(Buffer), Length, Offset);
}

NTSTATUS CMWrite(PVCB Vcb, ULONG Length, const void* Buffer, ULONG64 Offset) {
  return Transfer(Vcb, true, static_cast<UCHAR*>(const_cast<void*>(Buffer)), Length, Offset);
}

NTSTATUS CMAllocate(PVCB Vcb, ULONG Length) {
  NTSTATUS status = CMFileOpenUseWorkItem(Vcb);
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"CMFileOpen err %08X", status);
  return status;
}

NTSTATUS CMFileOpenUseWorkItem(PVCB Vcb) { return RunOnWorkItem(Vcb, CMOpenUseWorkItemWorkerRoutine); }

NTSTATUS CMFileCloseUseWorkItem(PVCB Vcb) { return RunOnWorkItem(Vcb, CMCloseUseWorkItemWorkerRoutine); }

NTSTATUS CMReadUseWorkItem(PVCB Vcb, ULONG Length, PVOID Buffer, ULONG64 Offset) {
  return RunOnWorkItem(Vcb, CMReadUseWorkItemWorkerRoutine, Length, Buffer, Offset);
}

NTSTATUS CMWriteUseWorkItem(PVCB Vcb, ULONG Length, const void* Buffer, ULONG64 Offset) {
  return RunOnWorkItem(Vcb, CMWriteUseWorkItemWorkerRoutine, Length, const_cast<void*>(Buffer), Offset);
}

void CMOpenUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work(Context, [](CM_FILE_CONTEXT& c) { return CMFileOpen(c.Vcb); });
}

void CMCloseUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work(Context, [](CM_FILE_CONTEXT& c) { return CMFileClose(c.Vcb); });
}

void CMReadUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work(Context, [](CM_FILE_CONTEXT& c) { return CMRead(c.Vcb, c.Length, c.Buffer, c.Offset); });
}

void CMWriteUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work(Context, [](CM_FILE_CONTEXT& c) { return CMWrite(c.Vcb, c.Length, c.Buffer, c.Offset); });
}
