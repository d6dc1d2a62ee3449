// The mount's own neighbours are built: no stand-in is left here. The header brings the per-neighbour
// headers of the dispatch, the drive, the metadata writer and the format. Include in exactly one source
// of a test program.
#pragma once

#include "mount/mount_sequence.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_ins_dispatch.h"
#include "testing/stand_ins_format.h"
