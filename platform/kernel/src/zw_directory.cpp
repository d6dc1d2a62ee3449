// Directory queries on host folders. The first query of a handle (or a restart) takes the pattern and
// a snapshot of the folder's entries that match it, sorted as the platform's file system lists them
// (by upper-cased name); later queries continue through the snapshot.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "base/text.h"
#include "io_internal.h"
#include "kernel/rtl.h"
#include "kernel/zw_notify.h"
#include "zw_internal.h"

namespace jov::kernel {
namespace {

constexpr WCHAR DOS_STAR = u'<';
constexpr WCHAR DOS_QM = u'>';
constexpr WCHAR DOS_DOT = u'"';

// Whether the name matches the expression, without regard to case. '*' matches any run, '?' one
// character; '<' matches any run that does not pass the name's last period, '>' one character other
// than a period (or nothing before a period or the end), '"' a period (or nothing at the end).
bool NameMatches(std::u16string_view expression, std::u16string_view name) {
  const size_t p = expression.size(), n = name.size();
  size_t lastDot = name.rfind(u'.');
  // reach[i][j]: expression[0..i) can match name[0..j).
  std::vector<char> reach((p + 1) * (n + 1), 0);
  auto at = [&](size_t i, size_t j) -> char& { return reach[i * (n + 1) + j]; };
  at(0, 0) = 1;
  for (size_t i = 0; i < p; ++i) {
    WCHAR e = RtlUpcaseUnicodeChar(expression[i]);
    for (size_t j = 0; j <= n; ++j) {
      if (!at(i, j)) continue;
      WCHAR c = j < n ? RtlUpcaseUnicodeChar(name[j]) : 0;
      switch (e) {
        case u'*':
          for (size_t k = j; k <= n; ++k) at(i + 1, k) = 1;
          break;
        case DOS_STAR: {
          size_t limit = lastDot != std::u16string_view::npos && lastDot >= j ? lastDot : n;
          for (size_t k = j; k <= limit; ++k) at(i + 1, k) = 1;
          break;
        }
        case u'?':
          if (j < n) at(i + 1, j + 1) = 1;
          break;
        case DOS_QM:
          if (j < n && c != u'.') at(i + 1, j + 1) = 1;
          if (j == n || c == u'.') at(i + 1, j) = 1;
          break;
        case DOS_DOT:
          if (j < n && c == u'.') at(i + 1, j + 1) = 1;
          if (j == n) at(i + 1, j) = 1;
          break;
        default:
          if (j < n && c == e) at(i + 1, j + 1) = 1;
          break;
      }
    }
  }
  return at(p, n);
}

std::u16string Upcase(std::u16string_view s) {
  std::u16string result(s);
  for (auto& c : result) c = RtlUpcaseUnicodeChar(c);
  return result;
}

NTSTATUS Scan(HostFile& file, std::u16string_view pattern) {
  file.entries.clear();
  file.nextEntry = 0;
  DIR* dir = opendir(file.node->path.c_str());
  if (!dir) return NtStatusFromErrno(errno);
  while (dirent* d = readdir(dir)) {
    HostDirEntry entry;
    entry.name = Utf8ToUtf16(d->d_name);
    if (!NameMatches(pattern, entry.name)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISLNK(st.st_mode)) {
      FillHostLinkEntry(dirfd(dir), d->d_name, st, &entry);
    } else {
      FillHostDirEntry(st, &entry);
    }
    file.entries.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(file.entries.begin(), file.entries.end(),
            [](const HostDirEntry& a, const HostDirEntry& b) { return Upcase(a.name) < Upcase(b.name); });
  file.scanStarted = true;
  return STATUS_SUCCESS;
}

// The fixed part of a record of the class (up to its FileName), or 0 for a class not served.
ULONG FixedSize(FILE_INFORMATION_CLASS c) {
  switch (c) {
    case FileDirectoryInformation:
      return offsetof(FILE_DIRECTORY_INFORMATION, FileName);
    case FileFullDirectoryInformation:
      return offsetof(FILE_FULL_DIR_INFORMATION, FileName);
    case FileBothDirectoryInformation:
      return offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    case FileNamesInformation:
      return offsetof(FILE_NAMES_INFORMATION, FileName);
    default:
      return 0;
  }
}

// Writes the record's fixed part; the common fields sit at the same places in the directory classes.
void FillFixed(FILE_INFORMATION_CLASS c, const HostDirEntry& e, char* record, ULONG nameBytes) {
  if (c == FileNamesInformation) {
    auto* r = reinterpret_cast<FILE_NAMES_INFORMATION*>(record);
    r->FileIndex = e.index;
    r->FileNameLength = nameBytes;
    return;
  }
  auto* r = reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(record);
  r->FileIndex = e.index;
  r->CreationTime.QuadPart = e.creationTime;
  r->LastAccessTime.QuadPart = e.accessTime;
  r->LastWriteTime.QuadPart = e.writeTime;
  r->ChangeTime.QuadPart = e.changeTime;
  r->EndOfFile.QuadPart = e.size;
  r->AllocationSize.QuadPart = e.allocation;
  r->FileAttributes = e.attributes;
  r->FileNameLength = nameBytes;
}

}  // namespace
}  // namespace jov::kernel

NTSTATUS ZwQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                              PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass, BOOLEAN ReturnSingleEntry,
                              PUNICODE_STRING FileName, BOOLEAN RestartScan) {
  using namespace jov::kernel;
  auto finish = [&](NTSTATUS status, ULONG_PTR information = 0) {
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = information;
    return status;
  };
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return finish(file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceQueryDirectory(device, file.granted(), IoStatusBlock, FileInformation, Length,
                                             FileInformationClass, ReturnSingleEntry, FileName, RestartScan);
  }
  if (!file->directory) return finish(STATUS_INVALID_PARAMETER);
  ULONG fixed = FixedSize(FileInformationClass);
  if (fixed == 0) return finish(STATUS_INVALID_INFO_CLASS);
  if (Length < fixed) return finish(STATUS_INFO_LENGTH_MISMATCH);

  std::lock_guard lock(file->mutex);
  bool first = !file->scanStarted || RestartScan;
  if (first) {
    std::u16string_view pattern = FileName && FileName->Length ? jov::View(*FileName) : std::u16string_view(u"*");
    NTSTATUS status = Scan(*file, pattern);
    if (!NT_SUCCESS(status)) return finish(status);
  }
  if (file->nextEntry >= file->entries.size()) {
    return finish(first && file->entries.empty() ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
  }

  auto* out = static_cast<char*>(FileInformation);
  ULONG used = 0;
  ULONG previous = 0;
  bool any = false;
  while (file->nextEntry < file->entries.size()) {
    const HostDirEntry& e = file->entries[file->nextEntry];
    ULONG offset = (used + 7) & ~7u;
    ULONG nameBytes = static_cast<ULONG>(e.name.size() * sizeof(WCHAR));
    if (any && (offset + fixed + nameBytes > Length)) break;
    char* record = out + offset;
    ULONG room = Length - offset - fixed;
    ULONG copied = std::min(nameBytes, room);
    RtlZeroMemory(record, fixed);
    FillFixed(FileInformationClass, e, record, copied);
    RtlCopyMemory(record + fixed, e.name.data(), copied);
    if (any) reinterpret_cast<ULONG*>(out + previous)[0] = offset - previous;
    previous = offset;
    used = offset + fixed + copied;
    any = true;
    ++file->nextEntry;
    if (copied < nameBytes) return finish(STATUS_BUFFER_OVERFLOW, used);  // the first entry, cut
    if (ReturnSingleEntry) break;
  }
  return finish(STATUS_SUCCESS, used);
}

NTSTATUS ZwNotifyChangeDirectoryFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, ULONG CompletionFilter,
                                     BOOLEAN WatchTree) {
  auto finish = [&](NTSTATUS status) {
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = 0;
    return status;
  };
  if (Event || ApcRoutine || ApcContext) return finish(STATUS_NOT_SUPPORTED);
  jov::kernel::HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return finish(file.status());
  PFILE_OBJECT device = file.deviceFile();
  if (!device) return finish(STATUS_NOT_SUPPORTED);
  return jov::kernel::DeviceNotifyChangeDirectory(device, file.granted(), IoStatusBlock, Buffer, Length,
                                                  CompletionFilter, WatchTree);
}
