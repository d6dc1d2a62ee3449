// The host system check's own checks (operating system, memory, disk space, AutoPlay, automatic
// updates, battery, power settings), the USB verdicts over the USB walk, and the two command runners.
#include "SystemCheck.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "CachePath.h"
#include "DriveCtrl.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"
#include "base/text.h"
#include "win32/hbaapi.h"
#include "win32/host_system.h"
#include "win32/process.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"SystemCheck";
constexpr uint64_t kGiB = 1ull << 30;

// The drive units the USB verdicts know.
constexpr char16_t kK11U[] = u"VMT-K11U";
constexpr char16_t kK12U[] = u"VMT-K12U";
constexpr char16_t kK210U[] = u"VMT-K210U";
constexpr char16_t kK310U[] = u"VMT-K310U";
constexpr uint32_t kAcceptedGen3ControllerVendor = 0x1B21;

struct UsbVerdicts {
  bool gen1 = false, gen2 = false, gen3 = false, hub = false;
  std::u16string caused, causedG3;
};

// The verdict on one device of the walk.
void usbfunc(const UsbDeviceReport& device, UsbVerdicts& verdicts) {
  constexpr const char16_t* kFunction = u"usbfunc";
  UTIL_LOG(kLogInfo, kFunction, u"%ls:bcdUSB=0x%x depth=%d, bSuperSpeedPlus=%d", device.product, unsigned(device.bcdUSB),
           device.depth, int(device.superSpeedPlus));
  const bool gen1 = device.product == kK11U || device.product == kK12U;
  const bool gen2 = device.product == kK210U;
  const auto hubRule = [&] {
    if (device.depth > 1) {
      UTIL_LOG(kLogInfo, kFunction, u"use Hub");
      verdicts.hub = true;
    }
  };
  if (gen1 || gen2) {
    const bool below30 = device.bcdUSB < 0x300;
    UTIL_LOG(kLogInfo, kFunction, below30 ? u"not USB3.0" : u"USB3.0+");
    hubRule();
    if (below30 && gen1) {
      verdicts.gen1 = true;
      SystemCheck::appendCausedDevice(verdicts.caused, device.product);
    }
    if (below30 && gen2) verdicts.gen2 = true;
  } else if (device.product == kK310U) {
    bool finding = false;
    if (device.bcdUSB < 0x310) {
      UTIL_LOG(kLogInfo, kFunction, u"not USB3.1");
      finding = true;
    } else if (device.superSpeedPlus) {
      UTIL_LOG(kLogInfo, kFunction, u"SuperSpeedPlus");
    } else if (device.controllerVendorId == kAcceptedGen3ControllerVendor) {
      UTIL_LOG(kLogInfo, kFunction, u"RootHub's VendorID=0x%X no SYSCHK_USB31G2", device.controllerVendorId);
    } else {
      UTIL_LOG(kLogInfo, kFunction, u"not SuperSpeedPlus");
      finding = true;
    }
    hubRule();
    if (finding) {
      verdicts.gen3 = true;
      SystemCheck::appendCausedDevice(verdicts.causedG3, device.product);
    }
  }
}

// The AC value of `setting` in `subgroup` from powercfg's lines, by their indentation: the subgroup at
// two blanks, its settings at four (their details deeper, each setting's block ended by an empty
// line), the current AC value the first four-blank line after the setting.
std::optional<uint32_t> powerSettingOnAc(const char16_t* function, const std::vector<std::string>& lines,
                                         const std::string& subgroup, const std::string& setting) {
  enum { kSubgroup, kSetting, kValue } state = kSubgroup;
  bool skipping = false;
  for (const std::string& line : lines) {
    UTIL_LOG(kLogDebug, function, u"%hs", line);
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (state == kSubgroup) {
      if (indent == 2 && line.find(subgroup) != std::string::npos) {
        UTIL_LOG(kLogDebug, function, u"found \"%hs\"", subgroup);
        state = kSetting;
      }
    } else if (state == kSetting) {
      if (skipping) {
        skipping = !line.empty();
      } else if (indent == 2) {
        return std::nullopt;
      } else if (indent == 4 && line.find(setting) != std::string::npos) {
        UTIL_LOG(kLogDebug, function, u"found \"%hs\"", setting);
        state = kValue;
      } else if (indent != 4) {
        skipping = true;
      }
    } else if (indent == 4) {
      const size_t at = line.find(": 0x");
      unsigned value = 0;
      if (at == std::string::npos || std::sscanf(line.c_str() + at + 4, "%x", &value) != 1) return std::nullopt;
      UTIL_LOG(kLogDebug, function, u"%hs, 0x%x", line, value);
      return value;
    }
  }
  return std::nullopt;
}

// Reads one 32-bit registry value: nothing when the key cannot be opened; `exists` tells whether the
// value was there.
std::optional<DWORD> readDword(HKEY root, const char* subKey, const char* name, bool is64Bit, bool& exists) {
  DWORD value = 0;
  std::vector<RegistryValueEntry> entries{{name, REG_DWORD, &value, sizeof value}};
  if (!getRegistory(root, subKey, entries, is64Bit ? 1 : 0)) return std::nullopt;
  exists = entries[0].found;
  return value;
}

