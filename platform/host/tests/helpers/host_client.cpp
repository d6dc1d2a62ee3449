// A client process of the host tests, using the Win32 file calls:
//   host_client list <pattern>        prints the names FindFirstFileW/FindNextFileW give, one a line
//   host_client hold <path>...        opens each path, prints "held <n>", waits for the end of stdin
// Exits 0 when the calls succeeded, otherwise prints "error <code>" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <string>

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
  return 2;
}
