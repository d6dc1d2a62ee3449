// jovfile: lists folders, prints files and shows drives through the Win32 file calls, so that local
// paths and the kernel host's drive letters ("E:\...") are reached as the system's programs reach them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/machine.h"
#include "base/text.h"
#include "win32/file.h"

namespace {

const char kUsage[] =
    "usage: jovfile <command> ...\n"
    "  drives          the drive letters and their kinds\n"
    "  ls <pattern>    the entries a listing gives, e.g. 'E:\\*'\n"
    "  cat <file>      the file's bytes on standard output\n"
    "  vol <root>      the volume's label, file system, serial number and sizes, e.g. 'E:\\'\n"
    "  --help          this text (with any command: changes nothing)\n"
    "The machine is JOV_ROOT (default: the checkout's var/), which must exist; E: and the other letters of\n"
    "its drive units answer while its kernel host runs (jovhost start).\n";

// The words for the errors the file calls give, in a Linux user's terms where there is one.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return "No such file or directory";
    case ERROR_PATH_NOT_FOUND: return "No such folder";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_INVALID_DRIVE: return "No such drive letter";
    case ERROR_NOT_READY: return "The drive is not ready (no cartridge, or its volume is not mounted)";
    case ERROR_SHARING_VIOLATION: return "The file is in use by another program";
    case ERROR_WRITE_PROTECT: return "The medium is write-protected";
    case ERROR_INVALID_NAME: return "The name is not valid (none of : * ? \" < > | \\, no trailing dot or blank)";
    case ERROR_FILENAME_EXCED_RANGE: return "The name is too long";
    case ERROR_DIRECTORY: return "Not a folder";
    case ERROR_UNRECOGNIZED_VOLUME:
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT: return "The volume was refused (not recognised or damaged; jovhost status says why)";
    case ERROR_UNRECOGNIZED_MEDIA: return "The medium is not recognised";
    case ERROR_NO_MEDIA_IN_DRIVE: return "No cartridge in the drive";
    case ERROR_IO_DEVICE: return "Input/output error";
    case ERROR_CRC: return "The data could not be read (medium error)";
    case ERROR_GEN_FAILURE: return "The device failed the request";
    case ERROR_INVALID_PARAMETER: return "Invalid argument";
  }
  for (int e = 1; e < 134; ++e) {  // an error that is an errno's: its words
    if (Win32ErrorFromErrno(e) == error) return std::strerror(e);
  }
  return "Unknown error";
}

int Fail(const std::string& what, DWORD error = GetLastError()) {
  std::fprintf(stderr, "jovfile: %s: %s (Win32 error %u)\n", what.c_str(), ErrorText(error).c_str(), error);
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
    const DWORD error = GetLastError();
    // Nothing matches a wildcard in a folder that exists: an empty listing. A folder that does not exist,
    // or a name without wildcard that is not there, is an error.
    const size_t cut = pattern.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "." : pattern.substr(0, cut + 1);
    const bool wildcard = pattern.find_first_of("*?", cut == std::string::npos ? 0 : cut) != std::string::npos;
    if (error != ERROR_FILE_NOT_FOUND) return Fail(pattern, error);
    const DWORD attributes = GetFileAttributesW(jov::Utf8ToUtf16(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail(folder, attributes == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DIRECTORY);
    }
    if (!wildcard) return Fail(pattern, error);
    std::printf("%s: no entries\n", pattern.c_str());
    return 0;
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
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(jov::Utf8ToUtf16(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      std::fprintf(stderr, "jovfile: %s: Is a folder (jovfile ls '%s\\*' lists it)\n", path.c_str(), path.c_str());
      return 1;
    }
    return Fail(path, error);
  }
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
  // Help is answered before anything is looked at.
  const auto asksForHelp = [](const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; };
  if ((argc > 1 && std::strcmp(argv[1], "help") == 0) || std::any_of(argv + 1, argv + argc, asksForHelp)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (const std::string problem = jov::MachineRootProblem(); !problem.empty()) {
    std::fprintf(stderr, "jovfile: %s\n", problem.c_str());
    return 1;
  }
  if (command == "drives" && argc == 2) return Drives();
  if (command == "ls" && argc == 3) return List(argv[2]);
  if (command == "cat" && argc == 3) return Cat(argv[2]);
  if (command == "vol" && argc == 3) return Volume(argv[2]);
  std::fputs(kUsage, stderr);
  return 2;
}