constexpr uint32_t kRequiredTransferLength = 0x200000;

struct HbaMaker {
  const char* name;
  std::vector<uint32_t> minimumDriver;
};
const HbaMaker kMinimumHbaDriverVersion[] = {
    {"Emulex", {12, 2, 207, 0}},
    {"QLogic", {10, 1, 0, 53, 7, 6}},
    {"Marvell", {10, 1, 0, 53, 7, 6}},
};

// A fixed-size text field up to its first zero byte.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string lowerText(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string wwnText(const HBA_WWN& wwn) { return field(reinterpret_cast<const char*>(wwn.wwn), 8); }

const char16_t* speedLine(HBA_PORTSPEED speed) {
  switch (speed) {
    case HBA_PORTSPEED_UNKNOWN: return u"\tPortSpeed=HBA_PORTSPEED_UNKNOWN(0x%02x)";
    case HBA_PORTSPEED_1GBIT: return u"\tPortSpeed=HBA_PORTSPEED_1GBIT(0x%02x)";
    case HBA_PORTSPEED_2GBIT: return u"\tPortSpeed=HBA_PORTSPEED_2GBIT(0x%02x)";
    case HBA_PORTSPEED_10GBIT: return u"\tPortSpeed=HBA_PORTSPEED_10GBIT(0x%02x)";
    case HBA_PORTSPEED_4GBIT: return u"\tPortSpeed=HBA_PORTSPEED_4GBIT(0x%02x)";
    case HBA_PORTSPEED_8GBIT: return u"\tPortSpeed=HBA_FCPHYSPEED_8GBIT(0x%02x)";
    case HBA_PORTSPEED_16GBIT: return u"\tPortSpeed=HBA_FCPHYSPEED_16GBIT(0x%02x)";
    case HBA_PORTSPEED_NOT_NEGOTIATED: return u"\tPortSpeed=HBA_PORTSPEED_NOT_NEGOTIATED(0x%02x)";
    default: return u"\tPortSpeed=UNKNOWN(0x%02x)";
  }
}

void logAdapter(const char16_t* function, const HBA_AdapterAttributes& a) {
  const auto line = [&](const char16_t* format, const char* text, size_t size) {
    UTIL_LOG(kLogInfo, function, format, field(text, size));
  };
  UTIL_LOG(kLogInfo, function, u"struct HBA_AdapterAttributes {");
  line(u"\tManufacturer[]=%hs", a.Manufacturer, 64);
  line(u"\tSerialNumber[]=%hs", a.SerialNumber, 64);
  line(u"\tModel[]=%hs", a.Model, 256);
  line(u"\tModelDescription[]=%hs", a.ModelDescription, 256);
  UTIL_LOG(kLogInfo, function, u"\tNodeWWN[]=%hs", wwnText(a.NodeWWN));
  line(u"\tNodeSymbolicName[]=%hs", a.NodeSymbolicName, 256);
  line(u"\tHardwareVersion[]=%hs", a.HardwareVersion, 256);
  line(u"\tDriverVersion[]=%hs", a.DriverVersion, 256);
  line(u"\tOptionROMVersion[]=%hs", a.OptionROMVersion, 256);
  line(u"\tFirmwareVersion[]=%hs", a.FirmwareVersion, 256);
  UTIL_LOG(kLogInfo, function, u"\tVendorSpecificID=0x%08x", a.VendorSpecificID);
  UTIL_LOG(kLogInfo, function, u"\tNumberOfPorts=%d", int(a.NumberOfPorts));
  line(u"\tDriverName[]=%hs", a.DriverName, 256);
  UTIL_LOG(kLogInfo, function, u"};");
}

void logPort(const char16_t* function, const HBA_PortAttributes& p) {
  UTIL_LOG(kLogInfo, function, u"struct HBA_PortAttributes {");
  UTIL_LOG(kLogInfo, function, u"\tNodeWWN[]=%hs", wwnText(p.NodeWWN));
  UTIL_LOG(kLogInfo, function, u"\tPortWWN[]=%hs", wwnText(p.PortWWN));
  UTIL_LOG(kLogInfo, function, u"\tPortFcId=%u", p.PortFcId);
  UTIL_LOG(kLogInfo, function, u"\tPortType=%u", p.PortType);
  UTIL_LOG(kLogInfo, function, u"\tPortState=%u", p.PortState);
  UTIL_LOG(kLogInfo, function, u"\tPortSupportedClassofService=%u", p.PortSupportedClassofService);
  UTIL_LOG(kLogInfo, function, u"\tPortSupportedFc4Types=**(OMIT)**");
  UTIL_LOG(kLogInfo, function, u"\tPortActiveFc4Types=**(OMIT)**");
  UTIL_LOG(kLogInfo, function, u"\tPortSymbolicName[]=%hs", field(p.PortSymbolicName, 256));
  UTIL_LOG(kLogInfo, function, u"\tOSDeviceName[]=%hs", field(p.OSDeviceName, 256));
  UTIL_LOG(kLogInfo, function, u"\tPortSupportedSpeed=0x%02x", p.PortSupportedSpeed);
  UTIL_LOG(kLogInfo, function, speedLine(p.PortSpeed), p.PortSpeed);
  UTIL_LOG(kLogInfo, function, u"\tPortMaxFrameSize=%u", p.PortMaxFrameSize);
  UTIL_LOG(kLogInfo, function, u"\tFabricName[]=%hs", wwnText(p.FabricName));
  UTIL_LOG(kLogInfo, function, u"\tNumberofDiscoveredPorts=%u", p.NumberofDiscoveredPorts);
  UTIL_LOG(kLogInfo, function, u"};");
}

