// powershell -Command "<query>": answers the installed-memory query with one capacity line (the
// memory the kernel has online, or its managed memory when the memory-block tree is missing); any
// other command is refused.
#include <cstdio>
#include <fstream>
#include <string>

#include "win32/host_system.h"

int main(int argc, char** argv) {
  constexpr const char* kMemoryQuery = "Get-CimInstance -Class Win32_PhysicalMemory | Format-Table -HideTableHeaders Capacity";
  std::string command;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-Command" && i + 1 < argc) command = argv[++i];
  }
  if (command != kMemoryQuery) {
    std::fprintf(stderr, "powershell: unsupported command: %s\n", command.c_str());
    return 1;
  }
  std::printf("\n");
  uint64_t bytes = jov::win32::InstalledMemoryBytes();
  if (bytes == 0) {
    // Without the memory-block tree: the memory the kernel manages.
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    unsigned long long kib = 0;
    while (meminfo >> name >> kib) {
      if (name == "MemTotal:") bytes = kib * 1024;
      meminfo.ignore(256, '\n');
    }
  }
  if (bytes) std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  std::printf("\n\n");
  return 0;
}
