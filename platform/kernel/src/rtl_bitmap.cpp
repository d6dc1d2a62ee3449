// Bitmaps over a caller's array of ULONGs: bit n is bit (n % 32) of Buffer[n / 32].

#include <algorithm>
#include <bit>

#include "kernel/rtl.h"

namespace {

constexpr ULONG kNotFound = 0xFFFFFFFF;

bool Bit(PRTL_BITMAP map, ULONG i) { return (map->Buffer[i / 32] >> (i % 32)) & 1; }

void SetRange(PRTL_BITMAP map, ULONG start, ULONG count, bool value) {
  for (ULONG i = start; i < start + count; ++i) {
    ULONG mask = 1u << (i % 32);
    if (value) {
      map->Buffer[i / 32] |= mask;
    } else {
      map->Buffer[i / 32] &= ~mask;
    }
  }
}

bool RangeIs(PRTL_BITMAP map, ULONG start, ULONG count, bool value) {
  if (start > map->SizeOfBitMap || count > map->SizeOfBitMap - start) return false;
  for (ULONG i = start; i < start + count; ++i) {
    if (Bit(map, i) != value) return false;
  }
  return true;
}

// Length of the run of bits equal to value that starts at i.
ULONG RunLength(PRTL_BITMAP map, ULONG i, bool value) {
  ULONG n = 0;
  while (i + n < map->SizeOfBitMap && Bit(map, i + n) == value) ++n;
  return n;
}

// First index in [from, to) where count bits equal to value start, or kNotFound.
ULONG FindIn(PRTL_BITMAP map, ULONG from, ULONG to, ULONG count, bool value) {
  for (ULONG i = from; i < to && count <= map->SizeOfBitMap - i;) {
    ULONG run = RunLength(map, i, value);
    if (run >= count) return i;
    i += run + 1;
  }
  return kNotFound;
}

ULONG Find(PRTL_BITMAP map, ULONG count, ULONG hint, bool value) {
  if (count > map->SizeOfBitMap) return kNotFound;
  if (count == 0) return std::min(hint, map->SizeOfBitMap ? map->SizeOfBitMap - 1 : 0);
  if (hint >= map->SizeOfBitMap) hint = 0;
  ULONG found = FindIn(map, hint, map->SizeOfBitMap, count, value);
  if (found == kNotFound && hint > 0) found = FindIn(map, 0, hint, count, value);
  return found;
}

ULONG CountSet(PRTL_BITMAP map) {
  ULONG n = 0;
  ULONG full = map->SizeOfBitMap / 32;
  for (ULONG w = 0; w < full; ++w) n += std::popcount(map->Buffer[w]);
  for (ULONG i = full * 32; i < map->SizeOfBitMap; ++i) n += Bit(map, i);
  return n;
}

}  // namespace

void RtlInitializeBitMap(PRTL_BITMAP BitMapHeader, PULONG BitMapBuffer, ULONG SizeOfBitMap) {
  BitMapHeader->SizeOfBitMap = SizeOfBitMap;
  BitMapHeader->Buffer = BitMapBuffer;
}

void RtlClearAllBits(PRTL_BITMAP BitMapHeader) { SetRange(BitMapHeader, 0, BitMapHeader->SizeOfBitMap, false); }
void RtlSetAllBits(PRTL_BITMAP BitMapHeader) { SetRange(BitMapHeader, 0, BitMapHeader->SizeOfBitMap, true); }
void RtlClearBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber) { SetRange(BitMapHeader, BitNumber, 1, false); }
void RtlSetBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber) { SetRange(BitMapHeader, BitNumber, 1, true); }
BOOLEAN RtlTestBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber) { return Bit(BitMapHeader, BitNumber); }

void RtlClearBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToClear) {
  SetRange(BitMapHeader, StartingIndex, NumberToClear, false);
}

void RtlSetBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToSet) {
  SetRange(BitMapHeader, StartingIndex, NumberToSet, true);
}

BOOLEAN RtlAreBitsClear(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length) {
  return RangeIs(BitMapHeader, StartingIndex, Length, false);
}

BOOLEAN RtlAreBitsSet(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length) {
  return RangeIs(BitMapHeader, StartingIndex, Length, true);
}

ULONG RtlNumberOfSetBits(PRTL_BITMAP BitMapHeader) { return CountSet(BitMapHeader); }
ULONG RtlNumberOfClearBits(PRTL_BITMAP BitMapHeader) { return BitMapHeader->SizeOfBitMap - CountSet(BitMapHeader); }

ULONG RtlFindClearBits(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) {
  return Find(BitMapHeader, NumberToFind, HintIndex, false);
}

ULONG RtlFindSetBits(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) {
  return Find(BitMapHeader, NumberToFind, HintIndex, true);
}

ULONG RtlFindClearBitsAndSet(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) {
  ULONG index = RtlFindClearBits(BitMapHeader, NumberToFind, HintIndex);
  if (index != kNotFound) RtlSetBits(BitMapHeader, index, NumberToFind);
  return index;
}

ULONG RtlFindSetBitsAndClear(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex) {
  ULONG index = RtlFindSetBits(BitMapHeader, NumberToFind, HintIndex);
  if (index != kNotFound) RtlClearBits(BitMapHeader, index, NumberToFind);
  return index;
}

ULONG RtlFindNextForwardRunClear(PRTL_BITMAP BitMapHeader, ULONG FromIndex, PULONG StartingRunIndex) {
  ULONG i = FromIndex;
  while (i < BitMapHeader->SizeOfBitMap && Bit(BitMapHeader, i)) ++i;
  *StartingRunIndex = i;
  return i < BitMapHeader->SizeOfBitMap ? RunLength(BitMapHeader, i, false) : 0;
}

ULONG RtlFindFirstRunClear(PRTL_BITMAP BitMapHeader, PULONG StartingIndex) {
  return RtlFindNextForwardRunClear(BitMapHeader, 0, StartingIndex);
}

ULONG RtlFindLongestRunClear(PRTL_BITMAP BitMapHeader, PULONG StartingIndex) {
  ULONG best = 0;
  *StartingIndex = 0;
  for (ULONG i = 0; i < BitMapHeader->SizeOfBitMap;) {
    ULONG start;
    ULONG run = RtlFindNextForwardRunClear(BitMapHeader, i, &start);
    if (run == 0) break;
    if (run > best) {
      best = run;
      *StartingIndex = start;
    }
    i = start + run;
  }
  return best;
}
