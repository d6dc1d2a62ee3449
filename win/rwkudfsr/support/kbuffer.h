// Buffer holders of the driver.
//
// KPooledBuffer: pool memory that stays with its holder and is reused while the pool type matches and
// the capacity suffices; only the asked-for length is zeroed.
// KGlobalBuffer: a large I/O buffer borrowed from the driver's global records (one middle record of
// 6 MiB, waited for; eight small records of 1.5 MiB, only tried) or made of pages of its own.
// Both report failure only by raising (STATUS_INSUFFICIENT_RESOURCES, or STATUS_INVALID_PARAMETER for
// a middle or large request above the kind's limit); a raise leaves the holder empty.
#pragma once

#include <utility>
#include "kernel/kernel.h"

// KPooledBuffer pool types.
constexpr ULONG KPOOL_NONPAGED = 0;
constexpr ULONG KPOOL_PAGED = 1;
constexpr ULONG KPOOL_NONPAGED_CACHE_ALIGNED = 4;
constexpr ULONG KPOOL_PAGED_CACHE_ALIGNED = 5;

// Owns its pool block: a buffer on the stack goes back to the pool on every way out of its scope,
// an exception's included.
class KPooledBuffer {
 public:
  KPooledBuffer() = default;
  KPooledBuffer(const KPooledBuffer&) = delete;
  KPooledBuffer& operator=(const KPooledBuffer&) = delete;
  KPooledBuffer(KPooledBuffer&& other) noexcept { *this = std::move(other); }
  KPooledBuffer& operator=(KPooledBuffer&& other) noexcept {
    if (this != &other) {
      Free();
      Buffer = std::exchange(other.Buffer, nullptr);
      Length = std::exchange(other.Length, 0);
      Capacity = std::exchange(other.Capacity, 0);
      PoolType = std::exchange(other.PoolType, KPOOL_PAGED);
    }
    return *this;
  }
  ~KPooledBuffer() { Free(); }

  void Allocate(ULONG poolType, ULONG size, ULONG tag);
  void Free();

  PVOID Buffer = nullptr;
  ULONG Length = 0;
  ULONG Capacity = 0;
  ULONG PoolType = KPOOL_PAGED;
};

// KGlobalBuffer kinds.
constexpr ULONG KGLOBAL_LARGE = 0;
constexpr ULONG KGLOBAL_MIDDLE = 1;
constexpr ULONG KGLOBAL_SMALL = 2;
constexpr ULONG KGLOBAL_PAGES = 3;
constexpr ULONG KGLOBAL_NONE = 4;

struct YMFS_GLOBAL_BUFFER;

class KGlobalBuffer {
 public:
  void Allocate(ULONG kind, ULONG size, ULONG tag);
  void Free();

  ULONG Kind = KGLOBAL_NONE;
  PVOID Buffer = nullptr;
  PMDL Mdl = nullptr;
  ULONG Length = 0;
  ULONG Capacity = 0;
  YMFS_GLOBAL_BUFFER* Borrowed = nullptr;

 private:
  void Borrow(YMFS_GLOBAL_BUFFER* record, ULONG kind, ULONG size, ULONG capacity);
  void AllocatePages(ULONG kind, ULONG size, ULONG capacity, ULONG tag);
};

// Sets up the global buffer records once; STATUS_UNSUCCESSFUL after a set-up that failed.
NTSTATUS YmfsInitializeGlobalBuffers();
// Gives the pages of a global buffer record back (used when the set-up fails); the event stays.
void YmfsFreeGlobalBuffer(YMFS_GLOBAL_BUFFER* Record);
