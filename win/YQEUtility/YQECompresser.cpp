#include "YQECompresser.h"

#include <cstring>
#include <set>

#include "UtilityLog.h"
#include "base/text.h"
#include "win32/file.h"
#include "win32/memory.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQECompresser.cpp";

constexpr int kOpenTruncate = 0x0200;

HANDLE handleOf(INT_PTR file) { return reinterpret_cast<HANDLE>(file); }
INT_PTR fileOf(HANDLE handle) { return reinterpret_cast<INT_PTR>(handle); }

// The last element of a path.
std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The cabinet's names, compared without case as the system's file names are; a name already taken gets
// the first free number before its extension.
class CabinetNames {
 public:
  std::string take(const std::string& name) {
    if (taken_.insert(upper(name)).second) return name;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
    for (int number = 2;; ++number) {
      std::string numbered = stem + "(" + std::to_string(number) + ")" + extension;
      if (taken_.insert(upper(numbered)).second) return numbered;
    }
  }

 private:
  std::set<std::string> taken_;
};

// The most file data one cabinet folder holds: a larger file can never be packed.
constexpr uint64_t kLargestFile = 0x7FFF8000ull;

// Whether the file is larger than a cabinet can hold (a file whose size cannot be read is not).
bool tooLarge(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(jov::Utf8ToUtf16(path).c_str(), GetFileExInfoStandard, &data)) return false;
  return ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) > kLargestFile;
}

bool addOne(HFCI context, const std::string& source, const std::string& name) {
  return FCIAddFile(context, const_cast<char*>(source.c_str()), const_cast<char*>(name.c_str()), FALSE, nullptr,
                    YQECompresser::callbackStatus, YQECompresser::callbackGetOpenInfo, tcompTYPE_MSZIP) != FALSE;
}

}  // namespace

int YQECompresser::callbackFilePlaced(PCCAB, char*, long, BOOL, void*) { return 0; }

long YQECompresser::callbackStatus(UINT, ULONG, ULONG, void*) { return 0; }

void* YQECompresser::callbackAlloc(ULONG bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void YQECompresser::callbackFree(void* memory) { HeapFree(GetProcessHeap(), 0, memory); }

INT_PTR YQECompresser::callbackOpen(char* file, int flags, int, int* error, void*) {
  HANDLE handle = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    handle = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (handle != INVALID_HANDLE_VALUE && (flags & kOpenTruncate)) {
    // A file opened to be written anew loses what it held.
    SetEndOfFile(handle);
  }
  if (handle == INVALID_HANDLE_VALUE && error) *error = static_cast<int>(GetLastError());
  return fileOf(handle);
}

UINT YQECompresser::callbackRead(INT_PTR file, void* memory, UINT bytes, int* error, void*) {
  DWORD read = 0;
  if (!ReadFile(handleOf(file), memory, bytes, &read, nullptr)) {
    if (error) *error = static_cast<int>(GetLastError());
    return static_cast<UINT>(-1);
  }
  return read;
}

UINT YQECompresser::callbackWrite(INT_PTR file, void* memory, UINT bytes, int* error, void*) {
  DWORD written = 0;
  if (!WriteFile(handleOf(file), memory, bytes, &written, nullptr) && error) *error = static_cast<int>(GetLastError());
  return written;
}

int YQECompresser::callbackClose(INT_PTR file, int*, void*) {
  CloseHandle(handleOf(file));
  return 0;
}

long YQECompresser::callbackSeek(INT_PTR file, long distance, int method, int* error, void*) {
  LARGE_INTEGER move{}, position{};
  move.QuadPart = distance;
  if (!SetFilePointerEx(handleOf(file), move, &position, static_cast<DWORD>(method))) {
    if (error) *error = static_cast<int>(GetLastError());
    return -1;
  }
  return static_cast<long>(position.QuadPart);
}

int YQECompresser::callbackDelete(char* file, int*, void*) {
  DeleteFileA(file);
  return 0;
}

BOOL YQECompresser::callbackGetTempFile(char* name, int size, void*) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH || GetTempFileNameA(folder, "xx", 0, path) == 0) return FALSE;
  if (std::strlen(path) >= static_cast<size_t>(size)) {
    DeleteFileA(path);
    return FALSE;
  }
  std::strcpy(name, path);
  return TRUE;
}

