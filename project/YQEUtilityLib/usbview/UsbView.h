// The walk over the PC's USB tree: every host controller (a root hub of the kernel's USB device
// tree, its PCI ids from the controller device above it), every hub port, every external hub below.
// Each hub and port gives one tree line; each connected device with a product string is reported
// with its USB version (bcdUSB), its depth and whether it runs at SuperSpeedPlus.
//
// One walk at a time: the walk holds a process-wide lock while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace YqeUtilityLib {

struct UsbDeviceReport {
  std::u16string product;
  uint16_t bcdUSB = 0;
  int depth = 0;  // 1 on a root hub's port, one more per external hub
  bool superSpeedPlus = false;
  uint32_t controllerVendorId = 0;  // PCI vendor of the host controller it hangs on
};

struct UsbWalkCallbacks {
  // Depth 0 for a host controller, 1 for the root hub and its ports.
  std::function<void(const std::string& text, int depth)> treeLine;
  std::function<void(const UsbDeviceReport& device)> device;
};

// The tree line callback that writes each line to the log ("%ls depth=%d").
void usbLogTreeLine(const std::string& text, int depth);

// Walks every controller; the number of ports with a device connected.
uint32_t walkUsbControllers(const UsbWalkCallbacks& callbacks);

}  // namespace YqeUtilityLib