// The benchmark workloads in the order they run, with their reference rates (workloads per second).
struct Workload {
  const char* library;
  const char* entry;
  double reference;
};
constexpr Workload kWorkloads[SystemCheck::kWorkloadCount] = {
    {"CM_cjpeg", "cjpeg_rose7_main", 40.3438}, {"CM_core", "core_main", 0.2855},
    {"CM_linear", "linear_alg_main", 38.5624}, {"CM_loops", "loops_main", 0.87959},
    {"CM_nnet", "nnet_test_main", 1.45853},    {"CM_parser", "parser_main", 4.81116},
    {"CM_radix2", "radix2_main", 99.6587},     {"CM_shatest", "shatest_main", 48.5201},
    {"CM_ziptest", "ziptest_main", 21.3618},
};
using WorkloadEntry = int (*)(int argc, char** argv, void (*print)(uint32_t, int32_t, const char*));

// The run state of the workload running now.
std::mutex g_runMutex;
int32_t g_iterations = 0;
double g_seconds = 0;
bool g_iterationsSeen = false;
bool g_secondsSeen = false;
// Where the benchmark takes its rates from; empty: the workload libraries.
SystemCheck::RateSource g_rateSource;

}  // namespace

namespace CoreMark {

void resetRun() {
  std::lock_guard lock(g_runMutex);
  g_iterationsSeen = g_secondsSeen = false;
}

void print(uint32_t kind, int32_t exitCode, const char* text) {
  constexpr const char16_t* kFunction = u"print";
  if (kind != 0) {
    UTIL_LOG(kLogInfo, kFunction, u"exit(%d)", exitCode);
    throw exitCode;
  }
  const std::string line = text ? text : "";
  UTIL_LOG(kLogDebug, kFunction, u"%hs", line);
  std::lock_guard lock(g_runMutex);
  if (const size_t at = line.find(":iterations="); at != std::string::npos) {
    g_iterationsSeen = true;
    std::sscanf(line.c_str() + at + 12, "%d", &g_iterations);
  }
  if (const size_t at = line.find(":time(secs)="); at != std::string::npos) {
    g_secondsSeen = true;
    std::sscanf(line.c_str() + at + 12, "%lg", &g_seconds);
  }
}

double check() {
  constexpr const char16_t* kFunction = u"check";
  std::lock_guard lock(g_runMutex);
  if (!g_iterationsSeen || !g_secondsSeen) {
    UTIL_LOG(kLogInfo, kFunction, u"cannot get data");
    throw std::runtime_error("cannot get data");
  }
  UTIL_LOG(kLogDebug, kFunction, u"time(secs)=%8g", g_seconds);
  const double seconds = g_seconds == 0 ? 0.01 : g_seconds;
  const double rate = static_cast<uint32_t>(g_iterations) / seconds;
  UTIL_LOG(kLogDebug, kFunction, u"iterations=%8d time(secs)=%8g workloads/sec=%8g", g_iterations, seconds, rate);
  return rate;
}

}  // namespace CoreMark

bool SystemCheck::scoreVerdict(double score, bool& gen2Result, bool& gen3Result) {
  gen2Result = score <= 7000;
  gen3Result = score <= 9000;
  return score <= 3500;
}

bool SystemCheck::workloadRates(std::array<double, kWorkloadCount>& rates, int iterations) {
  constexpr const char16_t* kFunction = u"SystemCheck::coreMark";
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  try {
    for (size_t i = 0; i < std::size(kWorkloads); ++i) {
      const std::string library = (folder / (std::string(kWorkloads[i].library) + ".so")).string();
      // The libraries stay loaded for the process, as a loaded library would on the system.
      void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto entry = handle ? reinterpret_cast<WorkloadEntry>(dlsym(handle, kWorkloads[i].entry)) : nullptr;
      if (!entry) {
        UTIL_LOG(kLogInfo, kFunction, u"%hs cannot be loaded: %hs", library, std::string(dlerror()));
        return false;
      }
      std::string count = "-i" + std::to_string(iterations);
      char name[] = "", contexts[] = "-c4", workers[] = "-w4", verify[] = "-v0";
      char* argv[] = {name, contexts, workers, count.data(), verify, nullptr};
      CoreMark::resetRun();
      entry(5, argv, CoreMark::print);
      rates[i] = CoreMark::check();
    }
  } catch (int32_t exitCode) {
    UTIL_LOG(kLogInfo, kFunction, u"exit(%d)", exitCode);
    return false;
  } catch (...) {
    UTIL_LOG(kLogInfo, kFunction, u"unknown exception");
    return false;
  }
  return true;
}

