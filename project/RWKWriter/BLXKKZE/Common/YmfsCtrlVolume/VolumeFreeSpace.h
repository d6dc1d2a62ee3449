// The capacity and free bytes of a volume as YmfsCtrlVolume::getDiskFreeSpace keeps them, read again
// (with `refresh`) through `volume`, an open handle of the volume, and through the root's path only
// when there is no such handle or it cannot answer (one request instead of an open, a query and a close).
#pragma once

#include <cstdint>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "win32/file.h"

KZE_RESULT getDiskFreeSpaceOfVolume(const std::u16string& root, HANDLE volume, uint64_t* capacity,
                                    uint64_t* freeSpace, bool refresh);
