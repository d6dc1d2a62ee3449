// The Fibre Channel HBA API (the published records and calls) answered from the kernel's device tree:
// one adapter per <sysfs>/class/fc_host entry (its single port), with the identity of its SCSI host
// (<sysfs>/class/scsi_host of the same name) and the maker from the PCI vendor of the device above.
// A host without Fibre Channel adapters has none; the library always loads.
#pragma once

#include <cstdint>

using HBA_UINT8 = uint8_t;
using HBA_UINT32 = uint32_t;
using HBA_STATUS = uint32_t;
using HBA_HANDLE = uint32_t;
using HBA_PORTSPEED = uint32_t;

constexpr HBA_STATUS HBA_STATUS_OK = 0;
constexpr HBA_STATUS HBA_STATUS_ERROR = 1;
constexpr HBA_STATUS HBA_STATUS_ERROR_ILLEGAL_INDEX = 18;

constexpr HBA_UINT32 HBA_PORTSTATE_UNKNOWN = 1;
constexpr HBA_UINT32 HBA_PORTSTATE_ONLINE = 2;
constexpr HBA_UINT32 HBA_PORTSTATE_OFFLINE = 3;
constexpr HBA_UINT32 HBA_PORTSTATE_LINKDOWN = 6;

constexpr HBA_PORTSPEED HBA_PORTSPEED_UNKNOWN = 0;
constexpr HBA_PORTSPEED HBA_PORTSPEED_1GBIT = 1;
constexpr HBA_PORTSPEED HBA_PORTSPEED_2GBIT = 2;
constexpr HBA_PORTSPEED HBA_PORTSPEED_10GBIT = 4;
constexpr HBA_PORTSPEED HBA_PORTSPEED_4GBIT = 8;
constexpr HBA_PORTSPEED HBA_PORTSPEED_8GBIT = 0x10;
constexpr HBA_PORTSPEED HBA_PORTSPEED_16GBIT = 0x20;
constexpr HBA_PORTSPEED HBA_PORTSPEED_32GBIT = 0x40;
constexpr HBA_PORTSPEED HBA_PORTSPEED_NOT_NEGOTIATED = 0x8000;

struct HBA_WWN {
  HBA_UINT8 wwn[8];
};
struct HBA_FC4TYPES {
  HBA_UINT8 bits[32];
};

struct HBA_AdapterAttributes {
  char Manufacturer[64];
  char SerialNumber[64];
  char Model[256];
  char ModelDescription[256];
  HBA_WWN NodeWWN;
  char NodeSymbolicName[256];
  char HardwareVersion[256];
  char DriverVersion[256];
  char OptionROMVersion[256];
  char FirmwareVersion[256];
  HBA_UINT32 VendorSpecificID;
  HBA_UINT32 NumberOfPorts;
  char DriverName[256];
};

struct HBA_PortAttributes {
  HBA_WWN NodeWWN;
  HBA_WWN PortWWN;
  HBA_UINT32 PortFcId;
  HBA_UINT32 PortType;
  HBA_UINT32 PortState;
  HBA_UINT32 PortSupportedClassofService;
  HBA_FC4TYPES PortSupportedFc4Types;
  HBA_FC4TYPES PortActiveFc4Types;
  char PortSymbolicName[256];
  char OSDeviceName[256];
  HBA_PORTSPEED PortSupportedSpeed;
  HBA_PORTSPEED PortSpeed;
  HBA_UINT32 PortMaxFrameSize;
  HBA_WWN FabricName;
  HBA_UINT32 NumberofDiscoveredPorts;
};

HBA_UINT32 HBA_GetVersion();
HBA_STATUS HBA_LoadLibrary();
HBA_STATUS HBA_FreeLibrary();
// The adapters as the tree holds them now.
HBA_UINT32 HBA_GetNumberOfAdapters();
HBA_STATUS HBA_GetAdapterName(HBA_UINT32 adapterIndex, char* adapterName);  // 256 bytes
// 0 when no adapter has that name.
HBA_HANDLE HBA_OpenAdapter(const char* adapterName);
void HBA_CloseAdapter(HBA_HANDLE handle);
HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_AdapterAttributes* attributes);
HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 portIndex, HBA_PortAttributes* attributes);
