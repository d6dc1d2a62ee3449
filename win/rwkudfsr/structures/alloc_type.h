// Allocation-descriptor type change before a write: the unrecorded runs of a file that a write covers
// get a place on the disc when they have none, and the covered parts become recorded, so that later
// reads of them come from the disc. A failure puts the runs of the range back as they were.
#pragma once

#include "drive/drive_command.h"
#include "structures/extent_map.h"

// Kinds of write.
constexpr UCHAR YMFS_WRITE_CACHED = 1;      // through the cache: partial first and last sectors are zero-filled
constexpr UCHAR YMFS_WRITE_NON_CACHED = 2;  // non-cached and paging writes: whole sectors

// Sectors kept free at the end of a track for the file system: 0xCC00 on medium types 0xF1 and 0xF2,
// else 51,200.
inline ULONG YmfsMinUdf(PVCB Vcb) {
  const UCHAR type = Vcb->MountInfo.MediumType;
  return type == 0xF1 || type == 0xF2 ? 0xCC00 : 51200;
}

// The sectors of the disc's data track that bound the places a writer gives: the size the track
// information last reported on a write-once disc. A rewritable disc has no track information: its
// track is the partition, from sector 4096 up to the partition's end (rounded up to 8 sectors), as the
// volume size counts it.
inline ULONG YmfsWriterTrackSize(PVCB Vcb) {
  if (!Vcb->IsREMedium) return Vcb->TrackSize;
  return (Vcb->PhysicalPartition.LenSects + 4096 + 7) & ~7u;
}

// Checks the arguments, aligns the range to sectors and changes it.
NTSTATUS YmfsCheckADtypeAndChange(PFILE_OBJECT FileObject, PLARGE_INTEGER FileOffset, ULONG Length, UCHAR TypeOfWrite);
// The change of [AlignedOffset, AlignedOffset + AlignedLength). STATUS_SUCCESS without change for
// anything but a user file. The range must start on a RUB boundary (else STATUS_FILE_INVALID is raised
// before anything changes), and each part that becomes recorded must end on one or reach the end of
// the map (else STATUS_FILE_INVALID, rolled back).
NTSTATUS YmfsCheckADtypeAndChangeForWrite(PFILE_OBJECT FileObject, LONGLONG FileOffset, ULONG Length,
                                          LONGLONG AlignedOffset, LONGLONG AlignedLength, UCHAR TypeOfWrite);

// Whether a write of [FileOffset, FileOffset + Length) of the file keeps the rule above: its first
// sector starts a RUB, and every unrecorded part it would record ends on a RUB boundary or reaches the
// end of the map. Changes nothing; a write that breaks the rule is the caller's error, refused before
// the file or the volume is touched.
BOOLEAN YmfsWriteKeepsRubRule(PFCB Fcb, LONGLONG FileOffset, ULONG Length);

// Whether every sector of [FileOffset, FileOffset + Length) of the file is recorded already, so that a
// change of the range after a write of it would change nothing.
BOOLEAN YmfsRangeRecorded(PFCB Fcb, LONGLONG FileOffset, ULONG Length);
// Whether every sector of the range has a place on the disc, recorded or not (a write of it goes there,
// and a change after it records it without placing anything).
BOOLEAN YmfsRangePlaced(PFCB Fcb, LONGLONG FileOffset, ULONG Length);
