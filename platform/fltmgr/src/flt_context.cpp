// Contexts: a header in front of each block holds its filter, type, owner and reference count. The
// block is freed (after the filter's clean-up callback) when its last reference goes; an attached
// context holds one reference for its object.
#include <new>

#include "flt_internal.h"

namespace {

constexpr ULONG kContextMagic = 0x78744346;  // "FCtx"

struct alignas(16) ContextHeader {
  ULONG magic;
  FLT_CONTEXT_TYPE type;
  bool customAllocation;
  const FLT_CONTEXT_REGISTRATION* registration;
  std::atomic<LONG> references;
  PFLT_INSTANCE owner;  // attached to, or null
};

ContextHeader* HeaderOf(PFLT_CONTEXT context) {
  auto* header = static_cast<ContextHeader*>(context) - 1;
  if (header->magic != kContextMagic) KeBugCheckEx(0xD8, reinterpret_cast<ULONG_PTR>(context), 0, 0, 0);
  return header;
}

void FreeContext(ContextHeader* header) {
  const FLT_CONTEXT_REGISTRATION* registration = header->registration;
  if (registration->ContextCleanupCallback) registration->ContextCleanupCallback(header + 1, header->type);
  header->magic = 0;
  if (header->customAllocation) {
    registration->ContextFreeCallback(header, header->type);
  } else {
    ExFreePoolWithTag(header, registration->PoolTag);
  }
}

}  // namespace

namespace jov::fltmgr {

void CloseInstanceContexts(PFLT_INSTANCE instance) {
  PFLT_CONTEXT old = nullptr;
  {
    std::lock_guard lock(instance->mutex);
    instance->contextsClosed = true;
    old = instance->context;
    instance->context = nullptr;
  }
  if (old) {
    HeaderOf(old)->owner = nullptr;
    FltReleaseContext(old);
  }
}

}  // namespace jov::fltmgr

NTSTATUS FltAllocateContext(PFLT_FILTER Filter, FLT_CONTEXT_TYPE ContextType, SIZE_T ContextSize, POOL_TYPE PoolType,
                            PFLT_CONTEXT* ReturnedContext) {
  if (!Filter || !ReturnedContext) return STATUS_INVALID_PARAMETER;
  *ReturnedContext = nullptr;
  const FLT_CONTEXT_REGISTRATION* registration = nullptr;
  for (const FLT_CONTEXT_REGISTRATION& r : Filter->contexts) {
    if (r.ContextType == ContextType && (r.Size == ContextSize || r.Size == FLT_VARIABLE_SIZED_CONTEXTS)) {
      registration = &r;
      break;
    }
  }
  if (!registration) return STATUS_FLT_CONTEXT_ALLOCATION_NOT_FOUND;
  const SIZE_T total = sizeof(ContextHeader) + ContextSize;
  const bool custom = registration->ContextAllocateCallback && registration->ContextFreeCallback;
  void* block = custom ? registration->ContextAllocateCallback(PoolType, total, ContextType)
                       : ExAllocatePoolWithTag(PoolType, total, registration->PoolTag);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  auto* header = new (block) ContextHeader{kContextMagic, ContextType, custom, registration, {1}, nullptr};
  *ReturnedContext = header + 1;
  return STATUS_SUCCESS;
}

void FltReferenceContext(PFLT_CONTEXT Context) { ++HeaderOf(Context)->references; }

void FltReleaseContext(PFLT_CONTEXT Context) {
  ContextHeader* header = HeaderOf(Context);
  LONG left = --header->references;
  if (left < 0) KeBugCheckEx(0xD8, reinterpret_cast<ULONG_PTR>(Context), 1, 0, 0);
  if (left == 0) FreeContext(header);
}

NTSTATUS FltSetInstanceContext(PFLT_INSTANCE Instance, FLT_SET_CONTEXT_OPERATION Operation, PFLT_CONTEXT NewContext,
                               PFLT_CONTEXT* OldContext) {
  if (OldContext) *OldContext = nullptr;
  if (!Instance || !NewContext) return STATUS_INVALID_PARAMETER;
  ContextHeader* header = HeaderOf(NewContext);
  if (header->type != FLT_INSTANCE_CONTEXT) return STATUS_INVALID_PARAMETER;
  PFLT_CONTEXT replaced = nullptr;
  {
    std::lock_guard lock(Instance->mutex);
    if (Instance->contextsClosed) return STATUS_FLT_DELETING_OBJECT;
    if (header->owner) return STATUS_FLT_CONTEXT_ALREADY_LINKED;
    if (Instance->context) {
      if (Operation == FLT_SET_CONTEXT_KEEP_IF_EXISTS) {
        if (OldContext) {
          *OldContext = Instance->context;
          FltReferenceContext(Instance->context);
        }
        return STATUS_FLT_CONTEXT_ALREADY_DEFINED;
      }
      replaced = Instance->context;
      HeaderOf(replaced)->owner = nullptr;
    }
    ++header->references;
    header->owner = Instance;
    Instance->context = NewContext;
  }
  if (replaced) {
    // The instance's reference passes to the caller when it asked for the old context.
    if (OldContext) {
      *OldContext = replaced;
    } else {
      FltReleaseContext(replaced);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS FltGetInstanceContext(PFLT_INSTANCE Instance, PFLT_CONTEXT* Context) {
  if (!Instance || !Context) return STATUS_INVALID_PARAMETER;
  std::lock_guard lock(Instance->mutex);
  *Context = Instance->context;
  if (!*Context) return STATUS_NOT_FOUND;
  FltReferenceContext(*Context);
  return STATUS_SUCCESS;
}

NTSTATUS FltDeleteInstanceContext(PFLT_INSTANCE Instance, PFLT_CONTEXT* OldContext) {
  if (OldContext) *OldContext = nullptr;
  if (!Instance) return STATUS_INVALID_PARAMETER;
  PFLT_CONTEXT old = nullptr;
  {
    std::lock_guard lock(Instance->mutex);
    old = Instance->context;
    Instance->context = nullptr;
    if (old) HeaderOf(old)->owner = nullptr;
  }
  if (!old) return STATUS_NOT_FOUND;
  if (OldContext) {
    *OldContext = old;  // the instance's reference passes to the caller
  } else {
    FltReleaseContext(old);
  }
  return STATUS_SUCCESS;
}

void FltDeleteContext(PFLT_CONTEXT Context) {
  ContextHeader* header = HeaderOf(Context);
  PFLT_INSTANCE owner = header->owner;
  if (!owner) return;
  bool detached = false;
  {
    std::lock_guard lock(owner->mutex);
    if (owner->context == Context) {
      owner->context = nullptr;
      header->owner = nullptr;
      detached = true;
    }
  }
  if (detached) FltReleaseContext(Context);
}
