// KSpaceBitmap (see space_bitmap.h).
#include "metadata_writer/space_bitmap.h"

#include "support/error_log.h"
#include "support/ymfs_data.h"

namespace {

constexpr ULONG kTag = jov::PoolTag("MqSB");
constexpr ULONG kPooledWordLimit = 0x40000;  // below 1 MiB of bit array: paged pool

// Holds the bitmap's mutex for the scope, released on every way out.
class Held {
 public:
  explicit Held(PKMUTEX mutex) : mutex_(mutex) { KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr); }
  ~Held() { KeReleaseMutex(mutex_, FALSE); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  PKMUTEX mutex_;
};

}  // namespace

KSpaceBitmap::KSpaceBitmap() { KeInitializeMutex(&Mutex, 0); }

void KSpaceBitmap::Release() {
  Held held(&Mutex);
  if (!Bitmap.Buffer) return;
  PooledBuffer.Free();
  GlobalBuffer.Free();
  Bitmap = RTL_BITMAP{};
}

PULONG KSpaceBitmap::AllocateStorage(ULONG Bits, ULONG GlobalKind) {
  const ULONG bytes = Bits / 8;
  if (Bits / 32 < kPooledWordLimit) {
    PooledBuffer.Allocate(KPOOL_PAGED, bytes, kTag);
    return static_cast<PULONG>(PooledBuffer.Buffer);
  }
  GlobalBuffer.Allocate(GlobalKind, bytes, kTag);
  return static_cast<PULONG>(GlobalBuffer.Buffer);
}

BOOLEAN KSpaceBitmap::InitalizeAllUnalllocatedForUSB(ULONG Start, ULONG Bits) {
  Held held(&Mutex);
  if (Bitmap.Buffer) {
    YmfsLog(2, 'D', nullptr, u"SpaceBitmap Initilaize:[line=%d]", __LINE__);
    return FALSE;
  }
  if (Bits == 0 || Bits % 32 != 0) {
    YmfsLog(1, 'I', nullptr, u"SpaceBitmap Initilaize(%08x):[line=%d]", Bits, __LINE__);
    return FALSE;
  }
  PULONG words = AllocateStorage(Bits, KGLOBAL_MIDDLE);
  RtlZeroMemory(words, Bits / 8);
  RtlInitializeBitMap(&Bitmap, words, Bits);
  StartLsn = Start;
  NumberOfBits = Bits;
  return TRUE;
}

BOOLEAN KSpaceBitmap::Initialize(ULONG Start, const RTL_BITMAP* Source) {
  Held held(&Mutex);
  if (Bitmap.Buffer) {
    YmfsLog(2, 'D', nullptr, u"SpaceBitmap Initilaize:[line=%d]", __LINE__);
    return FALSE;
  }
  if (!Source || !Source->Buffer) {
    YmfsLog(1, 'I', nullptr, u"SpaceBitmap Initilaize:[line=%d]", __LINE__);
    return FALSE;
  }
  const ULONG bits = Source->SizeOfBitMap;
  if (bits == 0 || bits % 32 != 0 || bits > kMaxBits) {
    YmfsLog(1, 'I', nullptr, u"SpaceBitmap Initilaize(%08x):[line=%d]", bits, __LINE__);
    return FALSE;
  }
  PULONG words = AllocateStorage(bits, KGLOBAL_SMALL);
  for (ULONG i = 0; i < bits / 32; ++i) words[i] = ~Source->Buffer[i];
  RtlInitializeBitMap(&Bitmap, words, bits);
  StartLsn = Start;
  NumberOfBits = bits;
  return TRUE;
}

bool KSpaceBitmap::Inside(SpaceRange Range) const {
  if (!Bitmap.Buffer || Range.Lsn < StartLsn) return false;
  return ULONG64{Range.Lsn} + Range.LenSects <= ULONG64{StartLsn} + NumberOfBits;
}

BOOLEAN KSpaceBitmap::IsAllocated(SpaceRange Range) {
  Held held(&Mutex);
  if (!Inside(Range) || Range.LenSects == 0) return FALSE;
  return RtlAreBitsSet(&Bitmap, Range.Lsn - StartLsn, Range.LenSects);
}

BOOLEAN KSpaceBitmap::PoolSpace(SpaceRange Range, BOOLEAN Force) {
  Held held(&Mutex);
  if (!Inside(Range)) {
    YmfsLog(2, 'D', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  const ULONG first = Range.Lsn - StartLsn;
  if (!Force && (Range.LenSects == 0 || !RtlAreBitsSet(&Bitmap, first, Range.LenSects))) {
    YmfsLog(1, 'I', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  if (Range.LenSects) RtlClearBits(&Bitmap, first, Range.LenSects);
  return TRUE;
}

BOOLEAN KSpaceBitmap::PopSpace(SpaceRange Range, BOOLEAN Force) {
  Held held(&Mutex);
  if (!Inside(Range)) {
    YmfsLog(2, 'D', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  const ULONG first = Range.Lsn - StartLsn;
  if (!Force && (Range.LenSects == 0 || !RtlAreBitsClear(&Bitmap, first, Range.LenSects))) {
    YmfsLog(3, 'D', nullptr, u"Function returns. Value is %08X", 0);
    return FALSE;
  }
  if (Range.LenSects) RtlSetBits(&Bitmap, first, Range.LenSects);
  return TRUE;
}

ULONG KSpaceBitmap::GetFreeCount(BOOLEAN Fast) {
  Held held(&Mutex);
  if (!Bitmap.Buffer) return 0;
  if (!Fast) return RtlNumberOfClearBits(&Bitmap);
  ULONG free = 0;
  for (ULONG i = 0; i < NumberOfBits / 32; ++i) {
    if (Bitmap.Buffer[i] == 0) free += 32;
  }
  return free;
}

ULONG KSpaceBitmap::Sync(ULONG MaxBytes, PUCHAR Out) {
  Held held(&Mutex);
  YmfsLog(3, 'D', nullptr, u"Function Start");
  const ULONG n = Bitmap.Buffer ? std::min(MaxBytes, ByteSize()) : 0;
  const auto bytes = reinterpret_cast<const UCHAR*>(Bitmap.Buffer);
  for (ULONG i = 0; i < n; ++i) Out[i] = static_cast<UCHAR>(~bytes[i]);
  YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", n);
  return n;
}

ULONG KSpaceBitmap::ExportBytes(ULONG Offset, ULONG MaxBytes, PUCHAR Out) {
  Held held(&Mutex);
  if (!Bitmap.Buffer || Offset >= ByteSize()) return 0;
  const ULONG n = std::min(MaxBytes, ByteSize() - Offset);
  const auto bytes = reinterpret_cast<const UCHAR*>(Bitmap.Buffer) + Offset;
  for (ULONG i = 0; i < n; ++i) Out[i] = static_cast<UCHAR>(~bytes[i]);
  return n;
}
