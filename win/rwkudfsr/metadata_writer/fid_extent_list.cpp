// The list of FID extent records a directory keeps between the planning and the writing of its FIDs.
#include "metadata_writer/fid_partial.h"
#include "structures/fcb_lifecycle.h"
#include "support/driver_pool.h"

PFID_EXTENT_ENTRY YmfsAppendFcbEntry(PDCB Dcb) {
  auto entry = static_cast<PFID_EXTENT_ENTRY>(MyAllocatePool(YMFS_POOL_PAGED, sizeof(FID_EXTENT_ENTRY),
                                                             jov::PoolTag("MqFL")));
  if (!entry) return nullptr;
  RtlZeroMemory(entry, sizeof(FID_EXTENT_ENTRY));
  if (!Dcb->FcbEntryList.Flink) InitializeListHead(&Dcb->FcbEntryList);
  InsertTailList(&Dcb->FcbEntryList, &entry->Links);
  return entry;
}

void YmfsFreeFcbEntryList(PFCB Fcb) {
  // A control block whose list was never set up (zeroed) has nothing to free.
  if (!Fcb->FcbEntryList.Flink) return;
  while (!IsListEmpty(&Fcb->FcbEntryList)) {
    PLIST_ENTRY link = RemoveHeadList(&Fcb->FcbEntryList);
    MyFreePoolWithTag(CONTAINING_RECORD(link, FID_EXTENT_ENTRY, Links), jov::PoolTag("MqFL"));
  }
}
