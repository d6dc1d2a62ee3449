// The HBA API over <sysfs>/class/fc_host and <sysfs>/class/scsi_host. An adapter handle is its index
// in the sorted fc_host list plus one, taken when the adapter is opened.
#include "win32/hbaapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "win32/host_devices.h"

namespace {

namespace fs = std::filesystem;
using jov::win32::ReadSysfsLine;
using jov::win32::SysfsRoot;

std::mutex g_mutex;
std::vector<std::string> g_opened;  // handle - 1 to fc_host name

std::vector<std::string> FcHosts() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SysfsRoot() / "class" / "fc_host", ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Copy(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

HBA_WWN Wwn(const std::optional<std::string>& text) {
  HBA_WWN wwn{};
  const unsigned long long value = text ? std::strtoull(text->c_str(), nullptr, 16) : 0;
  for (int i = 0; i < 8; ++i) wwn.wwn[i] = static_cast<HBA_UINT8>(value >> (56 - 8 * i));
  return wwn;
}

// The first of the SCSI host's attribute files that exists.
std::string ScsiHostText(const std::string& host, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto text = ReadSysfsLine(SysfsRoot() / "class" / "scsi_host" / host / name)) return *text;
  }
  return {};
}

HBA_PORTSPEED Speed(const std::string& text) {
  unsigned gbit = 0;
  if (text.rfind("Not Negotiated", 0) == 0) return HBA_PORTSPEED_NOT_NEGOTIATED;
  if (std::sscanf(text.c_str(), "%u Gbit", &gbit) != 1) return HBA_PORTSPEED_UNKNOWN;
  switch (gbit) {
    case 1: return HBA_PORTSPEED_1GBIT;
    case 2: return HBA_PORTSPEED_2GBIT;
    case 4: return HBA_PORTSPEED_4GBIT;
    case 8: return HBA_PORTSPEED_8GBIT;
    case 10: return HBA_PORTSPEED_10GBIT;
    case 16: return HBA_PORTSPEED_16GBIT;
    case 32: return HBA_PORTSPEED_32GBIT;
    default: return HBA_PORTSPEED_UNKNOWN;
  }
}

// Every speed of a list such as "4 Gbit, 8 Gbit, 16 Gbit".
HBA_PORTSPEED Speeds(const std::string& text) {
  HBA_PORTSPEED speeds = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    speeds |= Speed(part);
    start = end + 1;
  }
  return speeds;
}

std::optional<std::string> Opened(HBA_HANDLE handle) {
  std::lock_guard lock(g_mutex);
  if (handle == 0 || handle > g_opened.size()) return std::nullopt;
  return g_opened[handle - 1];
}

}  // namespace

HBA_UINT32 HBA_GetVersion() { return 2; }
HBA_STATUS HBA_LoadLibrary() { return HBA_STATUS_OK; }
HBA_STATUS HBA_FreeLibrary() { return HBA_STATUS_OK; }
HBA_UINT32 HBA_GetNumberOfAdapters() { return static_cast<HBA_UINT32>(FcHosts().size()); }

HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterIndex, char* adapterName) {
  const auto hosts = FcHosts();
  if (!adapterName || adapterIndex >= hosts.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  Copy(adapterName, 256, hosts[adapterIndex]);
  return HBA_STATUS_OK;
}

HBA_HANDLE HBA_OpenAdapter(const char* adapterName) {
  const auto hosts = FcHosts();
  if (!adapterName || std::find(hosts.begin(), hosts.end(), adapterName) == hosts.end()) return 0;
  std::lock_guard lock(g_mutex);
  g_opened.push_back(adapterName);
  return static_cast<HBA_HANDLE>(g_opened.size());
}

void HBA_CloseAdapter(HBA_HANDLE) {}

HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_AdapterAttributes* attributes) {
  const auto host = Opened(handle);
  if (!host || !attributes) return HBA_STATUS_ERROR;
  std::memset(attributes, 0, sizeof *attributes);
  const fs::path fc = SysfsRoot() / "class" / "fc_host" / *host;
  std::error_code ec;
  // The PCI device the SCSI host hangs below, and its driver.
  fs::path pci = fs::canonical(SysfsRoot() / "class" / "scsi_host" / *host, ec);
  while (!ec && !pci.empty() && pci != pci.root_path() && !fs::exists(pci / "vendor", ec)) pci = pci.parent_path();
  const unsigned vendor = ec ? 0 : static_cast<unsigned>(std::strtoul(ReadSysfsLine(pci / "vendor").value_or("0").c_str(), nullptr, 16));
  const std::string maker = vendor == 0x10DF ? "Emulex Corporation" : vendor == 0x1077 ? "QLogic Corporation" : "";
  Copy(attributes->Manufacturer, sizeof attributes->Manufacturer, maker);
  Copy(attributes->SerialNumber, sizeof attributes->SerialNumber, ScsiHostText(*host, {"serial_num", "serialnum"}));
  Copy(attributes->Model, sizeof attributes->Model, ScsiHostText(*host, {"model_name", "modelname"}));
  Copy(attributes->ModelDescription, sizeof attributes->ModelDescription, ScsiHostText(*host, {"model_desc", "modeldesc"}));
  attributes->NodeWWN = Wwn(ReadSysfsLine(fc / "node_name"));
  Copy(attributes->NodeSymbolicName, sizeof attributes->NodeSymbolicName, ReadSysfsLine(fc / "symbolic_name").value_or(""));
  Copy(attributes->HardwareVersion, sizeof attributes->HardwareVersion, ScsiHostText(*host, {"hdw"}));
  // "Emulex LightPulse Fibre Channel SCSI driver 12.2.207.0": the version is the last word.
  std::string driver = ScsiHostText(*host, {"driver_version", "lpfc_drvr_version"});
  driver = driver.substr(driver.find_last_of(' ') == std::string::npos ? 0 : driver.find_last_of(' ') + 1);
  Copy(attributes->DriverVersion, sizeof attributes->DriverVersion, driver);
  Copy(attributes->OptionROMVersion, sizeof attributes->OptionROMVersion, ScsiHostText(*host, {"optrom_bios_version", "option_rom_version"}));
  Copy(attributes->FirmwareVersion, sizeof attributes->FirmwareVersion, ScsiHostText(*host, {"fw_version", "fwrev"}));
  attributes->VendorSpecificID = vendor;
  attributes->NumberOfPorts = 1;
  const fs::path driverLink = fs::read_symlink(pci / "driver", ec);
  Copy(attributes->DriverName, sizeof attributes->DriverName, ec ? "" : driverLink.filename().string());
  return HBA_STATUS_OK;
}

HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PortAttributes* attributes) {
  const auto host = Opened(handle);
  if (!host || !attributes) return HBA_STATUS_ERROR;
  if (portIndex != 0) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  std::memset(attributes, 0, sizeof *attributes);
  const fs::path fc = SysfsRoot() / "class" / "fc_host" / *host;
  attributes->NodeWWN = Wwn(ReadSysfsLine(fc / "node_name"));
  attributes->PortWWN = Wwn(ReadSysfsLine(fc / "port_name"));
  attributes->PortFcId = static_cast<HBA_UINT32>(std::strtoul(ReadSysfsLine(fc / "port_id").value_or("0").c_str(), nullptr, 16));
  const std::string state = ReadSysfsLine(fc / "port_state").value_or("");
  attributes->PortState = state == "Online"     ? HBA_PORTSTATE_ONLINE
                          : state == "Linkdown" ? HBA_PORTSTATE_LINKDOWN
                          : state == "Offline"  ? HBA_PORTSTATE_OFFLINE
                                                : HBA_PORTSTATE_UNKNOWN;
  Copy(attributes->PortSymbolicName, sizeof attributes->PortSymbolicName, ReadSysfsLine(fc / "symbolic_name").value_or(""));
  Copy(attributes->OSDeviceName, sizeof attributes->OSDeviceName, *host);
  attributes->PortSupportedSpeed = Speeds(ReadSysfsLine(fc / "supported_speeds").value_or(""));
  attributes->PortSpeed = Speed(ReadSysfsLine(fc / "speed").value_or(""));
  attributes->PortMaxFrameSize = static_cast<HBA_UINT32>(std::strtoul(ReadSysfsLine(fc / "maxframe_size").value_or("0").c_str(), nullptr, 10));
  attributes->FabricName = Wwn(ReadSysfsLine(fc / "fabric_name"));
  return HBA_STATUS_OK;
}
