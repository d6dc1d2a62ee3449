// Helpers every unit of the library uses: the log call with the unit's source name, the library
// exception's throw, the retried control request and the space trimming of drive texts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "YQEUtilityLib.h"
#include "base/types.h"
#include "logger/logger.h"
#include "registry/winreg.h"
#include "win32/file.h"

namespace YqeUtilityLib {

class DriveCtrl;

enum UtilLogLevel : int { kLogDebug = 1, kLogInfo = 2, kLogWarning = 3 };

// Writes one line of the calling program's log; `source` names the library unit ("DriveCtrl").
template <typename... A>
void utilLog(int level, const char16_t* source, const char16_t* function, int line, const char16_t* format,
             const A&... args) {
  DRULLogger::writeLog(0, level, 0, source, function, line, format, args...);
}

// Throws the library's exception for a failing step, with the throw site's file, function and line.
[[noreturn]] void throwUtilException(uint32_t result, const char* sourcePath, const char16_t* function, int line);

// A control request retried while the driver answers ERROR_RETRY (1237): at most 10 attempts in all,
// with no pause between them. Same arguments as DeviceIoControl.
bool wrapperDeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// The same retries around `attempt` (one DeviceIoControl of `code`, its result; the error in the last
// error).
bool retryDeviceIoControl(DWORD code, const std::function<BOOL()>& attempt);

// Logs `text` under `function` and throws `result`, unless it is 0.
void checkStep(uint32_t result, const char16_t* function, const char16_t* text);

// Follows the driver's back-track until it reports done (status 2); failed (3) throws 0x00220006.
// progress (may be empty) receives the driver's percentage between reads.
void waitForBacktrack(DriveCtrl& drive, const char16_t* function, const std::function<void(uint8_t)>& progress);

// One value of a registry request: `data` points at the caller's variable of `size` bytes. After a
// read, `size` is what the registry reported, `found` tells that a value of `type` was read and
// `notFound` that the value does not exist (both false: another error or another type).
struct RegistryValueEntry {
  const char* valueName;
  uint32_t type;  // REG_DWORD, REG_SZ...
  void* data;
  uint32_t size;
  bool found = false;
  bool notFound = false;
};

// Reads every entry's value from `subKey` under `root`; view 0 none, 1 the 64-bit view, 2 the 32-bit
// view. False only when the key cannot be opened: missing or mistyped values are logged and marked.
bool getRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries, uint8_t view);
// Creates `subKey` under `root` when needed and writes every entry (the rest still after a failure);
// true only when all were written.
bool setRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries);

// The allocation of the file (isFile) or of its parity stream open on `handle`: `count` extents and
// `buffer` replaced by the count followed by count 12-byte entries. 0; 0x04000023 / 0x04000024 when
// the file / the stream has no extent; 0x00120E00 when the request fails.
uint32_t getFileAlloc(bool isFile, uint32_t& count, HANDLE handle, std::unique_ptr<uint8_t[]>& buffer);
// The name of the first alternate (parity) stream of the file open on `handle`. 0; 0x04000021 without
// any stream; 0x00120D00 when the request fails.
uint32_t getParityName(HANDLE handle, std::u16string& name);
// True when the `length` bytes at `data` are all 0 (or there are none).
bool isAllZero(const uint8_t* data, size_t length);

// A file of the volume's tree (symbolic links included, with size 0).
struct FileEntry {
  std::u16string name;
  uint64_t uniqueId = 0;
  uint32_t attributes = 0;
  uint64_t size = 0;
};
struct DirTemp;
struct Dir {
  std::u16string name;
  uint64_t uniqueId = 0;
  std::weak_ptr<Dir> parent;
  uint32_t attributes = 0;
  std::vector<std::shared_ptr<Dir>> dirs;
  std::vector<FileEntry> files;
  std::weak_ptr<DirTemp> temp;  // what a duplication's backup run made of it
};
struct FileTree {
  uint32_t nodeCount = 0;  // as the driver reported it
  std::shared_ptr<Dir> root;
  uint32_t dirCount = 0;   // below the root
  uint32_t fileCount = 0;  // symbolic links included
  uint64_t totalSize = 0;  // of the regular files
};
// Full path to size, in path order.
using FileSizeMap = std::map<std::u16string, uint64_t>;

// The file tree of the volume below `startPath` ("\" for the root) from the driver's node list. 0,
// 0x06000301 when the list does not form a tree under the start node, or drive control's code.
uint32_t makeFileList(DriveCtrl& drive, const std::u16string& startPath, FileTree& tree);
// The same from a node list already read: `count` 288-byte entries after the 8-byte header of `list`.
uint32_t buildFileTree(const std::vector<uint8_t>& list, uint32_t count, const std::u16string& startPath,
                       FileTree& tree);
// Adds every file below `dir` to `files` as prefix + its path (a path already there keeps its size).
void makeFileListSub(FileSizeMap& files, const std::u16string& prefix, const Dir& dir);

// The text without leading and trailing occurrences of `c`.
std::string trimChar(const std::string& text, char c = ' ');

}  // namespace YqeUtilityLib

// A unit defines kLogSource (its name) before using these.
#define UTIL_LOG(level, function, ...) ::YqeUtilityLib::utilLog(level, kLogSource, function, __LINE__, __VA_ARGS__)
#define UTIL_THROW(result, function) ::YqeUtilityLib::throwUtilException(result, __FILE__, function, __LINE__)
