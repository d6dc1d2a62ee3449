// KSpaceBitmap: which blocks of one contiguous run of block numbers are in use.
//
// The class knows nothing of what a block is; its owner decides (a sector of the metadata partition, a
// sector of a rewritable medium's physical partition, a 32-sector block of the defect map). In memory a
// set bit means in use; on the disc (the ECMA-167 Space Bitmap) a set bit means free, so every transfer
// between the two forms inverts the bits. The bit array comes from paged pool below 1 MiB and from the
// global buffers from 1 MiB on. Each operation holds the bitmap's own mutex for its whole length, so
// single operations are atomic; a check followed by a change is not. There is no search: callers name
// the exact range they take or give back.
#pragma once

#include "kernel/kernel.h"
#include "support/kbuffer.h"

// A run of blocks: the first block and the number of blocks.
struct SpaceRange {
  ULONG Lsn;
  ULONG LenSects;
};

class KSpaceBitmap {
 public:
  // The largest bitmap an initialiser accepts: 2^28 blocks (a 32 MiB bit array), beyond any medium the
  // driver handles, so that a damaged on-disc size cannot make it allocate without bound.
  static constexpr ULONG kMaxBits = 0x10000000;

  KSpaceBitmap();
  KSpaceBitmap(const KSpaceBitmap&) = delete;
  KSpaceBitmap& operator=(const KSpaceBitmap&) = delete;

  // Frees the storage; StartLsn and NumberOfBits stay as they were.
  void Release();
  // Storage with every block free. FALSE when storage is present or Bits is 0 or not a multiple of 32.
  BOOLEAN InitalizeAllUnalllocatedForUSB(ULONG Start, ULONG Bits);
  // Storage holding the inverted copy of an on-disc bitmap. FALSE when storage is present, the source
  // has no array, or its size is 0, not a multiple of 32 or above kMaxBits.
  BOOLEAN Initialize(ULONG Start, const RTL_BITMAP* Source);
  // TRUE when the range lies inside and every block of it is in use.
  BOOLEAN IsAllocated(SpaceRange Range);
  // Frees the range; without Force only when every block of it is in use.
  BOOLEAN PoolSpace(SpaceRange Range, BOOLEAN Force);
  // Takes the range; without Force only when every block of it is free.
  BOOLEAN PopSpace(SpaceRange Range, BOOLEAN Force);
  // Free blocks: exact, or (Fast) 32 for every entirely free 32-bit word. 0 without storage.
  ULONG GetFreeCount(BOOLEAN Fast);
  // The bitmap in on-disc sense from byte 0, at most MaxBytes; the bytes written.
  ULONG Sync(ULONG MaxBytes, PUCHAR Out);
  // Part of the bitmap in on-disc sense from byte Offset, at most MaxBytes; the bytes written.
  ULONG ExportBytes(ULONG Offset, ULONG MaxBytes, PUCHAR Out);

  ULONG StartLsn = 0;
  ULONG NumberOfBits = 0;
  KMUTEX Mutex;
  RTL_BITMAP Bitmap{};
  KPooledBuffer PooledBuffer;
  KGlobalBuffer GlobalBuffer;

 private:
  PULONG AllocateStorage(ULONG Bits, ULONG GlobalKind);
  bool Inside(SpaceRange Range) const;
  ULONG ByteSize() const { return Bitmap.SizeOfBitMap / 8; }
};
