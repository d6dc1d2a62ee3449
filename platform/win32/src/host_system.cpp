// The host system's facts from Linux sources, and _popen over posix_spawn.
#include "win32/host_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "win32/handle.h"
#include "win32/host_devices.h"
#include "win32/process.h"

extern char** environ;

namespace jov::win32 {
namespace {

struct Version {
  DWORD major = 0, minor = 0, build = 0;
};

// The os-release value of `key`, without its quotes.
std::string OsReleaseValue(const std::string& key) {
  const char* file = std::getenv("JOV_OS_RELEASE");
  std::ifstream in(file && *file ? file : "/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Windows 10.0 stands for the supported release (Debian 12); any other release reports 6.3.
Version SystemVersion() {
  const char* configured = std::getenv("JOV_WINDOWS_VERSION");
  if (configured && *configured) {
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(configured, "%u.%u.%u", &a, &b, &c) >= 2) return {a, b, c};
  }
  if (OsReleaseValue("ID") == "debian" && OsReleaseValue("VERSION_ID") == "12") return {10, 0, 19045};
  return {6, 3, 9600};
}

bool Compare(DWORD actual, DWORD wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return false;
  }
}

int TypeIndex(DWORD typeMask) {
  for (int i = 0; i < 8; ++i) {
    if (typeMask & (1u << i)) return i;
  }
  return -1;
}

std::mutex g_streamMutex;
std::map<FILE*, pid_t> g_streams;

}  // namespace

uint64_t InstalledMemoryBytes() {
  const std::filesystem::path memory = SysfsRoot() / "devices" / "system" / "memory";
  const auto blockText = ReadSysfsLine(memory / "block_size_bytes");
  if (!blockText) return 0;
  const uint64_t block = std::strtoull(blockText->c_str(), nullptr, 16);
  uint64_t blocks = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(memory, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("memory", 0) != 0 || name.size() == 6 || name.find_first_not_of("0123456789", 6) != std::string::npos)
      continue;
    if (ReadSysfsLine(entry.path() / "state").value_or("online") == "online") ++blocks;
  }
  return blocks * block;
}

}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

void GetNativeSystemInfo(SYSTEM_INFO* info) {
  if (!info) return;
  *info = {};
  struct utsname name {};
  uname(&name);
  const std::string machine = name.machine;
  info->wProcessorArchitecture = machine == "x86_64"                     ? PROCESSOR_ARCHITECTURE_AMD64
                                 : machine == "aarch64"                  ? PROCESSOR_ARCHITECTURE_ARM64
                                 : machine.size() == 4 && machine[0] == 'i' ? PROCESSOR_ARCHITECTURE_INTEL
                                                                         : PROCESSOR_ARCHITECTURE_UNKNOWN;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwNumberOfProcessors = static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN));
  info->dwAllocationGranularity = 0x10000;
}

