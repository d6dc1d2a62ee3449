// Facts of the host system as the Win32 calls give them, from Linux sources: the processor
// architecture (uname), the version check (Windows 10.0 on the supported Linux release named by
// /etc/os-release, or the version JOV_WINDOWS_VERSION gives as "major.minor.build"), the power
// status (<sysfs>/class/power_supply), the installed memory (<sysfs>/devices/system/memory), and
// _popen, which runs "start /b <program> ..." as the program itself.
//
// A source that is missing answers as on a host without that hardware: no power supply is a PC on AC
// power without a battery, no memory tree is no memory known.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/types.h"

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  uintptr_t dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetNativeSystemInfo(SYSTEM_INFO* info);

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr BYTE VER_NT_WORKSTATION = 1;

uint64_t VerSetConditionMask(uint64_t conditionMask, DWORD typeMask, BYTE condition);
// TRUE when every field of typeMask meets its condition; FALSE with ERROR_OLD_WIN_VERSION otherwise.
BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, uint64_t conditionMask);
// The version record the system reports (dwOSVersionInfoSize must be set).
BOOL GetVersionExW(OSVERSIONINFOEXW* versionInfo);

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;   // 128: no battery
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
};
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);

// Runs a command line with its standard output (mode "r") or input ("w") on the returned stream. The
// command line is split by the platform's rules; a leading "start /b" is dropped. Null when the
// program cannot be started.
FILE* _popen(const char* command, const char* mode);
// Closes the stream and waits for the program: its exit status, or -1.
int _pclose(FILE* stream);

namespace jov::win32 {

// The memory the kernel has online, in bytes (memory blocks times block size); 0 when unknown.
uint64_t InstalledMemoryBytes();

}  // namespace jov::win32