void SystemCheck::setRateSource(RateSource source) {
  std::lock_guard lock(g_runMutex);
  g_rateSource = std::move(source);
}

namespace {

// The benchmark's iterations of each workload: 25, or JOV_SYSTEM_CHECK_ITERATIONS (1 to 25), which lets
// the tests that run a whole check on a small machine spend a second on it instead of a minute.
int BenchmarkIterations() {
  constexpr int kIterations = 25;
  const char* text = std::getenv("JOV_SYSTEM_CHECK_ITERATIONS");
  const int asked = text ? std::atoi(text) : 0;
  return asked >= 1 && asked <= kIterations ? asked : kIterations;
}

}  // namespace

bool SystemCheck::coreMark(bool& gen2Result, bool& gen3Result) {
  constexpr const char16_t* kFunction = u"SystemCheck::coreMark";
  UTIL_LOG(kLogInfo, kFunction, u"start coreMark");
  gen2Result = gen3Result = false;
  RateSource source;
  {
    std::lock_guard lock(g_runMutex);
    source = g_rateSource;
  }
  std::array<double, kWorkloadCount> rates{};
  if (!(source ? source(rates) : workloadRates(rates, BenchmarkIterations()))) return false;
  double product = 1.0;
  for (size_t i = 0; i < std::size(kWorkloads); ++i) {
    const double ratio = rates[i] / kWorkloads[i].reference;
    product *= ratio;
    UTIL_LOG(kLogDebug, kFunction, u"%d: workloads/sec=%8g, ref=%8g, div by ref=%8g", int(i), rates[i],
             kWorkloads[i].reference, ratio);
  }
  UTIL_LOG(kLogInfo, kFunction, u"result=%g", product);
  const double score = std::pow(product, 0.1111111111111111) * 1000;
  UTIL_LOG(kLogInfo, kFunction, u"score=%g", score);
  const bool ng = scoreVerdict(score, gen2Result, gen3Result);
  UTIL_LOG(kLogInfo, kFunction, u"bNG=%d, bGen2Result=%d, bGen3Result=%d", int(ng), int(gen2Result), int(gen3Result));
  return ng;
}

double SystemCheck::referenceRate(size_t workload) { return kWorkloads[workload].reference; }

