// The device interfaces of a unit's storage device, as the unit's drive shows them on its bus: every
// unit a disk interface, a USB unit also a USB device interface. The instance path comes from the
// unit's model and configuration: "USB\Vid_3A5C&Pid_0112\<serial>" on USB,
// "SCSI\Optical&Ven_<vendor>&Prod_<product>\<unit number>" on Fibre Channel.
#pragma once

#include <string>

#include "kernel/io.h"

namespace jov::host {

// Names the device's instance and turns its interfaces on; a unit without a known model gets none.
// The interfaces go off when the device is deleted.
void PublishDeviceInterfaces(PDEVICE_OBJECT device, const std::string& unitName, ULONG number);

}  // namespace jov::host
