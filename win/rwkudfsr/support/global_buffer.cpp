// KGlobalBuffer and the global buffer records it borrows from.
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/kbuffer.h"
#include "support/ymfs_data.h"

namespace {

char TagChar(ULONG tag, int index) { return static_cast<char>(tag >> (8 * index)); }

ULONG RoundToPages(ULONG size) { return (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1); }

// Pages anywhere below 4 GiB in a memory descriptor list, mapped for the system.
PMDL AllocateMappedPages(SIZE_T size, PVOID* address, bool* mapFailed) {
  PHYSICAL_ADDRESS low{}, high{}, skip{};
  high.QuadPart = 0xFFFFFFFF;
  *mapFailed = false;
  PMDL mdl = MmAllocatePagesForMdl(low, high, skip, size);
  if (!mdl) return nullptr;
  *address = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  if (!*address) {
    *mapFailed = true;
    MmFreePagesFromMdl(mdl);
    ExFreePool(mdl);
    return nullptr;
  }
  return mdl;
}

[[noreturn]] void RaiseInvalidSize() {
  YmfsLog(1, 'E', nullptr, u"Exception occured with status %08X", STATUS_INVALID_PARAMETER);
  ExRaiseStatus(STATUS_INVALID_PARAMETER);
}

// A record without pages (its set-up failed) is never lent: it counts as busy.
bool Lendable(const YMFS_GLOBAL_BUFFER& record) { return record.Buffer != nullptr; }

}  // namespace

void KGlobalBuffer::Borrow(YMFS_GLOBAL_BUFFER* record, ULONG kind, ULONG size, ULONG capacity) {
  Borrowed = record;
  Buffer = record->Buffer;
  Capacity = capacity;
  Length = size;
  Kind = kind;
  RtlZeroMemory(Buffer, size);
}

