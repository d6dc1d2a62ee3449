// MDLs as buffer descriptors. The runtime shares one address space with its drivers, so an MDL records
// the buffer's page-aligned start, offset and length; locking marks it, and every mapping of it is the
// buffer's own address. Pages "allocated for an MDL" are page-aligned heap memory owned by the MDL.
#include <cstdlib>

#include "kernel/ex.h"
#include "kernel/io.h"
#include "kernel/seh.h"

namespace {

constexpr ULONG kMdlTag = jov::PoolTag("Mdl ");
constexpr CSHORT kOwnsPages = 0x2000;  // the pages came from MmAllocatePagesForMdl

void Describe(PMDL mdl, PVOID address, ULONG length) {
  auto value = reinterpret_cast<ULONG_PTR>(address);
  mdl->StartVa = reinterpret_cast<PVOID>(value & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1));
  mdl->ByteOffset = static_cast<ULONG>(value & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
}

PMDL NewMdl(PVOID address, ULONG length) {
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
  if (!mdl) return nullptr;
  RtlZeroMemory(mdl, sizeof(MDL));
  mdl->Size = sizeof(MDL);
  Describe(mdl, address, length);
  return mdl;
}

}  // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota, PIRP Irp) {
  PMDL mdl = NewMdl(VirtualAddress, Length);
  if (!mdl || !Irp) return mdl;
  if (!SecondaryBuffer || !Irp->MdlAddress) {
    Irp->MdlAddress = mdl;
  } else {
    PMDL last = Irp->MdlAddress;
    while (last->Next) last = last->Next;
    last->Next = mdl;
  }
  return mdl;
}

void IoFreeMdl(PMDL Mdl) { ExFreePoolWithTag(Mdl, kMdlTag); }

void IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
  if (Length == 0) {
    Length = MmGetMdlByteCount(SourceMdl) -
             static_cast<ULONG>(static_cast<char*>(VirtualAddress) - static_cast<char*>(MmGetMdlVirtualAddress(SourceMdl)));
  }
  Describe(TargetMdl, VirtualAddress, Length);
  TargetMdl->MdlFlags = static_cast<CSHORT>((TargetMdl->MdlFlags & ~MDL_MAPPED_TO_SYSTEM_VA) | MDL_PARTIAL);
  if (SourceMdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED)) {
    TargetMdl->MappedSystemVa = VirtualAddress;
    TargetMdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA | MDL_PAGES_LOCKED;
  }
}

void MmProbeAndLockPages(PMDL Mdl, KPROCESSOR_MODE AccessMode, LOCK_OPERATION Operation) {
  if (!Mdl->StartVa && Mdl->ByteCount) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  Mdl->MdlFlags |= MDL_PAGES_LOCKED;
  if (Operation != IoReadAccess) Mdl->MdlFlags |= MDL_WRITE_OPERATION;
}

void MmUnlockPages(PMDL Mdl) {
  Mdl->MdlFlags &= static_cast<CSHORT>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
  Mdl->MappedSystemVa = nullptr;
}

void MmBuildMdlForNonPagedPool(PMDL Mdl) {
  Mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL Mdl, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE CacheType,
                                   PVOID RequestedAddress, ULONG BugCheckOnFailure, ULONG Priority) {
  Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
  Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return Mdl->MappedSystemVa;
}

void MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl) { Mdl->MdlFlags &= static_cast<CSHORT>(~MDL_MAPPED_TO_SYSTEM_VA); }

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
  if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return Mdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress, PHYSICAL_ADDRESS SkipBytes,
                           SIZE_T TotalBytes) {
  SIZE_T bytes = (TotalBytes + PAGE_SIZE - 1) & ~static_cast<SIZE_T>(PAGE_SIZE - 1);
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  void* pages = std::aligned_alloc(PAGE_SIZE, bytes);
  if (!pages) return nullptr;
  PMDL mdl = NewMdl(pages, static_cast<ULONG>(bytes));
  if (!mdl) {
    std::free(pages);
    return nullptr;
  }
  mdl->MdlFlags = MDL_PAGES_LOCKED | kOwnsPages;
  return mdl;
}

void MmFreePagesFromMdl(PMDL Mdl) {
  if (!(Mdl->MdlFlags & kOwnsPages)) return;
  std::free(Mdl->StartVa);
  Mdl->StartVa = nullptr;
  Mdl->MappedSystemVa = nullptr;
  Mdl->ByteCount = 0;
  Mdl->MdlFlags &= static_cast<CSHORT>(~(kOwnsPages | MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
}
