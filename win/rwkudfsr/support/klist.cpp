#include "support/klist.h"

void KList::Initialize(PLIST_ENTRY head, ULONG linkOffset, BOOLEAN headInitialized) {
  Head = head;
  LinkOffset = linkOffset;
  if (!headInitialized) InitializeListHead(head);
}

ULONG KList::GetCount() const {
  ULONG count = 0;
  for (PLIST_ENTRY link = Head->Flink; link != Head; link = link->Flink) ++count;
  return count;
}

PVOID KList::GetAt(LONG index) const {
  if (index < 0) return nullptr;
  for (PLIST_ENTRY link = Head->Flink; link != Head; link = link->Flink) {
    if (index-- == 0) return ToElement(link);
  }
  return nullptr;
}

LONG KList::IndexOf(const LIST_ENTRY* link) const {
  LONG position = 1;
  for (PLIST_ENTRY current = Head->Flink; current != Head; current = current->Flink, ++position) {
    if (current == link) return position;
  }
  return -1;
}

PVOID KList::GetNext(PVOID element) const {
  if (!element) return GetHead();
  PLIST_ENTRY next = ToLink(element)->Flink;
  return next == Head ? nullptr : ToElement(next);
}

PVOID KList::GetPrev(PVOID element) const {
  if (!element) return GetTail();
  PLIST_ENTRY prev = ToLink(element)->Blink;
  return prev == Head ? nullptr : ToElement(prev);
}

void KList::InsertAfter(PVOID element, PVOID existing) {
  if (!existing) {
    AddTail(element);
    return;
  }
  PLIST_ENTRY link = ToLink(element);
  PLIST_ENTRY before = ToLink(existing);
  link->Flink = before->Flink;
  link->Blink = before;
  before->Flink->Blink = link;
  before->Flink = link;
}

PVOID KList::Remove(PVOID element) {
  if (element) RemoveEntryList(ToLink(element));
  return element;
}

PVOID KList::RemoveHead() {
  if (IsEmpty()) return nullptr;
  return ToElement(RemoveHeadList(Head));
}
