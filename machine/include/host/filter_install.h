// The minifilter's installation on the machine: its service key names the instance the Filter Manager
// attaches to each volume and that instance's altitude, as the driver's setup information does on an
// installed system. The service finds the cartridge drives by this instance name.
#pragma once

#include "base/status.h"

namespace jov::host {

// Writes "...\Services\jovmf\Instances" (DefaultInstance "JOVMF Instance" and its Altitude) unless the
// key already names a default instance, which stays as the operator set it. Must run before the
// minifilter loads. A failure of the registry store is returned.
NTSTATUS InstallFilterInstance();

}  // namespace jov::host
