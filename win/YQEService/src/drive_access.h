// What the service asks of the machine's drives: the present drive letters, the filter instances of
// a volume, the recognition open, the volume's port name and the power notice. The default
// implementation makes the platform calls (GetLogicalDrives, FilterVolumeInstanceFindFirst/Next,
// CreateFileW, DeviceIoControl); a test can stand in for the drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rwkfsctl.h"
#include "win32/file.h"
#include "win32/windows.h"

namespace YQEServiceGlobal {

class DriveAccess {
 public:
  virtual ~DriveAccess() = default;
  virtual DWORD LogicalDrives();
  // The instance names of the volume "X:\" in the filter manager's order; the HRESULT of the search
  // that ended the list (HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) after the last). `first` tells
  // whether the failure was the first call's.
  virtual HRESULT VolumeInstanceNames(WCHAR letter, std::vector<std::u16string>* names, bool* first);
  // Opens and closes the recognition file of the volume, so that the minifilter knows this process.
  virtual void RecognitionOpen(WCHAR letter);
  // The volume's port name (FindDrulPortFromDriveLetter).
  virtual HRESULT PortName(WCHAR letter, std::u16string* name);
  // Sends the power notice to the volume: false when the volume does not open or the request fails.
  virtual bool PowerNotice(WCHAR letter, const RWKFS_SYSTEM_POWER_INFORMATION& notice, uint32_t* vote);
};

}  // namespace YQEServiceGlobal