bool isVersionAtLeast(const char* version, size_t maxLength, const std::vector<uint32_t>& minimum) {
  const std::string text = version ? field(version, maxLength) : std::string();
  std::vector<std::string> parts;
  for (size_t start = 0; !text.empty();) {
    const size_t end = text.find('.', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i < minimum.size(); ++i) {
    if (i >= parts.size()) return false;
    const unsigned long long part = std::strtoull(parts[i].c_str(), nullptr, 10);
    if (part != minimum[i]) return part > minimum[i];
  }
  return true;
}

bool SystemCheck::checkFibreChannelAdapterAttributes(bool& portSpeed, bool& driverVersion) {
  constexpr const char16_t* kFunction = u"SystemCheck::checkFibreChannelAdapterAttributes";
  portSpeed = driverVersion = true;
  UTIL_LOG(kLogInfo, kFunction, u"HBA_GetVersion():%u", HBA_GetVersion());
  const HBA_STATUS loaded = HBA_LoadLibrary();
  UTIL_LOG(kLogInfo, kFunction, u"HBA_LoadLibrary():%u", loaded);
  if (loaded != HBA_STATUS_OK) {
    UTIL_LOG(kLogInfo, kFunction, u"HBA_LoadLibrary():failed.");
    return false;
  }
  const HBA_UINT32 adapters = HBA_GetNumberOfAdapters();
  UTIL_LOG(kLogInfo, kFunction, u"HBA_GetNumberOfAdapters():%u", adapters);
  for (HBA_UINT32 index = 0; index < adapters; ++index) {
    char name[256] = {};
    const HBA_STATUS named = HBA_GetAdapterName(index, name);
    UTIL_LOG(kLogInfo, kFunction, u"HBA_GetAdapterName(%d):%u", int(index), named);
    if (named != HBA_STATUS_OK) continue;
    const std::string adapterName = field(name, sizeof name);
    UTIL_LOG(kLogInfo, kFunction, u"HBA_GetAdapterName(%d):adapterName=%hs", int(index), adapterName);
    const HBA_HANDLE handle = HBA_OpenAdapter(adapterName.c_str());
    UTIL_LOG(kLogInfo, kFunction, u"HBA_OpenAdapter(%d):HBA_handleAdapter=%d, adapterName=%hs", int(index), int(handle),
             adapterName);
    if (handle == 0) continue;
    HBA_AdapterAttributes adapter{};
    UTIL_LOG(kLogInfo, kFunction, u"HBA_GetAdapterAttributes(HbaHandle=%d):%u", int(handle),
             HBA_GetAdapterAttributes(handle, &adapter));
    logAdapter(kFunction, adapter);
    const std::string manufacturer = lowerText(field(adapter.Manufacturer, sizeof adapter.Manufacturer));
    const HbaMaker* maker = nullptr;
    for (const auto& row : kMinimumHbaDriverVersion) {
      if (manufacturer.find(lowerText(row.name)) != std::string::npos) {
        maker = &row;
        break;
      }
    }
    if (!maker) return false;
    bool firstOnline = true;
    for (HBA_UINT32 port = 0; port < adapter.NumberOfPorts; ++port) {
      HBA_PortAttributes attributes{};
      const HBA_STATUS got = HBA_GetAdapterPortAttributes(handle, port, &attributes);
      UTIL_LOG(kLogInfo, kFunction, u"HBA_GetAdapterPortAttributes(HbaHandle=%d, PortIndex=%d):%u", int(handle), int(port),
               got);
      if (got != HBA_STATUS_OK) continue;
      logPort(kFunction, attributes);
      if (attributes.PortState != HBA_PORTSTATE_ONLINE) {
        UTIL_LOG(kLogInfo, kFunction, u"PortState[%d], this port is ignored. continue to next port.",
                 int(attributes.PortState));
        continue;
      }
      switch (attributes.PortSpeed) {
        case HBA_PORTSPEED_UNKNOWN:
        case HBA_PORTSPEED_1GBIT:
        case HBA_PORTSPEED_2GBIT:
        case HBA_PORTSPEED_4GBIT:
        case HBA_PORTSPEED_NOT_NEGOTIATED:
          portSpeed = false;
          break;
        default:
          break;
      }
      if (!firstOnline) continue;
      firstOnline = false;
      if (!isVersionAtLeast(adapter.DriverVersion, sizeof adapter.DriverVersion, maker->minimumDriver)) {
        std::string minimum;
        for (uint32_t number : maker->minimumDriver) minimum += std::to_string(number) + ".";
        UTIL_LOG(kLogInfo, kFunction, u"DriverVersion(%hs) is older than %hs",
                 field(adapter.DriverVersion, sizeof adapter.DriverVersion), minimum);
        driverVersion = false;
      }
    }
  }
  return true;
}

uint32_t SystemCheck::checkMaximumTransferLength(const std::u16string& drivePath, bool& transferOk) {
  transferOk = true;
  DriveCtrl drive(drivePath, false);
  if (const uint32_t opened = drive.open()) return opened;
  uint32_t length = 0;
  if (const uint32_t read = drive.getMaximumTransferLength(&length)) return read;
  if (length < kRequiredTransferLength) {
    UTIL_LOG(kLogInfo, u"SystemCheck::checkMaximumTransferLength", u"MaximumTransferLength(%lu) less than %d",
             static_cast<unsigned long>(length), int(kRequiredTransferLength));
    transferOk = false;
  }
  return 0;
}

uint32_t SystemCheck::fibreChannel(const std::vector<std::u16string>& drivePaths, const std::vector<uint32_t>& driveCodes) {
  constexpr const char16_t* kFunction = u"SystemCheck::fibreChannel";
  uint32_t gen2Drives = 0, otherDrives = 0;
  bool adapterChecked = false, adapterFinding = false, driverOld = false, transferShort = false;
  for (size_t i = 0; i < driveCodes.size() && i < drivePaths.size(); ++i) {
    const uint32_t code = driveCodes[i];
    UTIL_LOG(kLogInfo, kFunction, u"vDrivesGen.at(%u):%u %ls", unsigned(i), code, drivePaths[i]);
    if (!(code & 8)) continue;
    ++(code == 10 ? gen2Drives : otherDrives);
    if (!adapterChecked) {
      adapterChecked = true;
      bool portSpeed = true, driverVersion = true;
      if (!checkFibreChannelAdapterAttributes(portSpeed, driverVersion) || !portSpeed) adapterFinding = true;
      if (!driverVersion) driverOld = true;
    }
    if (code == 11) {
      bool transferOk = true;
      if (checkMaximumTransferLength(drivePaths[i], transferOk) == 0 && !transferOk) transferShort = true;
    }
  }
  uint32_t bits = 0;
  if (adapterFinding) {
    bits = gen2Drives > 0 && otherDrives == 0 ? kFcAdapterGen2Only : kFcAdapter;
  } else if (transferShort) {
    bits = kFcTransferShort;
  }
  if (driverOld) bits |= kFcDriverOld;
  return bits;
}

void SystemCheck::printToLogInfo_Str(const std::string& text) {
  UTIL_LOG(kLogInfo, u"SystemCheck::printToLogInfo_Str", u"%hs", text);
}

bool SystemCheck::osVersion(bool& is64Bit) {
  constexpr const char16_t* kFunction = u"SystemCheck::osVersion";
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  is64Bit = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
  UTIL_LOG(kLogInfo, kFunction, u"ProcessorArchitecture=%u 64bit=%hs", unsigned(info.wProcessorArchitecture),
           std::string(is64Bit ? "Yes" : "No"));
  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = 10;
  wanted.dwMinorVersion = 0;
  uint64_t mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_EQUAL);
  bool notSupported = false;
  if (VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask)) {
    UTIL_LOG(kLogDebug, u"SystemCheck::verifyVersionEqual", u"%u.%u %u OK", 10u, 0u, 0u);
  } else {
    UTIL_LOG(kLogDebug, u"SystemCheck::verifyVersionEqual", u"%u.%u not equal", 10u, 0u);
    UTIL_LOG(kLogInfo, kFunction, u"not support OS Version");
    notSupported = true;
  }
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  UTIL_LOG(kLogInfo, kFunction,
           u"dwMajorVersion=%u, dwMinorVersion=%u, dwBuildNumber=%u, wServicePackMajor=%u, wServicePackMinor=%u, "
           u"szCSDVersion[%hs], wProductType=%u",
           version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, unsigned(version.wServicePackMajor),
           unsigned(version.wServicePackMinor), jov::Utf16ToUtf8(version.szCSDVersion), unsigned(version.wProductType));
  if (!is64Bit) {
    UTIL_LOG(kLogInfo, kFunction, u"not support 32bit");
    return true;
  }
  return notSupported;
}

