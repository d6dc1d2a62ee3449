// The USB tree from the kernel's device tree (<sysfs>/bus/usb/devices): "usbN" are the root hubs
// (one per host controller, the controller's PCI device their parent), "N-p" and "N-p.q..." the
// devices on ports (the port path gives the depth), "bDeviceClass" 09 marks a hub, "maxchild" its
// number of ports, "version" the bcdUSB and "speed" (Mbit/s) of 10000 or more SuperSpeedPlus. The
// machine's emulated USB units follow, each where its configuration places it (port version, depth,
// controller vendor, speed), so that the check sees the units this machine drives.
#include "usbview/UsbView.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "Util.h"
#include "base/text.h"
#include "emu/drive.h"
#include "emu/models.h"
#include "win32/host_devices.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"usbview";
namespace fs = std::filesystem;
using jov::win32::ReadSysfsLine;

std::mutex g_walkMutex;

constexpr const char* kStatusNames[] = {"NoDeviceConnected", "DeviceConnected"};

uint32_t hexValue(const fs::path& file) {
  const auto text = ReadSysfsLine(file);
  if (!text) return 0;
  unsigned value = 0;
  return std::sscanf(text->c_str(), "%x", &value) == 1 ? value : 0;
}

int decimalValue(const fs::path& file) {
  const auto text = ReadSysfsLine(file);
  int value = 0;
  return text && std::sscanf(text->c_str(), "%d", &value) == 1 ? value : 0;
}

// " 3.20" gives 0x320: the major version, then the two digits of the minor one.
uint16_t bcdOf(const std::optional<std::string>& text) {
  unsigned major = 0, minor = 0;
  if (!text || std::sscanf(text->c_str(), " %u.%2x", &major, &minor) != 2 || major > 0xFF) return 0;
  return static_cast<uint16_t>((major << 8) | minor);
}

struct Walk {
  const UsbWalkCallbacks& callbacks;
  uint32_t controllerVendor = 0;
  uint32_t connected = 0;
  uint32_t hubs = 0;

  void line(const std::string& text, int depth) const {
    if (callbacks.treeLine) callbacks.treeLine(text, depth);
  }

  // The ports of the hub at `hub`; `prefix` names its children ("1-" for a root hub, "1-2." below).
  void ports(const fs::path& devices, const fs::path& hub, const std::string& prefix, int depth) {
    const int count = decimalValue(hub / "maxchild");
    for (int port = 1; port <= count && port <= 255; ++port) {
      const fs::path child = devices / (prefix + std::to_string(port));
      std::error_code ec;
      const bool present = fs::is_directory(child, ec);
      char head[32];
      std::snprintf(head, sizeof head, "[Port%d] ", port);
      std::string text = std::string(head) + kStatusNames[present ? 1 : 0];
      if (!present) {
        line(text, depth);
        continue;
      }
      ++connected;
      const std::string product = ReadSysfsLine(child / "product").value_or("");
      if (!product.empty()) text += " :  " + product;
      if (hexValue(child / "bDeviceClass") == 0x09) {
        ++hubs;
        line(text, depth + 1);
        ports(devices, child, child.filename().string() + ".", depth + 1);
        continue;
      }
      line(text, depth);
      if (product.empty() || !callbacks.device) continue;
      UsbDeviceReport report;
      report.product = jov::Utf8ToUtf16(product);
      report.bcdUSB = bcdOf(ReadSysfsLine(child / "version"));
      report.depth = depth;
      report.superSpeedPlus = decimalValue(child / "speed") >= 10000;
      report.controllerVendorId = controllerVendor;
      callbacks.device(report);
    }
  }

  // The machine's USB units that their configuration places on the USB tree.
  void emulatedUnits() {
    bool first = true;
    for (const jov::emu::UnitConfig& unit : jov::emu::ListUnits()) {
      const jov::emu::DriveModel* model = jov::emu::FindDriveModel(unit.driveType);
      if (unit.usbVersion.empty() || !model || model->bus != jov::emu::Bus::kUsb) continue;
      if (first) line("Emulated units", 0), first = false;
      std::string product = unit.product.empty() ? std::string(model->product) : unit.product;
      product.erase(product.find_last_not_of(' ') + 1);
      ++connected;
      line("[Port1] DeviceConnected :  " + product + " (" + unit.name + ")", unit.usbDepth);
      if (!callbacks.device) continue;
      UsbDeviceReport report;
      report.product = jov::Utf8ToUtf16(product);
      report.bcdUSB = bcdOf(unit.usbVersion);
      report.depth = unit.usbDepth;
      report.superSpeedPlus = unit.usbSpeed >= 10000;
      report.controllerVendorId = unit.usbControllerVendor;
      callbacks.device(report);
    }
  }
};

}  // namespace

void usbLogTreeLine(const std::string& text, int depth) {
  UTIL_LOG(kLogInfo, u"usbfunc2", u"%ls depth=%d", jov::Utf8ToUtf16(text), depth);
}

uint32_t walkUsbControllers(const UsbWalkCallbacks& callbacks) {
  std::lock_guard lock(g_walkMutex);
  Walk walk{callbacks};
  const fs::path devices = jov::win32::SysfsRoot() / "bus" / "usb" / "devices";
  for (int bus = 1; bus <= 255; ++bus) {
    const fs::path rootHub = devices / ("usb" + std::to_string(bus));
    std::error_code ec;
    if (!fs::is_directory(rootHub, ec)) continue;
    // The host controller is the PCI device the root hub hangs below.
    const fs::path controller = fs::canonical(rootHub, ec).parent_path();
    walk.controllerVendor = ec ? 0 : hexValue(controller / "vendor");
    char id[96];
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", walk.controllerVendor,
                  ec ? 0 : hexValue(controller / "device"),
                  ec ? 0 : (hexValue(controller / "subsystem_device") << 16 | hexValue(controller / "subsystem_vendor")),
                  ec ? 0 : hexValue(controller / "revision"));
    UTIL_LOG(kLogInfo, u"SystemCheck::printToLogInfo_Str", u"%hs", std::string(id));
    walk.line(ReadSysfsLine(rootHub / "product").value_or(rootHub.filename().string()), 0);
    walk.line("RootHub", 1);
    walk.ports(devices, rootHub, std::to_string(bus) + "-", 1);
  }
  walk.emulatedUnits();
  return walk.connected;
}

}  // namespace YqeUtilityLib
