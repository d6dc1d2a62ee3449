// I/O run lists: a byte range of a file turned into one transfer per run of its data on the
// cartridge's discs, with the slot of each run's disc beside it so that the I/O layer can change
// discs between runs.
//
// A read run whose data was never recorded carries the zero marker: 2^41 is added to its byte address,
// and the I/O layer fills its part of the buffer with zeros instead of reading the disc. A write that
// touches a run without a place on this cartridge is refused.
#pragma once

#include "structures/extent_map.h"

struct IO_RUN {
  LONGLONG Lbo;      // byte address on the run's disc (plus YMFS_ZERO_RUN_MARKER for unrecorded reads)
  LONGLONG Vbo;      // byte offset in the file
  ULONG Offset;      // offset of the run's data in the request's buffer
  ULONG ByteCount;   // bytes of the run inside the range
  PIRP RunIrp;       // none here; the I/O layer's request for the run
};
using PIO_RUN = IO_RUN*;

constexpr LONGLONG YMFS_ZERO_RUN_MARKER = 0x20000000000LL;  // 2^41
constexpr ULONG YMFS_STACK_IO_RUNS = 5;

// Fills at most YMFS_STACK_IO_RUNS runs and slots for [StartingVbo, StartingVbo + ByteCount) of the
// file's ExtMcb (IrpContext->MajorFunction tells a read from a write), and counts the runs the whole
// range needs. FALSE for a start past the map, a write over a run that is not on this cartridge, a hole
// inside the range, or a failed type lookup on a read.
BOOLEAN YmfsLookupIoRuns(PIRP_CONTEXT IrpContext, PFCB Fcb, LONGLONG StartingVbo, LONGLONG ByteCount, PIO_RUN IoRuns,
                         PULONG RunCount, ULONG64* ThisByteCount, PULONG LastMcbIndex, PULONG RunsNeeded,
                         PULONG Slots);
// Fills the rest, from run index FirstMcbIndex on, at most Capacity runs. FALSE as above; more runs
// than Capacity raise STATUS_FILE_CORRUPT_ERROR (a write also marks the volume raw).
BOOLEAN YmfsLookupExtraIoRuns(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG FirstMcbIndex, LONGLONG RemainingBytes,
                              ULONG BufferOffset, PIO_RUN IoRuns, ULONG64* ThisByteCount, ULONG Capacity,
                              PULONG Slots);