void SystemCheck::appendCausedDevice(std::u16string& text, const std::u16string& model) {
  if (text.find(model) != std::u16string::npos) return;
  if (text.empty()) {
    text = model;
    return;
  }
  text += u"/" + model;
  UTIL_LOG(kLogInfo, u"SystemCheck::appendCausedDevice", u"cur=[%ls]", text);
  if (text.find(kK11U) != std::u16string::npos && text.find(kK12U) != std::u16string::npos) text = u"VMT-K11U/12U";
}

uint32_t SystemCheck::usb(std::u16string& causedDevice, std::u16string& causedDeviceG3) {
  causedDevice.clear();
  causedDeviceG3.clear();
  UTIL_LOG(kLogDebug, u"SystemCheck::usb", u"[####]START");
  UsbVerdicts verdicts;
  walkUsbControllers({usbLogTreeLine, [&](const UsbDeviceReport& device) { usbfunc(device, verdicts); }});
  uint32_t bits = 0;
  if (verdicts.gen1) {
    causedDevice = verdicts.caused;
    bits |= kUsbGen1Below30;
  }
  if (verdicts.gen2) bits |= kUsbGen2Below30;
  if (verdicts.gen3) {
    causedDeviceG3 = verdicts.causedG3;
    bits |= kUsbGen3NotSuperSpeedPlus;
  }
  if (verdicts.hub) bits |= kUsbHub;
  return bits;
}

bool SystemCheck::memory(uint32_t driveCount, bool secondGenerationOrMore) {
  constexpr const char16_t* kFunction = u"SystemCheck::memory";
  std::vector<std::string> lines;
  if (!runPowerShell("Get-CimInstance -Class Win32_PhysicalMemory | Format-Table -HideTableHeaders Capacity", lines))
    return false;
  unsigned long long total = 0;
  for (const auto& line : lines) {
    UTIL_LOG(kLogDebug, kFunction, u"%hs", line);
    unsigned long long capacity = 0;
    if (std::sscanf(line.c_str(), "%llu", &capacity) == 1) total += capacity;
  }
  UTIL_LOG(kLogInfo, kFunction, u"memory=%llu(%lluGiB)", total, total >> 30);
  const uint64_t required = uint64_t(driveCount + 1) * (secondGenerationOrMore ? 4 : 2);
  if ((total >> 30) < required) {
    UTIL_LOG(kLogInfo, kFunction, u"memory not enough");
    return true;
  }
  return false;
}

