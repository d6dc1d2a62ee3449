// The host system check: whether the PC is fit to run the cartridge drives. Each check reports its
// finding as a bit of the result word (SystemCheck::kBits); the system check ORs them in a fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "usbview/UsbView.h"

namespace YqeUtilityLib {

class SystemCheck {
 public:
  // Bits of the result word.
  enum Bits : uint32_t {
    kUsbGen1Below30 = 0x1,
    kFiveOrMoreDrives = 0x2,
    kMemoryShort = 0x10,
    kDiskSpaceShort = 0x20,
    kAutoPlayOn = 0x40,
    kSleepOnAc = 0x80,
    kAutoUpdateOn = 0x100,
    kOsNotSupported = 0x200,
    kSelectiveSuspendOn = 0x800,
    kOnBattery = 0x1000,
    kUsbGen2Below30 = 0x2000,
    kUsbGen3NotSuperSpeedPlus = 0x4000,
    kBenchmarkNg = 0x8,
    kBenchmarkGen2 = 0x400,
    kBenchmarkGen3 = 0x10000,
    kFcAdapterGen2Only = 0x8000,
    kFcAdapter = 0x20000,
    kFcTransferShort = 0x40000,
    kUsbHub = 0x80000,
    kFcDriverOld = 0x100000,
  };

  // True when the operating system is not supported (not 10.0, or not 64-bit).
  static bool osVersion(bool& is64Bit);
  // The USB verdicts of every drive unit on the USB tree: the bits 0x1, 0x2000, 0x4000, 0x80000 and
  // the models of the first- and third-generation units that caused a finding.
  static uint32_t usb(std::u16string& causedDevice, std::u16string& causedDeviceG3);
  // True when the installed memory is below (drives + 1) x 4 GiB (generation 2 or more) or x 2 GiB.
  static bool memory(uint32_t driveCount, bool secondGenerationOrMore);
  // True when the program drive and the cache folder's drive lack the space the drives need.
  static bool availability(uint32_t driveCount, const std::u16string& programDrive, const std::u16string& cacheFolder,
                           uint32_t highestGeneration);
  static bool autoPlay(bool is64Bit);
  static bool autoUpdate(bool is64Bit);
  // The bits 0x80 (sleep on AC) and 0x800 (USB selective suspend on AC) from "powercfg /q".
  static uint32_t power_and_selectiveSuspend();
  // Adds a model to a text of models ("A/B"); both first-generation models become "VMT-K11U/12U".
  // The Fibre Channel findings: the adapters (makers, port speeds, driver versions) when a Fibre
  // Channel drive is connected, and the third-generation drives' maximum transfer length. driveCodes:
  // per drive its generation, plus 8 for a Fibre Channel drive.
  static uint32_t fibreChannel(const std::vector<std::u16string>& drivePaths, const std::vector<uint32_t>& driveCodes);
  // Judges every adapter: portSpeed cleared for an online port below 10 Gbit (other than 16 Gbit),
  // driverVersion for a driver older than its maker's minimum; false when the HBA library does not
  // load or an adapter's maker is unknown.
  static bool checkFibreChannelAdapterAttributes(bool& portSpeed, bool& driverVersion);
  // transferOk false when the drive's maximum transfer length is below 2 MiB; the drive control's code.
  static uint32_t checkMaximumTransferLength(const std::u16string& drivePath, bool& transferOk);
  // Runs the nine benchmark workloads (libraries beside the program) and scores the host's speed
  // against the reference rates: the geometric mean of the ratios times 1000. Result: the score is 3500
  // or lower; gen2Result / gen3Result: 7000 / 9000 or lower. A workload that fails or cannot be loaded
  // ends the benchmark with no finding.
  static bool coreMark(bool& gen2Result, bool& gen3Result);
  static constexpr size_t kWorkloadCount = 9;
  // The workloads' rates (workloads a second, in table order), each run with four workers for
  // `iterations` iterations; false when a workload fails or cannot be loaded.
  static bool workloadRates(std::array<double, kWorkloadCount>& rates, int iterations);
  // The reference rate of a workload: a host whose every workload runs at it scores 1000.
  static double referenceRate(size_t workload);
  // Where coreMark takes the measured rates from: the workload libraries (an empty source), or a
  // source of the caller's (a host of known speed, for a test).
  using RateSource = std::function<bool(std::array<double, kWorkloadCount>& rates)>;
  static void setRateSource(RateSource source);
  // The verdicts on a score, as coreMark gives them.
  static bool scoreVerdict(double score, bool& gen2Result, bool& gen3Result);
  static void appendCausedDevice(std::u16string& text, const std::u16string& model);
  static void printToLogInfo_Str(const std::string& text);
};

namespace CoreMark {
// The callback of the workloads: kind 0 hands over an output text (the iteration count and the run time
// are taken from it); any other kind asks to exit and throws the exit code.
void print(uint32_t kind, int32_t exitCode, const char* text);
// Workloads per second of the run that just ended; throws when its count or time was not printed.
double check();
// Forgets the last run's count and time.
void resetRun();
}  // namespace CoreMark

// Whether a dotted version text (at most maxLength characters) is not older than `minimum`.
bool isVersionAtLeast(const char* version, size_t maxLength, const std::vector<uint32_t>& minimum);
// True only when the power status reports the AC line offline.
bool isOnBatteryPower();
// Runs the command line with its standard output read into `lines` (split at CR LF) until it ends;
// false when it could not be started.
bool systemCmd(const std::string& commandLine, std::vector<std::string>& lines);
// Runs one PowerShell command and reads its output lines (each with its line end); false when the
// command could not be started.
bool runPowerShell(const std::string& command, std::vector<std::string>& lines);

}  // namespace YqeUtilityLib
