// Objects and kernel handles. An object is one pool block: a header with its type and reference count,
// then the zeroed body whose address is the object pointer. Handles are kept in one table per process;
// their values look like the platform's kernel handles (bit 31 set, multiples of 4).
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "kernel/ex.h"
#include "kernel/ob.h"
#include "kernel/ps.h"

namespace {

struct alignas(16) ObjectHeader {
  std::atomic<LONG_PTR> references;
  std::atomic<LONG_PTR> handles;
  POBJECT_TYPE type;
  ULONG tag;
};

ObjectHeader* HeaderOf(PVOID object) { return static_cast<ObjectHeader*>(object) - 1; }

struct HandleEntry {
  PVOID object;
  ACCESS_MASK access;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<ULONG_PTR, HandleEntry> entries;
  ULONG_PTR next = 0;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

constexpr ULONG_PTR kKernelHandleBase = 0xFFFFFFFF80000000ull;

}  // namespace

namespace jov::kernel {

PVOID ObAllocateObject(POBJECT_TYPE type, SIZE_T bodySize, ULONG poolTag) {
  void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(ObjectHeader) + bodySize, poolTag);
  if (!block) return nullptr;
  RtlZeroMemory(block, sizeof(ObjectHeader) + bodySize);
  auto* header = new (block) ObjectHeader;
  header->references = 1;
  header->type = type;
  header->tag = poolTag;
  return header + 1;
}

POBJECT_TYPE ObGetObjectType(PVOID object) { return HeaderOf(object)->type; }

LONG_PTR ObGetHandleCount(PVOID object) { return HeaderOf(object)->handles; }

NTSTATUS ObInsertHandle(PVOID object, ACCESS_MASK grantedAccess, PHANDLE handle) {
  HandleTable& table = Handles();
  ObReferenceObject(object);
  ++HeaderOf(object)->handles;
  std::lock_guard lock(table.mutex);
  ULONG_PTR value = kKernelHandleBase + 4 * ++table.next;
  table.entries[value] = HandleEntry{object, grantedAccess};
  *handle = reinterpret_cast<HANDLE>(value);
  return STATUS_SUCCESS;
}

}  // namespace jov::kernel

LONG_PTR ObReferenceObject(PVOID Object) { return ++HeaderOf(Object)->references; }

LONG_PTR ObDereferenceObject(PVOID Object) {
  ObjectHeader* header = HeaderOf(Object);
  LONG_PTR left = --header->references;
  if (left == 0) {
    if (header->type && header->type->Delete) header->type->Delete(Object);
    ULONG tag = header->tag;
    header->~ObjectHeader();
    ExFreePoolWithTag(header, tag);
  }
  return left;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(Handle));
  if (it == table.entries.end()) return STATUS_INVALID_HANDLE;
  if (ObjectType && jov::kernel::ObGetObjectType(it->second.object) != ObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  if (AccessMode != KernelMode && (DesiredAccess & ~it->second.access) != 0) return STATUS_ACCESS_DENIED;
  ObReferenceObject(it->second.object);
  *Object = it->second.object;
  if (HandleInformation) *HandleInformation = OBJECT_HANDLE_INFORMATION{0, it->second.access};
  return STATUS_SUCCESS;
}

namespace {

// Closes the handle: its status, and in *cleanup the status of the last handle's close.
NTSTATUS CloseHandleOf(HANDLE Handle, NTSTATUS* cleanup) {
  *cleanup = STATUS_SUCCESS;
  HandleTable& table = Handles();
  PVOID object = nullptr;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(Handle));
    if (it != table.entries.end()) {
      object = it->second.object;
      table.entries.erase(it);
    }
  }
  if (object) {
    ObjectHeader* header = HeaderOf(object);
    if (--header->handles == 0 && header->type && header->type->CloseLastHandle) *cleanup = header->type->CloseLastHandle(object);
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
  }
  return jov::PsCloseThreadHandle(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

}  // namespace

NTSTATUS ZwClose(HANDLE Handle) {
  NTSTATUS cleanup;
  return CloseHandleOf(Handle, &cleanup);
}

NTSTATUS ObCloseHandleReportingCleanup(HANDLE Handle) {
  NTSTATUS cleanup;
  const NTSTATUS status = CloseHandleOf(Handle, &cleanup);
  return NT_SUCCESS(status) && NT_ERROR(cleanup) ? cleanup : status;
}