void KGlobalBuffer::AllocatePages(ULONG kind, ULONG size, ULONG capacity, ULONG tag) {
  PVOID address = nullptr;
  bool mapFailed = false;
  PMDL mdl = AllocateMappedPages(capacity, &address, &mapFailed);
  if (!mdl) {
    if (mapFailed) {
      YmfsLog(1, 'E', nullptr, u"MmGetSystemAddressForMdlSafe error (%02X, %d, %c%c%c%c)", kind, size,
              TagChar(tag, 0), TagChar(tag, 1), TagChar(tag, 2), TagChar(tag, 3));
    } else {
      YmfsLog(1, 'E', nullptr, u"MmAllocatePagesForMdl error (%02X, %d, %c%c%c%c)", kind, size, TagChar(tag, 0),
              TagChar(tag, 1), TagChar(tag, 2), TagChar(tag, 3));
    }
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
  Mdl = mdl;
  Buffer = address;
  Capacity = capacity;
  Length = size;
  Kind = kind;
  RtlZeroMemory(Buffer, size);
  InterlockedIncrement(&YmfsData.GlobalBufferExtraCounts);
}

void KGlobalBuffer::Allocate(ULONG kind, ULONG size, ULONG tag) {
  ULONG capacity = RoundToPages(size);
  if (capacity < size) capacity = 0xFFFFF000;  // past 4 GiB: above every kind's limit
  if (Kind == kind && Capacity >= capacity && Buffer) {
    Length = size;
    RtlZeroMemory(Buffer, size);
    return;
  }
  Free();
  // No global record to lend: pages of the holder's own.
  auto ownPages = [&] {
    YmfsLog(1, 'W', nullptr, u"Cannot allocate buffer from global. (%02X, %d, %c%c%c%c)", kind, size, TagChar(tag, 0),
            TagChar(tag, 1), TagChar(tag, 2), TagChar(tag, 3));
    AllocatePages(kind, size, capacity, tag);
  };
  switch (kind) {
    case KGLOBAL_MIDDLE:
      if (capacity > YMFS_GLOBAL_MIDDLE_SIZE || size > capacity) RaiseInvalidSize();
      // Busy for good: a wait for it would never end.
      if (!Lendable(YmfsData.GlobalBufferMiddle)) {
        ownPages();
        return;
      }
      KeWaitForSingleObject(&YmfsData.GlobalBufferMiddle.SyncEvent, Executive, KernelMode, FALSE, nullptr);
      Borrow(&YmfsData.GlobalBufferMiddle, kind, size, capacity);
      return;
    case KGLOBAL_SMALL:
      if (capacity <= YMFS_GLOBAL_SMALL_SIZE) {
        LARGE_INTEGER noWait{};
        for (auto& record : YmfsData.GlobalBufferSmall) {
          if (Lendable(record) &&
              KeWaitForSingleObject(&record.SyncEvent, Executive, KernelMode, FALSE, &noWait) == STATUS_SUCCESS) {
            Borrow(&record, kind, size, capacity);
            return;
          }
        }
      }
      ownPages();
      return;
    case KGLOBAL_LARGE:
      if (capacity != 0) RaiseInvalidSize();
      KeWaitForSingleObject(&YmfsData.GlobalBufferLarge.SyncEvent, Executive, KernelMode, FALSE, nullptr);
      Borrow(&YmfsData.GlobalBufferLarge, kind, size, capacity);
      return;
    default:
      AllocatePages(kind, size, capacity, tag);
      return;
  }
}

void KGlobalBuffer::Free() {
  if (Borrowed) {
    KeSetEvent(&Borrowed->SyncEvent, IO_NO_INCREMENT, FALSE);
  } else if (Buffer) {
    MmFreePagesFromMdl(Mdl);
    MyFreePool(Mdl);
    InterlockedDecrement(&YmfsData.GlobalBufferExtraCounts);
  }
  *this = KGlobalBuffer();
}

void YmfsFreeGlobalBuffer(YMFS_GLOBAL_BUFFER* Record) {
  if (!Record->Buffer) return;
  MmFreePagesFromMdl(Record->Mdl);
  ExFreePool(Record->Mdl);
  Record->Mdl = nullptr;
  Record->Buffer = nullptr;
}

NTSTATUS YmfsInitializeGlobalBuffers() {
  KeWaitForSingleObject(&YmfsData.GlobalBufferMutex, Executive, KernelMode, FALSE, nullptr);
  jov::TerminationHandler release([] { KeReleaseMutex(&YmfsData.GlobalBufferMutex, FALSE); });
  if (YmfsData.GlobalBufferStatus == 1) return STATUS_SUCCESS;
  if (YmfsData.GlobalBufferStatus != 0) {
    YmfsLog(1, 'E', nullptr, u"Function returns error. Value is %08X", STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  YmfsData.GlobalBufferStatus = -1;

  struct Setup {
    YMFS_GLOBAL_BUFFER* record;
    ULONG size;
    ULONG tag;
  };
  Setup records[2 + YMFS_GLOBAL_SMALL_BUFFERS] = {
      {&YmfsData.GlobalBufferLarge, 0, jov::PoolTag("MqGL")},
      {&YmfsData.GlobalBufferMiddle, YMFS_GLOBAL_MIDDLE_SIZE, jov::PoolTag("MqGM")},
  };
  for (ULONG i = 0; i < YMFS_GLOBAL_SMALL_BUFFERS; ++i) {
    records[2 + i] = Setup{&YmfsData.GlobalBufferSmall[i], YMFS_GLOBAL_SMALL_SIZE, jov::PoolTag("MqGS")};
  }
  for (const Setup& setup : records) {
    KeInitializeEvent(&setup.record->SyncEvent, SynchronizationEvent, TRUE);
    if (setup.size == 0) continue;
    bool mapFailed = false;
    setup.record->Mdl = AllocateMappedPages(setup.size, &setup.record->Buffer, &mapFailed);
    if (!setup.record->Mdl) {
      ULONG t = setup.tag;
      if (mapFailed) {
        YmfsLog(1, 'E', nullptr, u"MmGetSystemAddressForMdlSafe error (%llu, %c%c%c%c)",
                static_cast<ULONGLONG>(setup.size), TagChar(t, 0), TagChar(t, 1), TagChar(t, 2), TagChar(t, 3));
      } else {
        YmfsLog(1, 'E', nullptr, u"MmAllocatePagesForMdl error (%llu, %c%c%c%c)", static_cast<ULONGLONG>(setup.size),
                TagChar(t, 0), TagChar(t, 1), TagChar(t, 2), TagChar(t, 3));
      }
      // The records set up so far give their pages back; the status stays -1, so no later mount
      // tries again.
      YmfsLog(1, 'E', nullptr, u"Function returns error. Value is %08X", STATUS_INSUFFICIENT_RESOURCES);
      for (const Setup& other : records) YmfsFreeGlobalBuffer(other.record);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  YmfsData.GlobalBufferStatus = 1;
  return STATUS_SUCCESS;
}
