// The shutdown's removal of the volumes the file-system driver has mounted (until the driver takes a
// dismount request itself), and of the buffers it keeps while loaded.
#pragma once

#include "kernel/io.h"

namespace jov::host {

// Removes the volume mounted on a storage device, if the driver mounted one. No handle may be open on it.
void RemoveMountedVolume(PDEVICE_OBJECT device);
// Frees the driver's global buffers; after its unload.
void FreeDriverBuffers();

}  // namespace jov::host