bool SystemCheck::availability(uint32_t driveCount, const std::u16string& programDrive,
                               const std::u16string& cacheFolder, uint32_t highestGeneration) {
  constexpr const char16_t* kFunction = u"SystemCheck::availability";
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  const bool differentDrives =
      cacheFolder.empty() || programDrive.empty() || upper(programDrive[0]) != upper(cacheFolder[0]);
  uint64_t programFree = 0, cacheFree = 0;
  if (!volumeFreeBytes(programDrive, programFree)) {
    UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceEx(%ls) error GetLastError=%u", programDrive, GetLastError());
    return false;
  }
  if (differentDrives) {
    if (!volumeFreeBytes(cacheFolder, cacheFree)) {
      UTIL_LOG(kLogInfo, kFunction, u"GetDiskFreeSpaceEx(%ls) error GetLastError=%u", cacheFolder, GetLastError());
      cacheFree = 0;
    }
    UTIL_LOG(kLogInfo, kFunction, u"availability for Cache=%llu(%lluGiB)", static_cast<unsigned long long>(cacheFree),
             static_cast<unsigned long long>(cacheFree >> 30));
  }
  UTIL_LOG(kLogInfo, kFunction, u"availability=%llu(%lluGiB)", static_cast<unsigned long long>(programFree),
           static_cast<unsigned long long>(programFree >> 30));
  const uint64_t baseSize = highestGeneration == 3 ? 64 : 32;
  const uint64_t cacheSizeCoef = highestGeneration == 3 ? 64 : highestGeneration == 2 ? 32 : 16;
  UTIL_LOG(kLogInfo, kFunction, u"maxGen=%d, baseSize=%llu GB, cacheSizeCoef=%llu GB ", int(highestGeneration),
           static_cast<unsigned long long>(baseSize), static_cast<unsigned long long>(cacheSizeCoef));
  const uint64_t cacheNeed = cacheSizeCoef * (driveCount + 1) * kGiB;
  const bool enough = differentDrives ? programFree >= baseSize * kGiB && cacheFree >= cacheNeed
                                      : programFree >= baseSize * kGiB + cacheNeed;
  if (!enough) UTIL_LOG(kLogInfo, kFunction, u"availability not enough");
  return !enough;
}

bool SystemCheck::autoPlay(bool is64Bit) {
  constexpr const char16_t* kFunction = u"SystemCheck::autoPlay";
  bool exists = false;
  const auto value = readDword(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
                               "DisableAutoplay", is64Bit, exists);
  if (!value) {
    UTIL_LOG(kLogInfo, kFunction, u"getRegistory AutoplayHandlers\\DisableAutoplay error");
    return false;
  }
  if (!exists) {
    UTIL_LOG(kLogInfo, kFunction, u"AutoPlay OFF AutoplayHandlers\\DisableAutoplay not found");
    return true;
  }
  UTIL_LOG(kLogInfo, kFunction, u"AutoplayHandlers\\DisableAutoplay=0x%08X", *value);
  UTIL_LOG(kLogInfo, kFunction, *value ? u"AutoPlay OFF" : u"AutoPlay ON");
  return *value == 0;
}

bool SystemCheck::autoUpdate(bool is64Bit) {
  constexpr const char16_t* kFunction = u"SystemCheck::autoUpdate";
  bool exists = false;
  const auto value = readDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update",
                               "AUOptions", is64Bit, exists);
  if (!value || !exists) {
    UTIL_LOG(kLogInfo, kFunction, u"getRegistory Auto Update\\AUOptions error");
    return false;
  }
  UTIL_LOG(kLogInfo, kFunction, u"Auto Update\\AUOptions=%u", *value);
  const bool off = *value >= 1 && *value <= 3;
  UTIL_LOG(kLogInfo, kFunction, off ? u"AutoUpdate OFF" : u"AutoUpdate ON");
  return !off;
}

uint32_t SystemCheck::power_and_selectiveSuspend() {
  std::vector<std::string> lines;
  if (!systemCmd("powercfg /q", lines)) {
    UTIL_LOG(kLogInfo, u"SystemCheck::power_and_selectiveSuspend", u"systemCmd return false");
    return 0;
  }
  uint32_t bits = 0;
  if (const auto sleep = powerSettingOnAc(u"SystemCheck::power", lines, ": 238c9fa8-0aad-41ed-83f4-97be242c8f20",
                                          ": 29f6c1db-86da-48c5-9fdb-f2b67b1f44da")) {
    UTIL_LOG(kLogInfo, u"SystemCheck::power", *sleep ? u"Sleep ON (AC) 0x%08x" : u"Sleep OFF (AC) 0x%08x", *sleep);
    if (*sleep) bits |= kSleepOnAc;
  }
  if (const auto suspend = powerSettingOnAc(u"SystemCheck::selectiveSuspend", lines,
                                            ": 2a737441-1930-4402-8d77-b2bebba308a3",
                                            ": 48e6b7a6-50f5-4782-a5d4-53bb8f07e226")) {
    UTIL_LOG(kLogInfo, u"SystemCheck::selectiveSuspend",
             *suspend == 1 ? u"USB Selective Suspend ON (AC) 0x%08x" : u"USB Selective Suspend OFF (AC) 0x%08x", *suspend);
    if (*suspend == 1) bits |= kSelectiveSuspendOn;
  }
  return bits;
}

bool isOnBatteryPower() {
  SYSTEM_POWER_STATUS status{};
  return GetSystemPowerStatus(&status) && status.ACLineStatus == 0;
}

