// Extent maps: the runs of a file, directory or metadata stream, kept in a large MCB that maps virtual
// sector numbers (VSN, 2048-byte sectors of the file) to logical sector numbers (LSN) on a disc of
// the cartridge.
//
// Each run's 32-bit logical block word packs the run's place, its disc and its allocation-descriptor
// type. A map is used in one of two modes, named by the caller at every call:
//   block mode  (MetaFile 0): the MCB counts recording unit blocks (RUB, 32 sectors); the word holds
//               the RUB number in bits 0-25, the slot (0-15) in bits 26-29 and the AD type in 30-31;
//               VSNs and LSNs of added runs are multiples of 32 and counts are taken up to whole RUBs;
//   sector mode (MetaFile non-zero): the MCB counts sectors; the word holds the LSN in bits 0-29 and
//               the AD type; the slot reads 0.
// Every routine takes and returns sectors in both modes. A hole reads as LSN 0xFFFFFFFF.
#pragma once

#include "structures/ymfs_struc.h"

// Allocation-descriptor types, in place in the top two bits of the word.
constexpr ULONG YMD_AD_INTERPRET_ALLOC_REC = 0x00000000;     // recorded: reads come from the disc
constexpr ULONG YMD_AD_INTERPRET_ALLOC_NOREC = 0x40000000;   // placed, not yet written: reads give zeros
constexpr ULONG YMD_AD_INTERPRET_NOALLOC_NOREC = 0x80000000; // sparse: a write first gives it a place
constexpr ULONG YMD_AD_INTERPRET_NO_ZONE = 0xC0000000;       // not on this cartridge: zeros, no writes
constexpr ULONG YMD_AD_TYPE_MASK = 0xC0000000;

constexpr ULONG YMFS_SECTOR_SIZE = 2048;
constexpr ULONG YMFS_SECTORS_PER_RUB = 32;
constexpr ULONG YMFS_NO_SLOT = 0xFFFFFFFF;  // a zone the cartridge does not hold; packed as slot 15
constexpr ULONG YMFS_HOLE_LSN = 0xFFFFFFFF;

void YmfsMcbInitialize(PLARGE_MCB Mcb, POOL_TYPE PoolType);
void YmfsMcbUninitialize(PLARGE_MCB Mcb);
ULONG YmfsMcbNumberOfRuns(PLARGE_MCB Mcb);

// FALSE when the range overlaps runs placed elsewhere, or when the slot, the AD type or the range does
// not fit the word or the 32-bit VSNs. A block-mode VSN or LSN off a RUB boundary raises
// STATUS_FILE_INVALID.
BOOLEAN YmfsMcbAddEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, ULONG Lsn, ULONG SectorCount, ULONG AdType, ULONG Slot,
                                  UCHAR MetaFile);
// Block mode: an empty map, or a range that ends short of the map's end and is off RUB boundaries,
// raises STATUS_FILE_INVALID; a range reaching the end removes every RUB it touches.
void YmfsMcbRemoveEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, ULONG SectorCount, UCHAR MetaFile);
void YmfsMcbTruncate(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile);

// Outputs may be null. FALSE past the end of the map; TRUE with LSN 0xFFFFFFFF in a hole.
BOOLEAN YmfsMcbLookupEntryWithSector(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile, PULONG Lsn, PULONG SectorCount,
                                     PULONG Index, PULONG AdType, PULONG Slot);
BOOLEAN YmfsMcbLookupEntryWithByte(PLARGE_MCB Mcb, LONGLONG ByteOffset, UCHAR MetaFile, LONGLONG* ByteAddress,
                                   LONGLONG* ByteCount, PULONG Index, PULONG AdType, PULONG Slot);
// The run at a run index (holes count); FALSE past the last run.
BOOLEAN YmfsMcbGetNextEntryWithSector(PLARGE_MCB Mcb, ULONG Index, UCHAR MetaFile, PULONG Vsn, PULONG Lsn,
                                      PULONG SectorCount, PULONG AdType, PULONG Slot);
BOOLEAN YmfsMcbGetNextEntryWithByte(PLARGE_MCB Mcb, ULONG Index, UCHAR MetaFile, LONGLONG* ByteOffset,
                                    LONGLONG* ByteAddress, LONGLONG* ByteCount, PULONG AdType, PULONG Slot);
// Block mode reports the last sector of the last RUB.
BOOLEAN YmfsMcbLookupLastEntryWithSector(PLARGE_MCB Mcb, UCHAR MetaFile, PULONG LastVsn, PULONG LastLsn,
                                         PULONG Index, PULONG Slot);
// Last mapped VSN + 1, or 0.
ULONG YmfsMcbGetMappedLength(PLARGE_MCB Mcb, UCHAR MetaFile);

// The recorded sectors of a file whose data covers MaxSectors: every recorded run, the last one counted
// only up to MaxSectors.
NTSTATUS YmfsMcbNumberOfRecordedSectors(PLARGE_MCB Mcb, UCHAR MetaFile, ULONG64 MaxSectors, ULONG64* Recorded);
NTSTATUS YmfsMcbDuplicate(PLARGE_MCB Source, UCHAR MetaFile, PLARGE_MCB Destination);
NTSTATUS YmfsMcbDuplicateSpecifiedRange(PLARGE_MCB Source, UCHAR MetaFile, PLARGE_MCB Destination, ULONG Vsn,
                                        ULONG SectorCount);
// Appends the runs of Source behind Destination, back to back, skipping holes.
BOOLEAN YmfsMcbMerge(PLARGE_MCB Destination, PLARGE_MCB Source, UCHAR MetaFile);
// The same on the raw words, in whatever unit both maps use; TruncateSource empties the source after.
BOOLEAN YmfsMcbQueueEntry(PIRP_CONTEXT IrpContext, PLARGE_MCB Destination, PLARGE_MCB Source, UCHAR TruncateSource);
// Moves everything from Vsn on into Second (initialised, empty), starting there at VSN 0.
BOOLEAN YmfsMcbSplit(PLARGE_MCB Mcb, ULONG Vsn, UCHAR MetaFile, PLARGE_MCB Second);
// Gives the first (up to 32) sectors of the map a new place, recorded, slot 0.
NTSTATUS YmfsMcbSwapHeadBlock(PLARGE_MCB Mcb, ULONG NewLsn, UCHAR MetaFile);
