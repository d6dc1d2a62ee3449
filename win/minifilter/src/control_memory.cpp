// Memory of the served files' control blocks: four lookaside lists made at the entry (CCBs, FCBs, the
// FCBs' non-paged parts, executive resources), each keeping up to 8 free entries. The lists raise
// when the pool fails; the helpers here turn that into a null answer, so that a create without memory
// fails with STATUS_INSUFFICIENT_RESOURCES instead of unwinding through the Filter Manager.
#include "served_file.h"

namespace jov::jovmf {

namespace {

constexpr ULONG kTagCcb = PoolTag("JmtC");
constexpr ULONG kTagFcb = PoolTag("JmtF");
constexpr ULONG kTagNonPagedFcb = PoolTag("JmtN");
constexpr ULONG kTagResource = PoolTag("JmtE");
constexpr USHORT kDepth = 8;

template <typename Allocate>
PVOID TakeOrNull(Allocate allocate) {
  return SehTry([&]() -> PVOID { return allocate(); }, [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                []() -> PVOID { return nullptr; });
}

}  // namespace

void DrulmfCreateLookasides() {
  ExInitializeNPagedLookasideList(&Globals.CcbLookaside, nullptr, nullptr, POOL_RAISE_IF_ALLOCATION_FAILURE,
                                  sizeof(DRULMF_CCB), kTagCcb, kDepth);
  ExInitializePagedLookasideList(&Globals.FcbLookaside, nullptr, nullptr, POOL_RAISE_IF_ALLOCATION_FAILURE,
                                 sizeof(DRULMF_FCB), kTagFcb, kDepth);
  ExInitializeNPagedLookasideList(&Globals.NonPagedFcbLookaside, nullptr, nullptr, POOL_RAISE_IF_ALLOCATION_FAILURE,
                                  sizeof(DRULMF_NONPAGED_FCB), kTagNonPagedFcb, kDepth);
  ExInitializeNPagedLookasideList(&Globals.ResourceLookaside, nullptr, nullptr, POOL_RAISE_IF_ALLOCATION_FAILURE,
                                  sizeof(ERESOURCE), kTagResource, kDepth);
  Globals.LookasidesReady = 1;
}

void DrulmfDeleteLookasides() {
  if (!Globals.LookasidesReady) return;
  Globals.LookasidesReady = 0;
  ExDeleteNPagedLookasideList(&Globals.CcbLookaside);
  ExDeletePagedLookasideList(&Globals.FcbLookaside);
  ExDeleteNPagedLookasideList(&Globals.NonPagedFcbLookaside);
  ExDeleteNPagedLookasideList(&Globals.ResourceLookaside);
}

PVOID DrulmfAllocateFcbRecord() {
  return TakeOrNull([] { return ExAllocateFromPagedLookasideList(&Globals.FcbLookaside); });
}
void DrulmfFreeFcbRecord(PVOID record) { ExFreeToPagedLookasideList(&Globals.FcbLookaside, record); }

PVOID DrulmfAllocateCcbRecord() {
  return TakeOrNull([] { return ExAllocateFromNPagedLookasideList(&Globals.CcbLookaside); });
}
void DrulmfFreeCcbRecord(PVOID record) { ExFreeToNPagedLookasideList(&Globals.CcbLookaside, record); }

PDRULMF_NONPAGED_FCB DrulmfAllocateNonPagedFcb() {
  auto* part = static_cast<PDRULMF_NONPAGED_FCB>(
      TakeOrNull([] { return ExAllocateFromNPagedLookasideList(&Globals.NonPagedFcbLookaside); }));
  if (!part) return nullptr;
  *part = DRULMF_NONPAGED_FCB{};
  ExInitializeFastMutex(&part->FastMutex);
  return part;
}
void DrulmfFreeNonPagedFcb(PDRULMF_NONPAGED_FCB part) { ExFreeToNPagedLookasideList(&Globals.NonPagedFcbLookaside, part); }

PERESOURCE DrulmfAllocateResource() {
  auto* resource =
      static_cast<PERESOURCE>(TakeOrNull([] { return ExAllocateFromNPagedLookasideList(&Globals.ResourceLookaside); }));
  if (!resource) return nullptr;
  if (!NT_SUCCESS(ExInitializeResourceLite(resource))) {
    ExFreeToNPagedLookasideList(&Globals.ResourceLookaside, resource);
    return nullptr;
  }
  return resource;
}
void DrulmfFreeResource(PERESOURCE resource) {
  ExDeleteResourceLite(resource);
  ExFreeToNPagedLookasideList(&Globals.ResourceLookaside, resource);
}

}  // namespace jov::jovmf
