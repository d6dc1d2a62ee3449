// Ordered writes of served files: the writes of a volume are sent in file-offset order; a write that
// would leave a gap behind what its open has written waits up to 3 seconds for the write that fills
// it. Each WRITE_FILE carries at most 64 KiB and counts only the bytes the writer handler confirmed.
#include "port_protocol.h"
#include "served_callbacks.h"

namespace jov::jovmf {

using drulport::Code;

namespace {

constexpr ULONG kReleased = 0x1;
constexpr ULONG kInProgress = 0x2;
constexpr LONGLONG kGapWait = -30'000'000;  // 3 s
constexpr ULONG kSectorSize = 2048;

struct FileSequenceQueueItem {
  LIST_ENTRY Link;
  KEVENT Event;
  LONGLONG Offset;
  ULONG Flags;
  PDRULMF_CCB Ccb;
};

FileSequenceQueueItem* ItemOf(PLIST_ENTRY link) {
  return reinterpret_cast<FileSequenceQueueItem*>(reinterpret_cast<PUCHAR>(link) - offsetof(FileSequenceQueueItem, Link));
}

// 0 go, 1 wait for a wake, 2 wait at most 3 s for the gap to be filled. Under WriteQueueMutex.
int CheckOffset(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb, FileSequenceQueueItem* item) {
  if (c->WriteQueue.Flink != &item->Link) return 1;
  if (ccb->WrittenEnd < item->Offset) {
    if (!c->GapWaiter) {
      c->GapWaiter = item;
      return 2;
    }
    return 1;
  }
  item->Flags |= kInProgress;
  if (c->GapWaiter) {
    auto* waiter = static_cast<FileSequenceQueueItem*>(c->GapWaiter);
    LOG(3, 'D', c, u"event set for offset=0x%llX this=0x%llX", waiter->Offset, item->Offset);
    KeSetEvent(&waiter->Event, 0, FALSE);
    c->GapWaiter = nullptr;
  }
  return 0;
}

// Puts the write in offset order, never in front of one in progress; equal offsets keep their order.
void Insert(PDRULMF_INSTANCE_CONTEXT c, FileSequenceQueueItem* item) {
  PLIST_ENTRY at = c->WriteQueue.Blink;
  while (at != &c->WriteQueue) {
    FileSequenceQueueItem* other = ItemOf(at);
    if (other->Offset <= item->Offset || (other->Flags & kInProgress)) break;
    at = at->Blink;
  }
  // Behind `at` (the list head when the write goes first).
  item->Link.Flink = at->Flink;
  item->Link.Blink = at;
  at->Flink->Blink = &item->Link;
  at->Flink = &item->Link;
}

// A gap that stayed: the writes of that open fail; the other opens' writes go on.
void ReleaseOpen(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb) {
  for (PLIST_ENTRY link = c->WriteQueue.Flink; link != &c->WriteQueue;) {
    FileSequenceQueueItem* item = ItemOf(link);
    link = link->Flink;
    if (item->Ccb != ccb) continue;
    item->Flags |= kReleased;
    RemoveEntryList(&item->Link);
    InitializeListHead(&item->Link);
    KeSetEvent(&item->Event, 0, FALSE);
  }
  c->GapWaiter = nullptr;
  if (!IsListEmpty(&c->WriteQueue)) KeSetEvent(&ItemOf(c->WriteQueue.Flink)->Event, 0, FALSE);
}

// Waits for the write's turn; false when it was released (its open's gap stayed).
bool WaitForTurn(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb, FileSequenceQueueItem* item, int result) {
  while (result != 0) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kGapWait;
    const NTSTATUS waited =
        KeWaitForSingleObject(&item->Event, Executive, KernelMode, FALSE, result == 2 ? &timeout : nullptr);
    if (waited == STATUS_TIMEOUT) LOG(2, 'E', c, u"timeout offset=0x%llX", item->Offset);
    Lock(&c->WriteQueueMutex);
    if (c->GapWaiter == item) {
      if (waited != STATUS_TIMEOUT) LOG(2, 'E', c, u"no timeout but pFSQWait(offset=0x%llx) same", item->Offset);
      ReleaseOpen(c, ccb);
    }
    const bool released = (item->Flags & kReleased) != 0;
    if (!released) result = CheckOffset(c, ccb, item);
    Unlock(&c->WriteQueueMutex);
    if (released) return false;
  }
  return true;
}

// Leaves the queue after the write and wakes the next head.
void Leave(PDRULMF_INSTANCE_CONTEXT c, FileSequenceQueueItem* item) {
  Lock(&c->WriteQueueMutex);
  if (!(item->Flags & kReleased)) {
    if (c->WriteQueue.Flink != &item->Link) LOG(1, 'E', c, u"removed %p not this %p", static_cast<PVOID>(ItemOf(c->WriteQueue.Flink)), static_cast<PVOID>(item));
    RemoveEntryList(&item->Link);
    if (c->GapWaiter == item) c->GapWaiter = nullptr;
    if (!IsListEmpty(&c->WriteQueue)) KeSetEvent(&ItemOf(c->WriteQueue.Flink)->Event, 0, FALSE);
  }
  Unlock(&c->WriteQueueMutex);
}

// Sends the data in WRITE_FILE commands of at most 64 KiB from the open's file pointer.
NTSTATUS SendWrites(PFLT_INSTANCE instance, const PortTarget& target, PDRULMF_FCB fcb, PDRULMF_CCB ccb,
                    const UCHAR* source, ULONG length, PULONG written) {
  ULONG done = 0;
  PortExchange exchange;
  while (done < length) {
    const ULONG chunk = std::min<ULONG>(length - done, drulport::kMaxChunk);
    std::vector<uint8_t> command =
        drulport::CommandBuilder(Code::WRITE_FILE, target.SessionHandle, ccb->HandlerFileHandle,
                                 drulport::DRUL_PORT_WRITE_FILE_DATA::kSize + chunk)
            .Add(drulport::DRUL_PORT_WRITE_FILE_DATA{static_cast<uint64_t>(ccb->FilePointer), chunk})
            .AddBytes(source + done, chunk)
            .Finish();
    NTSTATUS status = SendCommand(instance, target.Timeout, command, drulport::kWriteReplyBuffer, &exchange);
    if (!NT_SUCCESS(status)) return status;
    const NTSTATUS reply = exchange.reply.header.ReplyStatus;
    if (reply == STATUS_END_OF_FILE) return done != 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE;
    if (reply < 0) {
      LOG(1, 'E', nullptr, u"DrulProtocol [WriteFile3] ErrorCode= %08X", reply);
      if (reply != STATUS_DISK_FULL && reply != STATUS_UNEXPECTED_IO_ERROR) RaiseDriveAlarm(instance);
      return reply;
    }
    // Only confirmed bytes count: at most the chunk, and at least one.
    uint32_t confirmed = 0;
    if (!drulport::GetU32(exchange.reply.data, 0, confirmed) || confirmed > chunk || confirmed == 0) {
      LOG(1, 'E', nullptr, u"WRITE_FILE confirmed %u of %u bytes (DataSize %u)", confirmed, chunk,
          exchange.reply.header.DataSize);
      return kStatusBadReply;
    }
    done += confirmed;
    *written = done;
    ccb->FilePointer += confirmed;
    if (ccb->FilePointer > fcb->FileSize()) {
      fcb->SetSizes(ccb->FilePointer, (ccb->FilePointer + kSectorSize - 1) / kSectorSize * kSectorSize);
    }
    ccb->WrittenEnd = ccb->FilePointer;
  }
  return STATUS_SUCCESS;
}

// Allocate routine of the write-entry list: pool memory with the event of the entry made.
PVOID DrulmfAllocateWriteEntry(POOL_TYPE type, SIZE_T size, ULONG tag) {
  auto* entry = static_cast<FileSequenceQueueItem*>(MyAllocatePoolEx(type, size, tag));
  if (entry) KeInitializeEvent(&entry->Event, SynchronizationEvent, FALSE);
  return entry;
}

// An entry of the instance's list, or null when the pool fails (the list raises then).
PVOID AllocateWriteEntry(PDRULMF_INSTANCE_CONTEXT c) {
  if (!c->LookasideReady) return nullptr;
  return SehTry([&]() -> PVOID { return ExAllocateFromNPagedLookasideList(&c->WriteEntryLookaside); },
                [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, []() -> PVOID { return nullptr; });
}

}  // namespace

void DrulmfCreateWriteEntryLookaside(PDRULMF_INSTANCE_CONTEXT c) {
  ExInitializeNPagedLookasideList(&c->WriteEntryLookaside, DrulmfAllocateWriteEntry, nullptr,
                                  POOL_RAISE_IF_ALLOCATION_FAILURE, sizeof(FileSequenceQueueItem), PoolTag("JqFt"), 0);
  c->LookasideReady = 1;
}

void DrulmfDeleteWriteEntryLookaside(PDRULMF_INSTANCE_CONTEXT c) {
  if (!c->LookasideReady) return;
  ExDeleteNPagedLookasideList(&c->WriteEntryLookaside);
  c->LookasideReady = 0;
}

NTSTATUS FileWrite(PFLT_INSTANCE instance, PDRULMF_FCB fcb, PDRULMF_CCB ccb, LONGLONG offset, ULONG length,
                   const void* source, PULONG written) {
  *written = 0;
  const LONGLONG endOfFile = fcb->FileSize();
  PortTarget target;
  NTSTATUS status = TakePortTarget(instance, &target, STATUS_VOLUME_DISMOUNTED);
  if (!NT_SUCCESS(status)) return status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return status;

  auto* entry = static_cast<FileSequenceQueueItem*>(AllocateWriteEntry(c));
  if (!entry) {
    FltReleaseContext(c);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  FileSequenceQueueItem& item = *entry;
  // A kept entry may come back with its event set by its last use.
  KeClearEvent(&item.Event);
  item.Offset = offset;
  item.Flags = 0;
  item.Ccb = ccb;
  Lock(&c->WriteQueueMutex);
  Insert(c, &item);
  const int first = CheckOffset(c, ccb, &item);
  Unlock(&c->WriteQueueMutex);
  if (!WaitForTurn(c, ccb, &item, first)) {
    status = STATUS_UNSUCCESSFUL;
    LOG(1, 'E', c, u"Timeout for wait offset=0x%llX this=0x%llX return status = %08X", ccb->FilePointer, item.Offset,
        status);
    ExFreeToNPagedLookasideList(&c->WriteEntryLookaside, entry);
    FltReleaseContext(c);
    return status;
  }

  fcb->ContentChanged = 1;
  if (offset == -1) {
    LOG(3, 'D', c, u"WRITE_FILE::Offset is end of file");
    ccb->FilePointer = endOfFile;
  } else if (offset == -2) {
    LOG(3, 'D', c, u"WRITE_FILE::Offset is current file pointer");
  } else {
    ccb->FilePointer = offset;
  }
  // In order: at the file's end as it is on this write's turn, the first one on an empty file.
  if (ccb->HeadWrites != kHeadChanged) {
    const LONGLONG end = fcb->FileSize();
    const bool inOrder = ccb->FilePointer == end && (ccb->HeadWrites == kHeadInOrder || end == 0);
    ccb->HeadWrites = inOrder ? kHeadInOrder : kHeadChanged;
  }
  status = SendWrites(instance, target, fcb, ccb, static_cast<const UCHAR*>(source), length, written);
  DrulmfNotifyReportChange(c, fcb, FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
  Leave(c, &item);
  ExFreeToNPagedLookasideList(&c->WriteEntryLookaside, entry);
  FltReleaseContext(c);
  // The read cache may hold this file's head as it was meant to be written: drop it.
  if (!NT_SUCCESS(status)) {
    ccb->HeadWrites = kHeadChanged;
    DropServedFileCache(instance, fcb);
  }
  return status;
}

}  // namespace jov::jovmf
