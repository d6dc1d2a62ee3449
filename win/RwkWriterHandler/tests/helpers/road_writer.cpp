// An ordinary program of the machine that writes one file with the Win32 calls:
//   road_writer <path> <bytes> <seed> <request bytes> [step] [packed] [shared]
// The bytes are the pattern of `seed` (testsupport/seeded_bytes.h). Prints "written <n>" and exits 0,
// or prints "error <step> <code>" and exits 1. With "step" it prints "at <n>" after each write and
// waits for a line on its standard input before going on. With "packed" the file is written as the
// Divar writes a copy: packed, with no volume flush at its close. With "shared" other programs may
// read and delete the file while it is open (by default they may not open it for its bytes at all).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "jovmfctl.h"
#include "testsupport/seeded_bytes.h"
#include "win32/file.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::u16string path = jov::Utf8ToUtf16(argv[1]);
  const size_t size = std::strtoull(argv[2], nullptr, 10);
  const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const size_t request = std::strtoull(argv[4], nullptr, 10);
  const std::vector<uint8_t> bytes = jov::testing::SeededBytes(size, seed);
  const auto flag = [&](const char* name) {
    for (int i = 5; i < argc; ++i) {
      if (std::string(argv[i]) == name) return true;
    }
    return false;
  };
  const bool step = flag("step");
  const DWORD share = flag("shared") ? FILE_SHARE_READ | FILE_SHARE_DELETE : 0;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("error create %u\n", GetLastError());
    return 1;
  }
  DWORD option = 0x10, returned = 0;
  if (flag("packed") &&
      !DeviceIoControl(file, RWKFSCTL_SET_FILE_CONTROL_OPTION, &option, sizeof option, nullptr, 0, &returned, nullptr)) {
    std::printf("error option %u\n", GetLastError());
    return 1;
  }
  size_t total = 0;
  for (size_t at = 0; at < size; at += request) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min(request, size - at));
    if (!WriteFile(file, bytes.data() + at, n, &written, nullptr) || written != n) {
      std::printf("error write %u\n", GetLastError());
      return 1;
    }
    total += written;
    if (step) {
      std::printf("at %zu\n", total);
      std::fflush(stdout);
      for (int c = 0; (c = std::getchar()) != EOF && c != '\n';) {
      }
    }
  }
  if (!CloseHandle(file)) {
    std::printf("error close %u\n", GetLastError());
    return 1;
  }
  std::printf("written %zu\n", total);
  return 0;
}
