// File calls built on the open, read and write calls: copy, the narrow-name forms, temporary folder and
// names, and the file-time conversions.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/status.h"
#include "base/text.h"
#include "win32/file.h"

namespace {

using jov::win32::Fail;

std::u16string Wide(LPCSTR s) { return s ? jov::Utf8ToUtf16(s) : std::u16string(); }

// Copies `text` and its NUL into the buffer: the length without the NUL, or the size needed.
template <typename Char>
DWORD CopyOut(const std::basic_string<Char>& text, DWORD bufferLength, Char* buffer) {
  if (!buffer || bufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// A folder named by a variable: a Windows path as it stands, a Linux path in the Windows form of the
// drive that holds it.
std::u16string FolderOf(const char* value) {
  if (!value || !*value) return {};
  if (value[0] == '/') return jov::HostToDosPath(value);
  return jov::Utf8ToUtf16(value);
}

std::u16string TempPath() {
  std::u16string folder;
  for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
    folder = FolderOf(std::getenv(name));
    if (!folder.empty()) break;
  }
  if (folder.empty()) folder = jov::HostToDosPath("/tmp");
  if (folder.empty()) folder = u"C:\\tmp";
  if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  return folder;
}

}  // namespace

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) return Fail(ERROR_INVALID_PARAMETER);
  HANDLE source = CreateFileW(existingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(source, &info)) {
    const DWORD error = GetLastError();
    CloseHandle(source);
    return Fail(error);
  }
  const DWORD attributes = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  HANDLE target = CreateFileW(newFileName, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                              attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(source);
    return Fail(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
  }
  std::vector<char> chunk(1 << 20);
  bool ok = true;
  DWORD error = 0;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(source, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(target, chunk.data(), got, &put, nullptr) || put != got) {
      if (put != got && GetLastError() == 0) SetLastError(ERROR_WRITE_FAULT);
      ok = false;
      break;
    }
  }
  if (ok) ok = SetFileTime(target, nullptr, nullptr, &info.ftLastWriteTime) != FALSE;
  if (!ok) error = GetLastError();
  CloseHandle(source);
  CloseHandle(target);
  if (!ok) {
    DeleteFileW(newFileName);
    return Fail(error);
  }
  return TRUE;
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) return Fail(ERROR_INVALID_PARAMETER);
  return CopyFileW(Wide(existingFileName).c_str(), Wide(newFileName).c_str(), failIfExists);
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  return DeleteFileW(Wide(fileName).c_str());
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) { return CopyOut(TempPath(), bufferLength, buffer); }

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  return CopyOut(jov::Utf16ToUtf8(TempPath()), bufferLength, buffer);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!pathName || !tempFileName) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base = pathName;
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  for (int i = 0; prefix && prefix[i] && i < 3; ++i) base += prefix[i];
  auto nameOf = [&](UINT number) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return base + jov::Utf8ToUtf16(hex) + u".tmp";
  };
  auto give = [&](const std::u16string& name, UINT number) -> UINT {
    if (name.size() >= MAX_PATH) {
      Fail(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::copy(name.begin(), name.end(), tempFileName);
    tempFileName[name.size()] = 0;
    return number;
  };
  if (unique != 0) return give(nameOf(unique), unique & 0xFFFF);
  // Numbers from a random start; the first that makes a new file.
  thread_local std::mt19937 random{std::random_device{}()};
  const UINT start = static_cast<UINT>(random()) & 0xFFFF;
  for (UINT step = 0; step < 0x10000; ++step) {
    const UINT number = ((start + step) & 0xFFFF) ? (start + step) & 0xFFFF : 1;
    const std::u16string name = nameOf(number);
    if (name.size() >= MAX_PATH) return give(name, number);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return give(name, number);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return 0;
  }
  Fail(ERROR_FILE_EXISTS);
  return 0;
}

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WCHAR wide[MAX_PATH];
  const UINT number = GetTempFileNameW(Wide(pathName).c_str(), prefix ? Wide(prefix).c_str() : nullptr, unique, wide);
  if (number == 0) return 0;
  const std::string narrow = jov::Utf16ToUtf8(wide);
  if (narrow.size() >= MAX_PATH) {
    Fail(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::copy(narrow.begin(), narrow.end(), tempFileName);
  tempFileName[narrow.size()] = 0;
  return number;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
  *localFileTime = jov::ToFileTime(jov::SystemTimeToLocalTime(jov::FromFileTime(*fileTime)));
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime) {
  if (!fileTime || !fatDate || !fatTime) return Fail(ERROR_INVALID_PARAMETER);
  if (!jov::TimeToDosDateTime(jov::FromFileTime(*fileTime), fatDate, fatTime)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}
