// Named streams on generation-3 write-once media (0xF2): a file's streams are kept as snapshot
// records on the main file (STREAM_ENTRY, StreamEntryList) rather than as control blocks, and its
// stream directory as two saved values (StreamDirIcbLbn, StreamDirState). The create path sets the
// stream directory up in memory again, rebuilds a stream's control block from its snapshot, and
// snapshots a stream it created; the close of a stream saves its state back into the snapshot and lets
// its control block go.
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

// The close of a stream or stream directory control block on a volume that keeps snapshots, after its
// open count came down. A stream's state (name, state, entry place, size, extent maps) is saved into
// its main file's first snapshot, with the stream directory's place and state; a stream still open keeps
// its directory (a delete may have taken it out of the directory's children), a stream no longer open
// leaves its directory and is freed, and a directory left without streams is freed and forgotten by the
// main file, which the next open sets up again. A stream whose main file holds no snapshot is metadata
// corruption: the volume is marked raw, the drive alarm raised, and STATUS_FILE_CORRUPT_ERROR raised.
// The caller holds the Vcb exclusively.
void YmfsCloseKeptStream(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb);
