// KList: a view over a kernel doubly linked list whose link sits at a fixed byte offset inside each
// element, so that routines walk and change the list in terms of elements. The view owns neither
// the head nor the elements; it lives on the stack of the routine that uses it.
//
// AddHead, AddTail, Remove and RemoveHead check the neighbouring links first and stop the system
// (fast fail, corrupt list entry) when they do not point back, so a corrupted list is never followed.
// Lock and Unlock are the points where a subclass could serialise; here they do nothing and every list
// is protected by the resource or mutex of its owner.
#pragma once

#include "kernel/rtl.h"

class KList {
 public:
  KList(PLIST_ENTRY head, ULONG linkOffset, BOOLEAN headInitialized) { Initialize(head, linkOffset, headInitialized); }
  virtual ~KList() = default;

  virtual void Lock() {}
  virtual void Unlock() {}

  // Binds the view; an uninitialised head becomes an empty list (its old elements are not touched).
  void Initialize(PLIST_ENTRY head, ULONG linkOffset, BOOLEAN headInitialized);

  ULONG GetCount() const;
  BOOLEAN IsEmpty() const { return Head->Flink == Head; }
  PVOID GetHead() const { return IsEmpty() ? nullptr : ToElement(Head->Flink); }
  PVOID GetTail() const { return IsEmpty() ? nullptr : ToElement(Head->Blink); }
  // The element at a 0-based position, or none for a negative index or one past the end.
  PVOID GetAt(LONG index) const;
  // The 1-based position of the element whose link is at `link`, or -1.
  LONG IndexOf(const LIST_ENTRY* link) const;
  // With none: the first (GetNext) or last (GetPrev) element.
  PVOID GetNext(PVOID element) const;
  PVOID GetPrev(PVOID element) const;

  void AddHead(PVOID element) { InsertHeadList(Head, ToLink(element)); }
  void AddTail(PVOID element) { InsertTailList(Head, ToLink(element)); }
  // Behind `existing` (unchecked), or at the tail when `existing` is none.
  void InsertAfter(PVOID element, PVOID existing);
  PVOID Remove(PVOID element);
  PVOID RemoveHead();

  PLIST_ENTRY Head;
  ULONG LinkOffset;

 private:
  PLIST_ENTRY ToLink(PVOID element) const {
    return reinterpret_cast<PLIST_ENTRY>(static_cast<char*>(element) + LinkOffset);
  }
  PVOID ToElement(PLIST_ENTRY link) const { return reinterpret_cast<char*>(link) - LinkOffset; }
};
