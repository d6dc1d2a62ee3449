// jovfile: lists folders, prints files and shows drives through the Win32 file calls, so that local
// paths and the kernel host's drive letters ("E:\...") are reached as the system's programs reach them.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text.h"
#include "win32/file.h"

namespace {

const char kUsage[] =
    "usage: jovfile <command> ...\n"
    "  drives          the drive letters and their kinds\n"
    "  ls <pattern>    the entries a listing gives, e.g. 'E:\\*'\n"
    "  cat <file>      the file's bytes on standard output\n"
    "  vol <root>      the volume's label, file system, serial number and sizes, e.g. 'E:\\'\n"
    "  --help          this text\n";

int Fail(const std::string& what) {
  std::fprintf(stderr, "jovfile: %s: Win32 error %u\n", what.c_str(), GetLastError());
  return 1;
}

int Drives() {
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    const std::u16string root = std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":\\";
    const UINT type = GetDriveTypeW(root.c_str());
    std::printf("%c: %s\n", 'A' + i, type == DRIVE_FIXED ? "local" : type == DRIVE_REMOVABLE ? "cartridge" : "other");
  }
  return 0;
}

int List(const std::string& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(jov::Utf8ToUtf16(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      std::printf("%s: no entries\n", pattern.c_str());
      return 0;
    }
    return Fail(pattern);
  }
  do {
    const uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    std::printf("%s %12llu %s\n", (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "d" : "-",
                static_cast<unsigned long long>(size), jov::Utf16ToUtf8(data.cFileName).c_str());
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  SetLastError(error);
  return error == ERROR_NO_MORE_FILES ? 0 : Fail(pattern);
}

int Cat(const std::string& path) {
  HANDLE file = CreateFileW(jov::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(path);
  static char buffer[1 << 20];
  DWORD done = 0;
  int result = 0;
  while (true) {
    if (!ReadFile(file, buffer, sizeof buffer, &done, nullptr)) {
      result = Fail(path);
      break;
    }
    if (!done) break;
    std::fwrite(buffer, 1, done, stdout);
  }
  CloseHandle(file);
  return result;
}

int Volume(const std::string& root) {
  const std::u16string path = jov::Utf8ToUtf16(root);
  WCHAR label[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
  DWORD serial = 0, longest = 0, flags = 0;
  if (!GetVolumeInformationW(path.c_str(), label, MAX_PATH + 1, &serial, &longest, &flags, system, MAX_PATH + 1)) {
    return Fail(root);
  }
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) return Fail(root);
  std::printf("label \"%s\" file system %s serial %04X-%04X\n", jov::Utf16ToUtf8(label).c_str(),
              jov::Utf16ToUtf8(system).c_str(), serial >> 16, serial & 0xFFFF);
  std::printf("bytes total %llu used %llu free %llu\n", static_cast<unsigned long long>(total.QuadPart),
              static_cast<unsigned long long>(total.QuadPart - free.QuadPart),
              static_cast<unsigned long long>(free.QuadPart));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "drives" && argc == 2) return Drives();
  if (command == "ls" && argc == 3) return List(argv[2]);
  if (command == "cat" && argc == 3) return Cat(argv[2]);
  if (command == "vol" && argc == 3) return Volume(argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
