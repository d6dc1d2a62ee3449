// The host system check over a fixture device tree (USB, power supplies, memory blocks, usbcore), a
// logind configuration, the machine's registry and chosen free space, with the power tool and
// PowerShell stand-ins run as child processes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "CachePath.h"
#include "SystemCheck.h"
#include "emu/drive.h"
#include "YQEUtilityLib.h"
#include "base/text.h"
#include "registry/winreg.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/host_devices.h"

namespace YqeUtilityLib {
namespace {

namespace fs = std::filesystem;
using utillib_test::LogTail;

constexpr uint64_t kGiB = 1ull << 30;

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// An environment variable for the test's time.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() { old_ ? (void)setenv(name_, old_->c_str(), 1) : (void)unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// One USB device: its port path below bus 1 ("1-2", "1-2.1"), product, version and speed.
struct UsbDevice {
  std::string port;
  std::string product;
  std::string version = " 3.00";
  int speed = 5000;
  bool hub = false;
};

class HostSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::win32::SetSysfsRoot(sysfs_.path());
    setFreeSpaceQuery([this](const std::u16string& folder, uint64_t& bytes) {
      const auto it = free_.find(std::toupper(folder.empty() ? 0 : folder[0]));
      bytes = it == free_.end() ? 1024 * kGiB : it->second;
      return true;
    });
    writeText(etc_.path() / "os-release", "ID=debian\nVERSION_ID=\"12\"");
    writeText(etc_.path() / "logind.conf", "[Login]\n#IdleAction=ignore");
  }
  void TearDown() override {
    setFreeSpaceQuery({});
    jov::win32::SetSysfsRoot({});
  }

  fs::path sys(const std::string& below) const { return sysfs_.path() / below; }
  // Bus 1 on a controller of PCI vendor `vendor` with four ports, and the devices on it.
  void usbTree(uint32_t vendor, const std::vector<UsbDevice>& devices) const {
    fs::remove_all(sys("bus"));
    fs::remove_all(sys("devices/pci0000:00"));
    const fs::path controller = sys("devices/pci0000:00/0000:00:14.0");
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", vendor);
    writeText(controller / "vendor", text);
    writeText(controller / "usb1" / "maxchild", "4");
    writeText(controller / "usb1" / "product", "xHCI Host Controller");
    fs::create_directories(sys("bus/usb/devices"));
    fs::create_directory_symlink(controller / "usb1", sys("bus/usb/devices/usb1"));
    for (const auto& d : devices) {
      const fs::path node = sys("bus/usb/devices/1-" + d.port);
      writeText(node / "product", d.product);
      writeText(node / "version", d.version);
      writeText(node / "speed", std::to_string(d.speed));
      writeText(node / "bDeviceClass", d.hub ? "09" : "00");
      if (d.hub) writeText(node / "maxchild", "4");
    }
  }
  // A Fibre Channel adapter (one port) of PCI vendor `vendor`, its driver reporting `driver` through
  // the SCSI host file `driverFile`.
  void fcHost(int n, uint32_t vendor, const std::string& driverFile, const std::string& driver,
              const std::string& speed, const std::string& state = "Online") const {
    const std::string host = "host" + std::to_string(n);
    const fs::path pci = sys("devices/pci0000:00/0000:0" + std::to_string(n) + ":00.0");
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", vendor);
    writeText(pci / "vendor", text);
    writeText(pci / host / "scsi_host" / host / driverFile, driver);
    writeText(pci / host / "scsi_host" / host / "model_name", "FC adapter");
    fs::create_directories(sys("class/scsi_host"));
    fs::create_directory_symlink(pci / host / "scsi_host" / host, sys("class/scsi_host/" + host));
    writeText(sys("class/fc_host/" + host + "/port_state"), state);
    writeText(sys("class/fc_host/" + host + "/speed"), speed);
    writeText(sys("class/fc_host/" + host + "/port_name"), "0x10000090fa000001");
  }
  void memoryGiB(unsigned gib) const {
    writeText(sys("devices/system/memory/block_size_bytes"), "8000000");  // 128 MiB
    for (unsigned i = 0; i < gib * 8; ++i) writeText(sys("devices/system/memory/memory" + std::to_string(i) + "/state"), "online");
  }
  static void putDword(HKEY root, const char16_t* subKey, const char16_t* name, std::optional<DWORD> value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
      ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD)),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  uint32_t runCheck(uint32_t drives, uint32_t generation, std::u16string* caused = nullptr,
                    std::u16string* causedG3 = nullptr) const {
    std::u16string a, b;
    uint32_t result = 0xFFFFFFFF;
    EXPECT_EQ(YQEUtility::systemCheck(drives, generation, u"C:\\", u"D:\\cache", {}, {}, true, a, b, result), 0u);
    if (caused) *caused = a;
    if (causedG3) *causedG3 = b;
    return result;
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir sysfs_;
  jov::testing::TempDir etc_;
  // The stand-ins beside the test program, the fixture's files.
  ScopedVariable path_{"PATH", jov::testing::SiblingBinary("").string() + ":" + std::getenv("PATH")};
  ScopedVariable osRelease_{"JOV_OS_RELEASE", (etc_.path() / "os-release").string()};
  ScopedVariable logind_{"JOV_LOGIND_CONF", (etc_.path() / "logind.conf").string()};
  std::map<int, uint64_t> free_;
};

