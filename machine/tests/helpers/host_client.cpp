// A client process of the host tests, using the Win32 file calls:
//   host_client list <pattern>        prints the names FindFirstFileW/FindNextFileW give, one a line
//   host_client hold <path>...        opens each path, prints "held <n>", waits for the end of stdin
//   host_client open <path> <access> <share>   opens a file (hex masks), prints "opened"
//   host_client lock <path> <offset> <length> <shared|exclusive> [hold|wait]   opens a file for
//                                     reading and writing, locks the range without waiting, prints
//                                     "locked" (with hold: then waits for the end of stdin; with wait:
//                                     opens it for reading only, prints "locking" first and waits
//                                     for the range)
//   host_client access <path> <offset> <length>   reads, then writes, the range: "read <r> write <w>"
//                                     (each 0 or the error)
//   host_client exclusive <volume>    opens the volume, enters its exclusive access mode, prints
//                                     "exclusive", waits for the end of stdin, closes the volume
//   host_client watch <folder>        opens the folder, prints "watching" and waits for a change in it
//                                     (ReadDirectoryChangesW): "changed"
//   host_client served <path>         creates the file for writing, locks its first bytes and asks for
//                                     its volume's information: "served <file-system name>"
// Exits 0 when the calls succeeded, otherwise prints "error <code>" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "win32/file.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1];
  if (command == "list") {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(jov::Utf8ToUtf16(argv[2]).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    do {
      std::printf("%s\n", jov::Utf16ToUtf8(data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return 0;
  }
  if (command == "hold") {
    int held = 0;
    for (int i = 2; i < argc; ++i) {
      HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[i]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        std::printf("error %u\n", GetLastError());
        return 1;
      }
      ++held;
    }
    std::printf("held %d\n", held);
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  if (command == "exclusive") {
    constexpr DWORD kEnterExclusiveAccessMode = 0x93543;
    HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[2]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DWORD returned = 0;
    if (h == INVALID_HANDLE_VALUE || !DeviceIoControl(h, kEnterExclusiveAccessMode, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    std::printf("exclusive\n");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
  }
  if (command == "watch") {
    HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[2]).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    std::printf("watching\n");
    std::fflush(stdout);
    alignas(8) char records[4096];
    DWORD returned = 0;
    if (!ReadDirectoryChangesW(h, records, sizeof records, TRUE, 0x1 /* file names */, &returned, nullptr,
                               nullptr)) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    std::printf("changed\n");
    return 0;
  }
  if (command == "served") {
    const bool wait = command == "lock" && argc == 7 && std::string(argv[6]) == "wait";
    HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[2]).c_str(), GENERIC_READ | (wait ? 0 : GENERIC_WRITE), FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    OVERLAPPED at{};
    WCHAR fileSystem[32] = {};
    DWORD serial = 0, longest = 0, flags = 0;
    if (h == INVALID_HANDLE_VALUE || !LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &at) ||
        !GetVolumeInformationByHandleW(h, nullptr, 0, &serial, &longest, &flags, fileSystem, 32)) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    std::printf("served %s\n", jov::Utf16ToUtf8(fileSystem).c_str());
    return 0;
  }
  if (command == "open" && argc == 5) {
    HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[2]).c_str(), std::strtoul(argv[3], nullptr, 16),
                           std::strtoul(argv[4], nullptr, 16), nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    std::printf("opened\n");
    return 0;
  }
  if ((command == "lock" && (argc == 6 || argc == 7)) || (command == "access" && argc == 5)) {
    const bool wait = command == "lock" && argc == 7 && std::string(argv[6]) == "wait";
    HANDLE h = CreateFileW(jov::Utf8ToUtf16(argv[2]).c_str(), GENERIC_READ | (wait ? 0 : GENERIC_WRITE),
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("error %u\n", GetLastError());
      return 1;
    }
    const uint64_t offset = std::strtoull(argv[3], nullptr, 10);
    const DWORD length = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (command == "lock") {
      const DWORD flags = (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY) |
                          (std::string(argv[5]) == "exclusive" ? LOCKFILE_EXCLUSIVE_LOCK : 0);
      if (wait) {
        std::printf("locking\n");
        std::fflush(stdout);
      }
      if (!LockFileEx(h, flags, 0, length, 0, &at)) {
        std::printf("error %u\n", GetLastError());
        return 1;
      }
      std::printf("locked\n");
      std::fflush(stdout);
      char byte;
      while (argc == 7 && !wait && read(STDIN_FILENO, &byte, 1) > 0) {
      }
      return 0;
    }
    std::vector<char> bytes(length, 'x');
    DWORD done = 0;
    const DWORD read = ReadFile(h, bytes.data(), length, &done, &at) ? 0 : GetLastError();
    const DWORD write = WriteFile(h, bytes.data(), length, &done, &at) ? 0 : GetLastError();
    std::printf("read %u write %u\n", read, write);
    return 0;
  }
  return 2;
}
