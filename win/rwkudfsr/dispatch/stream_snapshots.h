// Named streams on generation-3 write-once media (0xF2): a file's streams are kept as snapshot
// records on the main file (STREAM_ENTRY, StreamEntryList) rather than as control blocks, and its
// stream directory as two saved values (StreamDirIcbLbn, StreamDirState). The create path sets the
// stream directory up in memory again, rebuilds a stream's control block from its snapshot, and
// snapshots a stream it created.
#pragma once

#include "structures/ymfs_struc.h"

// Whether the volume keeps its files' streams as snapshots (medium 0xF2).
BOOLEAN YmfsStreamsKeptAsSnapshots(PVCB Vcb);

// Whether a stream of this name may be created on the volume: on one that keeps snapshots only the
// parity stream "*ECC_Parity_V100_N=516_K=512" (exactly), which is all its mount accepts; any name
// elsewhere.
BOOLEAN YmfsStreamNameAllowed(PVCB Vcb, PCUNICODE_STRING StreamName);

// Sets up in memory the stream directory of a main file whose directory exists on the disc but has no
// control block: the directory takes the file entry place and state saved in the main file. Nothing is
// counted or marked changed (the directory is already on the disc and counted), so it runs on a volume
// that may not be written too. On failure the main file is left as it was.
NTSTATUS YmfsSetUpKeptStreamDirectory(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MainFcb);

// The control block of a stream of MainFcb rebuilt from the main file's first snapshot, whose name
// must be StreamName (compared without regard to case): STATUS_NOT_FOUND for another name. The main
// file's stream directory must be set up. *Stream receives the new control block.
NTSTATUS YmfsRebuildStreamFromSnapshot(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB MainFcb, PCUNICODE_STRING StreamName,
                                       PFCB* Stream);

// Appends a snapshot of Stream, just created, to its main file's records, and saves the stream
// directory's file entry place and state in the main file. FALSE when the record cannot be made.
BOOLEAN YmfsSnapshotNewStream(PVCB Vcb, PFCB MainFcb, PFCB Stream);
