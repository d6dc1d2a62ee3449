// The container operations of the FS-management cache on system work items.
//
// Opening, closing, flushing, truncating, deleting and preparing the cache file never run in the
// thread that asks for them: each wrapper hands its operation to a work item of the delayed queue,
// waits for it without a time-out and returns its status. The request record (non-paged pool, "MqCA")
// lives for one call. The caller keeps whatever locks it holds while it waits, so an operation must
// not need a lock its caller may hold.
#include <algorithm>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "fs_cache/fs_cache.h"

namespace {

constexpr ULONG kRequestTag = jov::PoolTag("MqCA");

struct CHECK_REQUEST {
  PVCB Vcb;
  KEVENT Event;
  NTSTATUS Status;
  WCHAR FolderPath[FSCACHE_DIR_BYTES / sizeof(WCHAR)];
};

struct OPEN_REQUEST {
  PVCB Vcb;
  KEVENT Event;
  ULONG Create;  // only the low byte counts
  NTSTATUS Status;
  WCHAR FolderPath[FSCACHE_DIR_BYTES / sizeof(WCHAR)];
};

struct DELETE_REQUEST {
  PVCB Vcb;
  KEVENT Event;
  PIRP_CONTEXT IrpContext;
  NTSTATUS Status;
};

struct TRUNCATE_REQUEST {
  PVCB Vcb;
  ULONG64 NewEnd;
  KEVENT Event;
  NTSTATUS Status;
};

// Queues the routine with a fresh record that fill completes, waits, lets done read the record and
// returns the operation's status.
template <typename Request, typename Fill, typename Done>
NTSTATUS RunOnWorkItem(PVCB Vcb, PIO_WORKITEM_ROUTINE routine, Fill&& fill, Done&& done) {
  PIO_WORKITEM item = IoAllocateWorkItem(Vcb->TargetDeviceObject);
  if (!item) {
    YmfsLog(1, 'E', Vcb, u"WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* request = static_cast<Request*>(MyAllocatePool(YMFS_POOL_NONPAGED, sizeof(Request), kRequestTag));
  if (!request) {
    IoFreeWorkItem(item);
    YmfsLog(1, 'E', Vcb, u"Context Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(request, sizeof(Request));
  request->Vcb = Vcb;
  KeInitializeEvent(&request->Event, NotificationEvent, FALSE);
  request->Status = STATUS_SUCCESS;
  fill(*request);
  IoQueueWorkItem(item, routine, DelayedWorkQueue, request);
  KeWaitForSingleObject(&request->Event, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = request->Status;
  done(*request);
  MyFreePoolWithTag(request, kRequestTag);
  IoFreeWorkItem(item);
  return status;
}

template <typename Request>
NTSTATUS RunOnWorkItem(PVCB Vcb, PIO_WORKITEM_ROUTINE routine) {
  return RunOnWorkItem<Request>(Vcb, routine, [](Request&) {}, [](Request&) {});
}

// The worker side: runs the operation on the record, stores its status and wakes the wrapper. A raise
// that leaves the operation becomes its status, so the waiting caller is always woken.
template <typename Request, typename Operation>
void Work(PVOID context, Operation&& operation) {
  if (!context) {
    YmfsLog(1, 'E', nullptr, u"Context : NULL");
    return;
  }
  auto* request = static_cast<Request*>(context);
  request->Status = FsCacheCatchAll([&] { return operation(*request); }, [](NTSTATUS code) { return code; });
  KeSetEvent(&request->Event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS RwkfsrCacheFileCheckUseWorkItem(PVCB Vcb, PWSTR Output, ULONG OutputSize) {
  // The folder that was tried is handed back whatever the pre-check answered.
  return RunOnWorkItem<CHECK_REQUEST>(
      Vcb, RwkfsrCacheCheckWorkItemWorkerRoutine, [](CHECK_REQUEST&) {},
      [&](CHECK_REQUEST& request) {
        RtlCopyMemory(Output, request.FolderPath, std::min<ULONG>(OutputSize, sizeof(request.FolderPath)));
      });
}

NTSTATUS RwkfsrCacheFileOpenUseWorkItem(PVCB Vcb, BOOLEAN Create, PCWSTR FolderPath, ULONG FolderPathSize) {
  return RunOnWorkItem<OPEN_REQUEST>(
      Vcb, RwkfsrCacheOpenUseWorkItemWorkerRoutine,
      [&](OPEN_REQUEST& request) {
        request.Create = Create;
        // The copy stays terminated, however long the caller's path.
        RtlCopyMemory(request.FolderPath, FolderPath,
                      std::min<ULONG>(FolderPathSize, sizeof(request.FolderPath) - sizeof(WCHAR)));
      },
      [](OPEN_REQUEST&) {});
}

NTSTATUS RwkfsrCacheFileCloseUseWorkItem(PVCB Vcb) {
  return RunOnWorkItem<OPEN_REQUEST>(Vcb, RwkfsrCacheCloseUseWorkItemWorkerRoutine);
}

NTSTATUS RwkfsrCacheFileDeleteUseWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  return RunOnWorkItem<DELETE_REQUEST>(
      Vcb, RwkfsrCacheDeleteUseWorkItemWorkerRoutine, [&](DELETE_REQUEST& request) { request.IrpContext = IrpContext; },
      [](DELETE_REQUEST&) {});
}

NTSTATUS RwkfsrCacheFileFlushUseWorkItem(PVCB Vcb) {
  return RunOnWorkItem<DELETE_REQUEST>(Vcb, RwkfsrCacheFlushUseWorkItemWorkerRoutine);
}

NTSTATUS RwkfsrCacheFileTruncateUseWorkItem(PVCB Vcb, ULONG64 NewEnd) {
  return RunOnWorkItem<TRUNCATE_REQUEST>(
      Vcb, RwkfsrCacheTruncateUseWorkItemWorkerRoutine, [&](TRUNCATE_REQUEST& request) { request.NewEnd = NewEnd; },
      [](TRUNCATE_REQUEST&) {});
}

void RwkfsrCacheCheckWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<CHECK_REQUEST>(Context, [](CHECK_REQUEST& r) {
    return RwkfsrCacheFilePreCheck(r.Vcb, sizeof(r.FolderPath), r.FolderPath);
  });
}

void RwkfsrCacheOpenUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<OPEN_REQUEST>(Context, [](OPEN_REQUEST& r) {
    return RwkfsrCacheFileOpen(r.Vcb, static_cast<BOOLEAN>(r.Create & 0xFF), r.FolderPath);
  });
}

void RwkfsrCacheCloseUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<OPEN_REQUEST>(Context, [](OPEN_REQUEST& r) { return RwkfsrCacheFileClose(r.Vcb); });
}

void RwkfsrCacheDeleteUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<DELETE_REQUEST>(Context, [](DELETE_REQUEST& r) { return RwkfsrCacheFileDelete(r.IrpContext, r.Vcb); });
}

void RwkfsrCacheFlushUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<DELETE_REQUEST>(Context, [](DELETE_REQUEST& r) { return RwkfsrCacheFileFlush(r.Vcb); });
}

void RwkfsrCacheTruncateUseWorkItemWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  Work<TRUNCATE_REQUEST>(Context, [](TRUNCATE_REQUEST& r) {
    return RwkfsrCacheFileTruncate(r.Vcb, static_cast<ULONG>(r.NewEnd));
  });
}