uint64_t VerSetConditionMask(uint64_t conditionMask, DWORD typeMask, BYTE condition) {
  for (int i = 0; i < 8; ++i) {
    if (typeMask & (1u << i)) {
      conditionMask &= ~(uint64_t(7) << (i * 3));
      conditionMask |= uint64_t(condition & 7) << (i * 3);
    }
  }
  return conditionMask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* versionInfo, DWORD typeMask, uint64_t conditionMask) {
  if (!versionInfo || typeMask == 0) return Fail(ERROR_INVALID_PARAMETER);
  const Version v = SystemVersion();
  const std::pair<DWORD, std::pair<DWORD, DWORD>> fields[] = {
      {VER_MAJORVERSION, {v.major, versionInfo->dwMajorVersion}},
      {VER_MINORVERSION, {v.minor, versionInfo->dwMinorVersion}},
      {VER_BUILDNUMBER, {v.build, versionInfo->dwBuildNumber}},
      {VER_SERVICEPACKMAJOR, {0, versionInfo->wServicePackMajor}},
      {VER_SERVICEPACKMINOR, {0, versionInfo->wServicePackMinor}},
  };
  for (const auto& [type, values] : fields) {
    if (!(typeMask & type)) continue;
    const BYTE condition = static_cast<BYTE>((conditionMask >> (TypeIndex(type) * 3)) & 7);
    if (!Compare(values.first, values.second, condition)) return Fail(ERROR_OLD_WIN_VERSION);
  }
  return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* versionInfo) {
  if (!versionInfo || versionInfo->dwOSVersionInfoSize < offsetof(OSVERSIONINFOEXW, wServicePackMajor))
    return Fail(ERROR_INVALID_PARAMETER);
  const DWORD size = versionInfo->dwOSVersionInfoSize;
  const Version v = SystemVersion();
  std::memset(versionInfo, 0, std::min<size_t>(size, sizeof *versionInfo));
  versionInfo->dwOSVersionInfoSize = size;
  versionInfo->dwMajorVersion = v.major;
  versionInfo->dwMinorVersion = v.minor;
  versionInfo->dwBuildNumber = v.build;
  versionInfo->dwPlatformId = 2;  // NT
  if (size >= sizeof *versionInfo) versionInfo->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}

BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  *status = {1, 128, 255, 0, 0xFFFFFFFF, 0xFFFFFFFF};
  bool mains = false, mainsOnline = false, battery = false, discharging = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SysfsRoot() / "class" / "power_supply", ec)) {
    const std::string type = ReadSysfsLine(entry.path() / "type").value_or("");
    if (type == "Mains") {
      mains = true;
      mainsOnline = mainsOnline || ReadSysfsLine(entry.path() / "online").value_or("0") == "1";
    } else if (type == "Battery" && ReadSysfsLine(entry.path() / "present").value_or("1") == "1") {
      battery = true;
      discharging = discharging || ReadSysfsLine(entry.path() / "status").value_or("") == "Discharging";
      const int capacity = std::atoi(ReadSysfsLine(entry.path() / "capacity").value_or("255").c_str());
      if (capacity >= 0 && capacity <= 100) status->BatteryLifePercent = static_cast<BYTE>(capacity);
    }
  }
  // Without a mains supply in the tree the battery's own state tells; without either, a PC on AC.
  status->ACLineStatus = mains ? (mainsOnline ? 1 : 0) : (battery && discharging ? 0 : 1);
  if (battery) status->BatteryFlag = status->BatteryLifePercent <= 33 ? 2 : 1;
  return TRUE;
}

FILE* _popen(const char* command, const char* mode) {
  if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  auto args = SplitCommandLine(Utf8ToUtf16(command));
  // "start /b program ...": the program itself, in this console.
  if (args.size() >= 2 && Utf16ToUtf8(args[0]) == "start" && (args[1] == u"/b" || args[1] == u"/B"))
    args.erase(args.begin(), args.begin() + 2);
  if (args.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  std::vector<std::string> argv;
  for (const auto& a : args) argv.push_back(Utf16ToUtf8(a));
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const bool reading = mode[0] == 'r';
  const int childEnd = reading ? ends[1] : ends[0];
  const int ourEnd = reading ? ends[0] : ends[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childEnd, reading ? 1 : 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(childEnd);
  if (err != 0) {
    close(ourEnd);
    errno = err;
    return nullptr;
  }
  FILE* stream = fdopen(ourEnd, reading ? "r" : "w");
  if (!stream) {
    close(ourEnd);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  std::lock_guard lock(g_streamMutex);
  g_streams[stream] = pid;
  return stream;
}

int _pclose(FILE* stream) {
  pid_t pid = 0;
  {
    std::lock_guard lock(g_streamMutex);
    auto it = g_streams.find(stream);
    if (it == g_streams.end()) return -1;
    pid = it->second;
    g_streams.erase(it);
  }
  fclose(stream);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
