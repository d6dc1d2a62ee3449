#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/kbuffer.h"

void KPooledBuffer::Allocate(ULONG poolType, ULONG size, ULONG tag) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (PoolType == poolType && Capacity >= size && Buffer) {
    Length = size;
  } else {
    Free();
    ULONG capacity = size;
    ULONG64 flags = 0;
    switch (poolType) {
      case KPOOL_NONPAGED:
        flags = YMFS_POOL_NONPAGED;
        break;
      case KPOOL_PAGED:
        flags = YMFS_POOL_PAGED;
        break;
      case KPOOL_NONPAGED_CACHE_ALIGNED:
        flags = YMFS_POOL_NONPAGED_CACHE_ALIGNED;
        capacity = (size + 4095) & ~4095u;
        break;
      case KPOOL_PAGED_CACHE_ALIGNED:
        flags = YMFS_POOL_PAGED_CACHE_ALIGNED;
        capacity = (size + 4095) & ~4095u;
        break;
      default:
        YmfsLog(1, 'I', nullptr, u"Unknown PoolType =%u", poolType);
        break;
    }
    if (capacity < size) capacity = 0;  // rounding past 4 GiB: refused like an empty request
    Buffer = YmfsRtlAllocatePoolWithTag(flags, capacity, tag);
    Capacity = capacity;
    Length = size;
    PoolType = poolType;
  }
  RtlZeroMemory(Buffer, size);
  YmfsLog(4, 'D', nullptr, u"Function End");
}

void KPooledBuffer::Free() {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (Buffer) {
    MyFreePool(Buffer);
    Buffer = nullptr;
    Length = 0;
    Capacity = 0;
    PoolType = KPOOL_PAGED;
  }
  YmfsLog(4, 'D', nullptr, u"Function End");
}