INT_PTR YQECompresser::callbackGetOpenInfo(char* name, USHORT* date, USHORT* time, USHORT* attributes, int* error,
                                           void*) {
  HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD lastError = GetLastError();
    UTILITY_INFO(u"YQECompresser::callbackGetOpenInfo", u"Log export %hs open error GetLastError=%d", name, lastError);
    if (error) *error = static_cast<int>(lastError);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILETIME local{};
  if (GetFileInformationByHandle(handle, &info) && FileTimeToLocalFileTime(&info.ftLastWriteTime, &local)) {
    FileTimeToDosDateTime(&local, date, time);
  }
  *attributes = static_cast<USHORT>(info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
  return fileOf(handle);
}

bool YQECompresser::AddFile(HFCI context, const std::vector<std::string>& files, const std::string& copyFolder,
                            std::vector<std::string>& failed, std::vector<std::string>& copied) {
  constexpr const WCHAR* kFunction = u"YQECompresser::AddFile";
  CabinetNames names;
  for (const std::string& path : files) {
    const std::string own = nameOf(path);
    const std::string name = names.take(own);
    if (name != own) UTILITY_INFO(kFunction, u"%hs packed as %hs: the name is taken", path.c_str(), name.c_str());
    if (tooLarge(path)) {
      UTILITY_INFO(kFunction, u"%hs is larger than a cabinet holds", path.c_str());
      failed.push_back(own);
      continue;
    }
    if (addOne(context, path, name)) continue;
    UTILITY_INFO(kFunction, u"FCIAddFile error GetLastError=%d", GetLastError());

    // The copy lies in the cabinet's own folder, never beside a source that belongs to another program.
    const std::string copyName = names.take(name + ".tmp");
    const std::string copy = copyFolder + copyName;
    if (!CopyFileA(path.c_str(), copy.c_str(), FALSE)) {
      UTILITY_INFO(kFunction, u"CopyFile(%hs, %hs) error GetLastError=%d", path.c_str(), copy.c_str(), GetLastError());
      failed.push_back(own);
      continue;
    }
    UTILITY_INFO(kFunction, u"CopyFile(%hs, %hs)", path.c_str(), copy.c_str());
    if (addOne(context, copy, copyName)) {
      copied.push_back(copy);
    } else {
      failed.push_back(own);
    }
    if (!DeleteFileA(copy.c_str())) {
      UTILITY_INFO(kFunction, u"::DeleteFile(%s) error. GetLastError()=0x%08X", jov::Utf8ToUtf16(copy).c_str(),
                   GetLastError());
    }
  }
  return true;
}

bool YQECompresser::doCompressedMSZip(const std::string& directoryPath, const std::string& zipFileName,
                                      const std::vector<std::string>& files, std::vector<std::string>& failed,
                                      std::vector<std::string>& copied) {
  CCAB cabinet{};
  if (zipFileName.size() >= sizeof cabinet.szCab || directoryPath.size() >= sizeof cabinet.szCabPath) {
    UTILITY_INFO(u"YQECompresser::doCompressedMSZip", u"cabinet path too long %hs%hs", directoryPath.c_str(),
                 zipFileName.c_str());
    return false;
  }
  std::strcpy(cabinet.szCab, zipFileName.c_str());
  std::strcpy(cabinet.szCabPath, directoryPath.c_str());
  ERF error{};
  HFCI context = FCICreate(&error, callbackFilePlaced, callbackAlloc, callbackFree, callbackOpen, callbackRead,
                           callbackWrite, callbackClose, callbackSeek, callbackDelete, callbackGetTempFile, &cabinet,
                           nullptr);
  bool flushed = false;
  if (context) {
    AddFile(context, files, directoryPath, failed, copied);
    flushed = FCIFlushCabinet(context, FALSE, nullptr, callbackStatus) != FALSE;
    FCIDestroy(context);
  }
  if (error.fError) {
    UTILITY_INFO(u"YQECompresser::doCompressedMSZip", u"compress error. operation(%d) errorcode(%d)", error.erfOper,
                 error.erfType);
  }
  return flushed;
}
