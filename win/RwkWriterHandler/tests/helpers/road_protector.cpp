// A program of the machine that protects a volume from change, as the Utility does while it reads the
// volume's tree, and holds the protection until its standard input ends (or it is killed) without ending
// it:
//   road_protector <drive letter>
// Prints "protected" once the volume is protected, or "error <code>" and exits 1.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rwkfsctl.h"
#include "win32/file.h"

int main(int argc, char** argv) {
  if (argc != 2 || !argv[1][0]) {
    std::printf("error usage\n");
    return 1;
  }
  const std::u16string path = u"\\\\.\\" + std::u16string(1, static_cast<char16_t>(argv[1][0])) + u":";
  HANDLE volume =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD bytes = 0;
  if (volume == INVALID_HANDLE_VALUE ||
      !DeviceIoControl(volume, RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE, nullptr, 0, nullptr, 0, &bytes, nullptr)) {
    std::printf("error %u\n", GetLastError());
    return 1;
  }
  std::printf("protected\n");
  std::fflush(stdout);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
