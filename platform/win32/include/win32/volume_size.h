// The free space of a volume asked through an open handle of it (a file or the volume itself): one
// request, where GetDiskFreeSpaceExW opens and closes the volume's root as well. The Windows form is
// NtQueryVolumeInformationFile with FileFsFullSizeInformation; the values are GetDiskFreeSpaceExW's.
#pragma once

#include "win32/file.h"

BOOL GetDiskFreeSpaceExByHandle(HANDLE file, PULARGE_INTEGER freeBytesAvailableToCaller,
                                PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