TEST_F(HostSystem, EveryFindingOfTheHost) {
  usbTree(0x8086, {{"1", "VMT-K12U", " 2.10", 480}});
  memoryGiB(8);
  writeText(sys("class/power_supply/BAT0/type"), "Battery");
  writeText(sys("class/power_supply/BAT0/status"), "Discharging");
  writeText(sys("class/power_supply/BAT0/capacity"), "57");
  writeText(sys("module/usbcore/parameters/autosuspend"), "2");
  writeText(etc_.path() / "logind.conf", "[Login]\nIdleAction=suspend\nIdleActionSec=15min");
  putDword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers", nullptr,
           std::nullopt);
  putDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update",
           u"AUOptions", 4);
  free_[u'C'] = 70 * kGiB;
  free_[u'D'] = 250 * kGiB;  // five drives of generation 3 need 384 GiB for the cache
  LogTail log;
  std::u16string caused, causedG3;
  EXPECT_EQ(runCheck(5, 3, &caused, &causedG3), 0x19F3u) << log.text();
  EXPECT_EQ(caused, u"VMT-K12U");
  EXPECT_EQ(causedG3, u"");
  for (const char* line : {"drive >= 5", "memory=8589934592(8GiB)", "memory not enough", "availability not enough",
                           "AutoPlay OFF AutoplayHandlers\\DisableAutoplay not found", "Auto Update\\AUOptions=4",
                           "AutoUpdate ON", "Sleep ON (AC) 0x00000384", "USB Selective Suspend ON (AC) 0x00000001",
                           "ProcessorArchitecture=9 64bit=Yes", "10.0 0 OK", "checkResult=0x000019f3"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

TEST_F(HostSystem, AHostWithoutTheHardwareHasNoFinding) {
  // No USB, power supply, memory-block or usbcore tree, logind never sleeps: only the registry and
  // the space are looked at. The memory then is the kernel's own.
  putDword(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers",
           u"DisableAutoplay", 1);
  putDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update",
           u"AUOptions", 3);
  LogTail log;
  EXPECT_EQ(runCheck(1, 1) & ~uint32_t(SystemCheck::kMemoryShort), 0u) << log.text();
  EXPECT_TRUE(log.contains("Sleep OFF (AC) 0x00000000")) << log.text();
  EXPECT_TRUE(log.contains("USB Selective Suspend OFF (AC) 0x00000000")) << log.text();
  EXPECT_TRUE(log.contains("AutoUpdate OFF")) << log.text();

}

TEST_F(HostSystem, MissingRegistryKeysAndAnotherRelease) {
  // Without the registry's keys, nothing; another release is no supported system.
  writeText(etc_.path() / "os-release", "ID=debian\nVERSION_ID=\"11\"");
  LogTail other;
  EXPECT_EQ(runCheck(4, 1) & ~uint32_t(SystemCheck::kMemoryShort), uint32_t(SystemCheck::kOsNotSupported));
  EXPECT_TRUE(other.contains("not support OS Version")) << other.text();
  EXPECT_TRUE(other.contains("getRegistory Auto Update\\AUOptions error")) << other.text();
  EXPECT_TRUE(other.contains("getRegistory AutoplayHandlers\\DisableAutoplay error")) << other.text();
}

TEST_F(HostSystem, MemoryAndSpaceRequirements) {
  memoryGiB(8);
  EXPECT_FALSE(SystemCheck::memory(1, true));  // 8 GiB needed
  EXPECT_TRUE(SystemCheck::memory(2, true));   // 12 GiB needed
  EXPECT_FALSE(SystemCheck::memory(3, false));  // 8 GiB needed

  struct Case {
    uint32_t drives, generation;
    const char16_t* cache;
    uint64_t programFree, cacheFree;
    bool shortOfSpace;
  } cases[] = {
      {3, 3, u"D:\\cache", 70 * kGiB, 250 * kGiB, true},  // 256 GiB needed on D:
      {3, 3, u"D:\\cache", 70 * kGiB, 256 * kGiB, false},
      {3, 3, u"D:\\cache", 63 * kGiB, 256 * kGiB, true},  // 64 GiB needed on C:
      {1, 1, u"c:\\cache", 64 * kGiB, 0, false},          // same drive: 32 + 16 x 2
      {1, 1, u"c:\\cache", 64 * kGiB - 1, 0, true},
      {1, 2, u"", 32 * kGiB, 0, true},  // no cache folder: its space counts as another drive's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(jov::Utf16ToUtf8(c.cache) + " " + std::to_string(c.programFree));
    free_[u'C'] = c.programFree;
    free_[u'D'] = c.cacheFree;
    free_[0] = 0;
    EXPECT_EQ(SystemCheck::availability(c.drives, u"C:\\", c.cache, c.generation), c.shortOfSpace);
  }
}

TEST_F(HostSystem, UsbVerdicts) {
  struct Case {
    const char* name;
    uint32_t vendor;
    std::vector<UsbDevice> devices;
    uint32_t bits;
    std::u16string caused, causedG3;
  } cases[] = {
      {"K12U on USB 2.0", 0x8086, {{"1", "VMT-K12U", " 2.10", 480}}, 0x1, u"VMT-K12U", u""},
      {"K11U and K12U on USB 2.0", 0x8086, {{"1", "VMT-K12U", " 2.10", 480}, {"2", "VMT-K11U", " 2.00", 480}}, 0x1,
       u"VMT-K11U/12U", u""},
      {"K12U behind a hub on 3.0", 0x8086, {{"3", "Hub", " 3.00", 5000, true}, {"3.2", "VMT-K12U", " 3.00", 5000}},
       0x80000, u"", u""},
      {"K310U without SuperSpeedPlus, accepted controller", 0x1B21, {{"1", "VMT-K310U", " 3.20", 5000}}, 0, u"", u""},
      {"K310U without SuperSpeedPlus", 0x8086, {{"1", "VMT-K310U", " 3.20", 5000}}, 0x4000, u"", u"VMT-K310U"},
      {"K310U at SuperSpeedPlus", 0x8086, {{"1", "VMT-K310U", " 3.20", 10000}}, 0, u"", u""},
      {"K310U on 3.0", 0x1B21, {{"1", "VMT-K310U", " 3.00", 5000}}, 0x4000, u"", u"VMT-K310U"},
      {"K210U on USB 2.0", 0x8086, {{"4", "VMT-K210U", " 2.00", 480}}, 0x2000, u"", u""},
      {"other devices", 0x8086, {{"1", "Keyboard", " 1.10", 12}}, 0, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbTree(c.vendor, c.devices);
    std::u16string caused = u"left over", causedG3 = u"left over";
    EXPECT_EQ(SystemCheck::usb(caused, causedG3), c.bits);
    EXPECT_EQ(caused, c.caused);
    EXPECT_EQ(causedG3, c.causedG3);
  }
}

// The machine's emulated USB units, placed on the USB tree by their configuration, beside a host
// without USB hardware.
TEST_F(HostSystem, EmulatedUsbUnitsAreWalked) {
  struct Unit {
    uint32_t driveType;
    std::string usbVersion;
    int depth = 1;
    uint32_t controller = 0x8086;
    uint32_t speed = 480;
  };
  struct Case {
    const char* name;
    std::vector<Unit> units;
    uint32_t bits;
    std::u16string caused, causedG3;
  } cases[] = {
      {"K12U and K11U on USB 2.0", {{7, "2.10"}, {6, "2.00"}}, 0x1, u"VMT-K11U/12U", u""},
      {"K12U behind a hub on 3.0", {{7, "3.00", 2, 0x8086, 5000}}, 0x80000, u"", u""},
      {"K310U without SuperSpeedPlus, accepted controller", {{11, "3.20", 1, 0x1B21, 5000}}, 0, u"", u""},
      {"K310U without SuperSpeedPlus", {{11, "3.20", 1, 0x8086, 5000}}, 0x4000, u"", u"VMT-K310U"},
      {"K210U on USB 2.0", {{9, "2.00"}}, 0x2000, u"", u""},
      {"a Fibre Channel unit and an unplaced one", {{8, "2.00"}, {7, ""}}, 0, u"", u""},
  };
  usbTree(0x8086, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(machine_.root() / "units");
    int n = 0;
    for (const Unit& u : c.units) {
      jov::emu::UnitConfig unit;
      unit.name = "unit" + std::to_string(n++);
      unit.driveType = u.driveType;
      unit.usbVersion = u.usbVersion;
      unit.usbDepth = u.depth;
      unit.usbControllerVendor = u.controller;
      unit.usbSpeed = u.speed;
      jov::emu::WriteUnitConfig(unit);
    }
    std::u16string caused = u"left over", causedG3 = u"left over";
    EXPECT_EQ(SystemCheck::usb(caused, causedG3), c.bits);
    EXPECT_EQ(caused, c.caused);
    EXPECT_EQ(causedG3, c.causedG3);
  }
}

TEST(DriverVersion, ComparedPartByPart) {
  const std::vector<uint32_t> emulex{12, 2, 207, 0}, qlogic{10, 1, 0, 53, 7, 6};
  struct Case {
    const char* version;
    const std::vector<uint32_t>& minimum;
    bool atLeast;
  } cases[] = {
      {"12.2.207.0", emulex, true},       {"12.2.206.9", emulex, false}, {"12.2.207", emulex, false},
      {"12.10.0.0", emulex, true},        {"", emulex, false},           {"10.1.0.53.7.6", qlogic, true},
      {"10.1.0.54", qlogic, true},        {"10.01.00.53.07.6-k", qlogic, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isVersionAtLeast(c.version, 256, c.minimum), c.atLeast) << c.version;
  EXPECT_TRUE(isVersionAtLeast("1", 256, {}));
  EXPECT_FALSE(isVersionAtLeast("12.2.207.0", 5, emulex));  // "12.2." only
}

TEST_F(HostSystem, FibreChannelAdapters) {
  struct Adapter {
    uint32_t vendor;
    const char* driverFile;
    const char* driver;
    const char* speed;
    const char* state = "Online";
  };
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<uint32_t> codes;
    uint32_t bits;
    const char* logged;
  } cases[] = {
      {"Emulex at the minimum", {{0x10DF, "lpfc_drvr_version", "Emulex LightPulse Fibre Channel SCSI driver 12.2.207.0", "16 Gbit"}},
       {10}, 0, "Manufacturer[]=Emulex Corporation"},
      {"Emulex driver older", {{0x10DF, "lpfc_drvr_version", "Emulex LightPulse Fibre Channel SCSI driver 12.2.206.9", "8 Gbit"}},
       {10}, 0x100000, "DriverVersion(12.2.206.9) is older than 12.2.207.0."},
      {"QLogic newer", {{0x1077, "driver_version", "10.1.0.54", "16 Gbit"}}, {11}, 0, "NumberOfPorts=1"},
      {"4 Gbit port, second generation only", {{0x1077, "driver_version", "10.1.0.53.7.6", "4 Gbit"}}, {10, 10}, 0x8000,
       "PortSpeed=HBA_PORTSPEED_4GBIT(0x08)"},
      {"4 Gbit port, a third-generation drive", {{0x1077, "driver_version", "10.1.0.53.7.6", "4 Gbit"}}, {10, 11}, 0x20000, ""},
      {"offline port ignored", {{0x1077, "driver_version", "1.0", "1 Gbit", "Linkdown"}}, {11}, 0,
       "this port is ignored"},
      {"unknown maker", {{0x8086, "driver_version", "1.0", "16 Gbit"}}, {9}, 0x20000, "Manufacturer[]="},
      {"no Fibre Channel drive", {{0x8086, "driver_version", "1.0", "1 Gbit"}}, {3, 2}, 0, ""},
      {"no adapter", {}, {10}, 0, "HBA_GetNumberOfAdapters():0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sys("class"));
    fs::remove_all(sys("devices"));
    for (size_t i = 0; i < c.adapters.size(); ++i) {
      const auto& a = c.adapters[i];
      fcHost(int(i) + 1, a.vendor, a.driverFile, a.driver, a.speed, a.state);
    }
    // Drives that cannot be opened: no transfer-length finding.
    std::vector<std::u16string> paths(c.codes.size(), u"Q:");
    LogTail log;
    EXPECT_EQ(SystemCheck::fibreChannel(paths, c.codes), c.bits);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
  }
}

TEST(Benchmark, ScoreAndRunState) {
  struct Case {
    double score;
    bool ng, gen2, gen3;
  } cases[] = {{3500, true, true, true}, {3500.5, false, true, true}, {7000, false, true, true},
               {9000, false, false, true}, {9000.5, false, false, false}};
  for (const auto& c : cases) {
    bool gen2 = false, gen3 = false;
    EXPECT_EQ(SystemCheck::scoreVerdict(c.score, gen2, gen3), c.ng) << c.score;
    EXPECT_EQ(gen2, c.gen2) << c.score;
    EXPECT_EQ(gen3, c.gen3) << c.score;
  }
  CoreMark::resetRun();
  CoreMark::print(0, 0, "w:iterations=25");
  EXPECT_THROW(CoreMark::check(), std::exception);  // no time printed
  CoreMark::print(0, 0, "w:time(secs)=0");
  EXPECT_DOUBLE_EQ(CoreMark::check(), 2500);  // a time of 0 counts as 0.01 s
  EXPECT_THROW(CoreMark::print(1, 3, nullptr), int32_t);
}

// A host whose every workload runs at `times` its reference rate.
SystemCheck::RateSource HostOfSpeed(double times) {
  return [times](std::array<double, SystemCheck::kWorkloadCount>& rates) {
    for (size_t i = 0; i < rates.size(); ++i) rates[i] = SystemCheck::referenceRate(i) * times;
    return true;
  };
}

TEST_F(HostSystem, ASlowHostIsFoundByTheBenchmark) {
  // The workloads are weighed so that one core of a current desktop processor runs three times the
  // reference rate: the check's four workers make four such cores 12, two cores 6, and one core shared
  // with another busy program 1.5 times it.
  constexpr uint32_t kBits = SystemCheck::kBenchmarkNg | SystemCheck::kBenchmarkGen2 | SystemCheck::kBenchmarkGen3;
  const struct {
    const char* host;
    double times;
    uint32_t bits;
  } hosts[] = {
      {"four cores", 12, 0},
      {"two cores", 6, SystemCheck::kBenchmarkGen2 | SystemCheck::kBenchmarkGen3},
      {"one core", 3, kBits},
      {"one core beside a busy program", 1.5, kBits},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.host);
    SystemCheck::setRateSource(HostOfSpeed(h.times));
    LogTail log;
    std::u16string a, b;
    uint32_t result = 0;
    EXPECT_EQ(YQEUtility::systemCheck(1, 3, u"C:\\", u"", {}, {}, false, a, b, result), 0u);
    EXPECT_EQ(result & kBits, h.bits);
    EXPECT_TRUE(log.contains("start coreMark")) << log.text();
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(log.contains(std::to_string(i) + ": workloads/sec=")) << i << log.text();
  }
  // Skipped, the benchmark finds nothing.
  SystemCheck::setRateSource(HostOfSpeed(1));
  std::u16string a, b;
  uint32_t result = 0;
  EXPECT_EQ(YQEUtility::systemCheck(1, 3, u"C:\\", u"", {}, {}, true, a, b, result), 0u);
  EXPECT_EQ(result & kBits, 0u);
  // A workload that fails ends the benchmark without a finding.
  SystemCheck::setRateSource([](std::array<double, SystemCheck::kWorkloadCount>&) { return false; });
  bool gen2 = true, gen3 = true;
  EXPECT_FALSE(SystemCheck::coreMark(gen2, gen3));
  EXPECT_FALSE(gen2 || gen3);
  SystemCheck::setRateSource({});
}

TEST_F(HostSystem, TheWorkloadsRunOnTheirWorkersAndReportTheirRates) {
  // The nine libraries beside the program, each with its entry point.
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  using Entry = int (*)(int, char**, void (*)(uint32_t, int32_t, const char*));
  Entry radix2 = nullptr;
  for (const auto& [library, point] : std::vector<std::pair<std::string, std::string>>{
           {"CM_cjpeg", "cjpeg_rose7_main"}, {"CM_core", "core_main"}, {"CM_linear", "linear_alg_main"},
           {"CM_loops", "loops_main"}, {"CM_nnet", "nnet_test_main"}, {"CM_parser", "parser_main"},
           {"CM_radix2", "radix2_main"}, {"CM_shatest", "shatest_main"}, {"CM_ziptest", "ziptest_main"}}) {
    void* handle = dlopen((folder / (library + ".so")).c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << library;
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, point.c_str()));
    ASSERT_NE(entry, nullptr) << point;
    if (library == "CM_radix2") radix2 = entry;
  }
  // A workload's iterations go to its four workers at once, and the count printed is the run's (radix2,
  // the lightest).
  char name[] = "", contexts[] = "-c4", workers[] = "-w4", iterations[] = "-i8", verify[] = "-v0";
  char* argv[] = {name, contexts, workers, iterations, verify, nullptr};
  static std::vector<std::string> lines;
  lines.clear();
  EXPECT_EQ(radix2(5, argv, [](uint32_t kind, int32_t, const char* text) {
              if (kind == 0) lines.emplace_back(text);
            }),
            0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "radix2-big-64k:iterations=8");
  EXPECT_EQ(lines[1].rfind("radix2-big-64k:time(secs)=", 0), 0u) << lines[1];
  CoreMark::resetRun();
  for (const auto& line : lines) CoreMark::print(0, 0, line.c_str());
  EXPECT_GT(CoreMark::check(), 0);
}

TEST_F(HostSystem, CommandRunners) {
  std::vector<std::string> lines;
  EXPECT_FALSE(systemCmd("no-such-program-here /q", lines));
  // Output far beyond a pipe's buffer is read to its end.
  ASSERT_TRUE(systemCmd("sh -c \"yes line | head -c 100000 | sed 's/$/\\r/'\"", lines));
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines.front(), "line");
  EXPECT_EQ(lines.back(), "line");
  lines.clear();
  ASSERT_TRUE(runPowerShell("Get-CimInstance -Class Win32_PhysicalMemory | Format-Table -HideTableHeaders Capacity", lines));
  EXPECT_FALSE(lines.empty());
}

}  // namespace
}  // namespace YqeUtilityLib
