// Files, folders, volumes and devices.
//
// A path on a drive with a local folder (C: is the Linux root unless configured otherwise, see
// base/dos_path.h) is a local file: the process runs the request itself on the kernel runtime's file
// calls, so dispositions, share modes (between the opens of this process), unbuffered alignment,
// delete-on-close and wildcard listings behave as the kernel's host files do. Any other drive letter
// ("E:\dir\file"), and every device ("\\.\E:", "\\.\CdRom0"), belongs to the machine's kernel host:
// the request goes over the host's socket and the host sends it to the driver as a user-mode caller's
// request. Without a running host such paths fail with ERROR_PATH_NOT_FOUND.
//
// Relative paths start at the current Linux folder, which must lie on drive C:. "/" and "\" both
// separate components; "." and ".." are resolved before the request is made.
//
// Overlapped handles (FILE_FLAG_OVERLAPPED) take the offset from the OVERLAPPED; their reads and writes
// return FALSE with ERROR_IO_PENDING and complete later on the OVERLAPPED (its result and event), which
// GetOverlappedResult waits for; the caller keeps the buffer and the OVERLAPPED until then. Their other
// operations (locks) complete before the call returns. ReadDirectoryChangesW waits for a change of a
// cartridge directory; the handle keeps the changes that come between two calls and the next call
// reports them at once (too many for its buffer: TRUE with no records, "list the folder again"). An
// OVERLAPPED makes it pending like a read; closing the handle ends a waiting call with
// ERROR_OPERATION_ABORTED. Local folders are not watched (ERROR_INVALID_FUNCTION).
#pragma once

#include "base/access.h"
#include "base/reparse.h"
#include "base/time.h"
#include "base/types.h"
#include "win32/handle.h"
#include "win32/pipe.h"

using PULARGE_INTEGER = ULARGE_INTEGER*;

constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
// Opens a symbolic link itself, not its target.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
// Accepted; names still match as the volume matches them.
constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x00000001;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x00000002;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;

constexpr DWORD MAX_PATH = 260;

// Symbolic links. A local symbolic link is a reparse point: its attributes carry
// FILE_ATTRIBUTE_REPARSE_POINT (and FILE_ATTRIBUTE_DIRECTORY when it points to a folder), an open with
// FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, and FSCTL_GET_REPARSE_POINT on that handle gives
// its target: an absolute target as "\??\C:\dir" with the print name "C:\dir", a relative one as
// written, with "\" separators and SYMLINK_FLAG_RELATIVE.
constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;
constexpr DWORD SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE = 0x2;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
  FileAllocationInfo = 5,
  FileEndOfFileInfo = 6,
};
struct FILE_BASIC_INFO {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
};
struct FILE_STANDARD_INFO {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  DWORD NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
struct FILE_NAME_INFO {
  DWORD FileNameLength;  // bytes
  WCHAR FileName[1];
};
// FileName: the new name, a Windows path ("E:\dir\new") or a name in the same folder.
struct FILE_RENAME_INFO {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  DWORD FileNameLength;  // bytes
  WCHAR FileName[1];
};
struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};
struct FILE_ALLOCATION_INFO {
  LARGE_INTEGER AllocationSize;
};
struct FILE_END_OF_FILE_INFO {
  LARGE_INTEGER EndOfFile;
};

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer, DWORD size);
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer, DWORD size);
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE find);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR pathName);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
// MoveFileExW without flags: an existing new name fails with ERROR_ALREADY_EXISTS.
BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
// Times of an open file; a null time is neither read nor changed. A time of all ones (both halves
// 0xFFFFFFFF) keeps that time from changing through the handle's later writes.
BOOL GetFileTime(HANDLE file, FILETIME* creationTime, FILETIME* lastAccessTime, FILETIME* lastWriteTime);
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);
// The label of the volume of a root ("E:\\"); a null label removes it. Local drives have no label to
// set (ERROR_ACCESS_DENIED).
BOOL SetVolumeLabelW(LPCWSTR rootPathName, LPCWSTR volumeName);
// A symbolic link at `symlinkFileName` to `targetFileName` (absolute, or relative to the link's folder).
// Local drives only: a cartridge volume records no links (ERROR_NOT_SUPPORTED).
BOOLEAN CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags);
// The path itself when it exists (a machine has no 8.3 names); the length copied, or the size needed
// when `shortPath` is too small, 0 with the error otherwise.
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size);
// Codes of the file-system device type (FSCTL_...) go to the file system, the others to the device.
// A buffer given as null with a non-zero length fails with ERROR_NOACCESS; output that does not fit
// gives ERROR_MORE_DATA (with what fits) or ERROR_INSUFFICIENT_BUFFER as the driver answers.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
// The same of the volume that holds an open file (FILE_READ_ONLY_VOLUME among the flags of a volume
// mounted read-only).
BOOL GetVolumeInformationByHandleW(HANDLE file, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                                   LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                                   LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize);
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes);
// The allocation unit and the cluster counts of the volume of `rootPathName` (null: the current drive);
// counts above 0xFFFFFFFF are given as 0xFFFFFFFF.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
// Local drives and the kernel host's letters.
DWORD GetLogicalDrives();
// The roots of GetLogicalDrives as "E:\\" strings, each ended by a NUL, the list ended by one more; the
// length copied without the last NUL, or the size needed (with it) when `bufferLength` is too small.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);
// DRIVE_FIXED for a local drive (DRIVE_REMOVABLE when its disk is removable, win32/host_devices.h),
// DRIVE_REMOVABLE for a letter of the kernel host, DRIVE_NO_ROOT_DIR else.
UINT GetDriveTypeW(LPCWSTR rootPathName);
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped, LPVOID completionRoutine);

// Copies a file's data, attributes and last-write time; with `failIfExists` an existing new name fails
// with ERROR_FILE_EXISTS, else it is replaced. The source is opened for reading with read sharing; a
// copy that fails part-way is removed.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
BOOL DeleteFileA(LPCSTR fileName);
// The process's folder for temporary files, with a final backslash: TMP, else TEMP (a Windows path, or
// a Linux one on a drive), else TMPDIR, else "/tmp" in Windows form. The length copied without the
// NUL, or the size needed (with it) when `bufferLength` is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
// `pathName` + "\" + the first three characters of `prefix` + the number in hexadecimal + ".tmp" into
// `tempFileName` (MAX_PATH characters). With `unique` 0 the number is chosen so that the file is new
// and the file is created (empty); otherwise the name is only formed. The number used, 0 on failure.
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
// A UTC file time in the machine's local time.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
// The packed DOS date and time of a file time (two-second steps); ERROR_INVALID_PARAMETER outside
// 1980-2107.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime);

namespace jov::win32 {

// Opens a path that is not a pipe (CreateFileW hands such paths here).
HANDLE OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                DWORD flagsAndAttributes);

}  // namespace jov::win32
