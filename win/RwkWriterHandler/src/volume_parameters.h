// The volume parameter record of a session: defaults, the administrator's settings (read only) and
// the write-protect reasons the file-system driver reports for the mounted volume.
#pragma once

#include "RWKWriter/DRULWriterTypes.h"

namespace jov::writerhandler {

// Defaults, then the values of the Settings and jovsvc keys, opened for reading only.
void GetVolumeParamFromRegistry(_Volume_Param& param);
// ORs the driver's WriteProtectReasonFlags of the drive into the recording flags word; false (the
// record unchanged) when the volume cannot be asked.
bool GetVolumeParamFromYmudfs(char16_t driveLetter, _Volume_Param& param);

}  // namespace jov::writerhandler
