// The Extended File Entry of a file, directory, stream directory or named stream, built from its control
// block and placed in the metadata write plan.
#pragma once

#include "structures/ymfs_procs.h"
#include "support/global_buffer_use_file.h"

// Kinds of entry: the node itself, the stream directory of a file kept as stream records, a named
// stream of a file kept as a stream record (the node is then the owning file).
constexpr USHORT YMFS_FE_KIND_NODE = 0;
constexpr USHORT YMFS_FE_KIND_STREAM_DIRECTORY = 0x503;
constexpr USHORT YMFS_FE_KIND_STREAM = 0x502;

// Builds the entry of the kind and writes it into MetadataExtImage at the image sector that
// McbWritingDataLocation gives its plan key (mirrored to the management cache; listed in the volume's
// image extents outside a full flush). McbIndex, AdCount and NeedAed are what the descriptor builder
// left: when runs remain or NeedAed is set, the caller writes the AEDs next. FALSE when the node has no
// volume, its entry has no place in the plan, a link target component is too long or the stream
// directory's FIDs cannot be sized; data that cannot be described raises STATUS_FILE_CORRUPT_ERROR.
BOOLEAN YmfsMakeFeFromFcbSub(PIRP_CONTEXT IrpContext, BOOLEAN isFlushAll, PFCB FcbOrDcb,
                             PLARGE_MCB McbWritingDataLocation, KGlobalBufferUseFile* MetadataExtImage,
                             PULONG McbIndex, PULONG AdCount, PBOOLEAN NeedAed, USHORT Kind,
                             PSTREAM_ENTRY StreamInfo);

// The path components of a link target into Buffer (Room bytes); the bytes written, or -1 when a
// component is too long. A target that does not fit the room raises STATUS_FILE_CORRUPT_ERROR.
LONG YmfsMakePathComponents(PIRP_CONTEXT IrpContext, PVCB Vcb, PCUNICODE_STRING Target, PUCHAR Buffer, ULONG Room);
