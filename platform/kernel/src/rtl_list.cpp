// Intrusive lists. Every change checks that the neighbours point back at the entry; a broken link
// stops the system rather than being followed.

#include "kernel/rtl.h"

namespace {

[[noreturn]] void CorruptList(PLIST_ENTRY entry) {
  KeBugCheckEx(KERNEL_SECURITY_CHECK_FAILURE, FAST_FAIL_CORRUPT_LIST_ENTRY, reinterpret_cast<ULONG_PTR>(entry), 0,
               0);
}

void CheckEntry(PLIST_ENTRY entry) {
  if (entry->Flink->Blink != entry || entry->Blink->Flink != entry) CorruptList(entry);
}

void Link(PLIST_ENTRY before, PLIST_ENTRY entry, PLIST_ENTRY after) {
  entry->Flink = after;
  entry->Blink = before;
  before->Flink = entry;
  after->Blink = entry;
}

}  // namespace

void InitializeListHead(PLIST_ENTRY ListHead) { ListHead->Flink = ListHead->Blink = ListHead; }

BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) { return ListHead->Flink == ListHead; }

void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  if (ListHead->Flink->Blink != ListHead) CorruptList(ListHead);
  Link(ListHead, Entry, ListHead->Flink);
}

void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
  if (ListHead->Blink->Flink != ListHead) CorruptList(ListHead);
  Link(ListHead->Blink, Entry, ListHead);
}

BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  CheckEntry(Entry);
  PLIST_ENTRY next = Entry->Flink;
  PLIST_ENTRY previous = Entry->Blink;
  previous->Flink = next;
  next->Blink = previous;
  return next == previous;
}

PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Flink;
  if (entry != ListHead) RemoveEntryList(entry);
  return entry;
}

PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
  PLIST_ENTRY entry = ListHead->Blink;
  if (entry != ListHead) RemoveEntryList(entry);
  return entry;
}

void AppendTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListToAppend) {
  PLIST_ENTRY tail = ListHead->Blink;
  PLIST_ENTRY appendTail = ListToAppend->Blink;
  tail->Flink = ListToAppend;
  ListToAppend->Blink = tail;
  appendTail->Flink = ListHead;
  ListHead->Blink = appendTail;
}

void PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
  Entry->Next = ListHead->Next;
  ListHead->Next = Entry;
}

PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
  PSINGLE_LIST_ENTRY first = ListHead->Next;
  if (first) ListHead->Next = first->Next;
  return first;
}