bool systemCmd(const std::string& commandLine, std::vector<std::string>& lines) {
  constexpr const char16_t* kFunction = u"systemCmd";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    UTIL_LOG(kLogInfo, kFunction, u"CreatePipe error GetLastError=%u", GetLastError());
    return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  std::u16string desktop = u"winsta0\\default";
  startup.lpDesktop = desktop.data();
  std::u16string command = jov::Utf8ToUtf16(commandLine);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &process)) {
    UTIL_LOG(kLogInfo, kFunction, u"CreateProcess(%hs) error GetLastError=%u", commandLine, GetLastError());
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return false;
  }
  std::string pending;
  bool ended = false;
  DWORD pause = 100;  // none while output keeps coming
  for (;;) {
    const DWORD waited = WaitForSingleObject(process.hProcess, pause);
    if (waited == WAIT_OBJECT_0) {
      if (!ended) UTIL_LOG(kLogDebug, kFunction, u"end process");
      ended = true;
    } else if (waited != WAIT_TIMEOUT) {
      UTIL_LOG(kLogInfo, kFunction, u"WaitForSingleObject error GetLastError=%u", GetLastError());
      break;
    }
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
      UTIL_LOG(kLogInfo, kFunction, u"PeekNamedPipe error GetLastError=%u", GetLastError());
      break;
    }
    pause = available ? 0 : 100;
    if (available == 0) {
      if (ended) break;
      continue;
    }
    UTIL_LOG(kLogDebug, kFunction, u"dwAvailSize=%u", available);
    char chunk[1024];
    DWORD got = 0;
    if (!ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr)) {
      UTIL_LOG(kLogInfo, kFunction, u"ReadFile error GetLastError=%u", GetLastError());
      break;
    }
    UTIL_LOG(kLogDebug, kFunction, u"readSize=%u", got);
    if (got == 0) break;
    pending.append(chunk, got);
    for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
      lines.push_back(pending.substr(0, end));
  }
  if (!pending.empty()) lines.push_back(pending);
  // A loop that ended on an error leaves nobody reading the pipe: a program still writing would wait
  // on it for ever, so it is ended rather than waited for without limit.
  if (!ended && WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
    UTIL_LOG(kLogInfo, kFunction, u"ending %hs: its output is no longer read", commandLine);
    TerminateProcess(process.hProcess, 1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  return true;
}

bool runPowerShell(const std::string& command, std::vector<std::string>& lines) {
  const std::string commandLine = "start /b powershell -Command \"" + command + "\"";
  FILE* pipe = _popen(commandLine.c_str(), "r");
  if (!pipe) return false;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
  _pclose(pipe);
  return true;
}

uint32_t YQEUtilityImpl::systemCheck(uint32_t driveCount, uint32_t highestGeneration, const std::u16string& programDrive,
                                     const std::u16string& cacheFolder, const std::vector<std::u16string>& drivePaths,
                                     const std::vector<uint32_t>& driveCodes, bool skipBenchmark,
                                     std::u16string& causedDevice, std::u16string& causedDeviceG3, uint32_t& result) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::systemCheck";
  result = 0;
  bool is64Bit = false;
  const bool osNotSupported = SystemCheck::osVersion(is64Bit);
  result |= SystemCheck::usb(causedDevice, causedDeviceG3);
  UTIL_LOG(kLogInfo, kFunction, u"causedDevice=[%ls], causedDeviceG3=[%ls]", causedDevice, causedDeviceG3);
  result |= SystemCheck::fibreChannel(drivePaths, driveCodes);
  UTIL_LOG(kLogInfo, kFunction, u"drive connect %u", driveCount);
  if (driveCount >= 5) {
    UTIL_LOG(kLogInfo, kFunction, u"drive >= 5");
    result |= SystemCheck::kFiveOrMoreDrives;
  }
  if (SystemCheck::memory(driveCount, highestGeneration >= 2)) result |= SystemCheck::kMemoryShort;
  if (SystemCheck::availability(driveCount, programDrive, cacheFolder, highestGeneration))
    result |= SystemCheck::kDiskSpaceShort;
  if (SystemCheck::autoPlay(is64Bit)) result |= SystemCheck::kAutoPlayOn;
  if (SystemCheck::autoUpdate(is64Bit)) result |= SystemCheck::kAutoUpdateOn;
  if (isOnBatteryPower()) result |= SystemCheck::kOnBattery;
  result |= SystemCheck::power_and_selectiveSuspend();
  if (osNotSupported) result |= SystemCheck::kOsNotSupported;
  if (!skipBenchmark) {
    bool gen2 = false, gen3 = false;
    if (SystemCheck::coreMark(gen2, gen3)) result |= SystemCheck::kBenchmarkNg;
    if (gen2) result |= SystemCheck::kBenchmarkGen2;
    if (gen3) result |= SystemCheck::kBenchmarkGen3;
  }
  UTIL_LOG(kLogInfo, kFunction, u"checkResult=0x%08x", result);
  return 0;
}

void YQEUtilityImpl::checkUsb() {
  std::u16string caused, causedG3;
  SystemCheck::usb(caused, causedG3);
}

}  // namespace YqeUtilityLib
