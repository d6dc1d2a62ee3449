// Host files behind the Zw file calls: one HostFile per open (the FsContext of its file object) and
// one HostNode per Linux file, shared by every open of it in this process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/zw.h"

namespace jov::kernel {

struct HostNode {
  std::filesystem::path path;  // where the file is now (renames move it)
  SHARE_ACCESS share{};
  ULONG handles = 0;  // opens of any kind
  bool deletePending = false;
};

// One entry of a directory query, taken when the scan starts.
struct HostDirEntry {
  std::u16string name;
  ULONG attributes = 0;
  int64_t creationTime = 0, accessTime = 0, writeTime = 0, changeTime = 0;
  int64_t size = 0, allocation = 0;
  ULONG index = 0;
};

// A byte-range lock of one handle of a host file.
struct HostRangeLock {
  uint64_t offset = 0, length = 0;
  ULONG key = 0;
  bool exclusive = false;
};

struct HostFile {
  int fd = -1;
  bool link = false;  // a symbolic link opened as itself (FILE_OPEN_REPARSE_POINT); fd is an O_PATH one
  // Times the handle's writes no longer change (set to -1): the last-write time they keep.
  bool keepWriteTime = false;
  timespec keptWriteTime{};
  int marksFd = -1;  // the descriptor holding the open's share marks (fd itself, or one of its own)
  bool directory = false;
  ACCESS_MASK access = 0;
  ULONG options = 0;
  std::shared_ptr<HostNode> node;
  std::mutex mutex;  // position and scan
  int64_t position = 0;
  bool scanStarted = false;
  std::vector<HostDirEntry> entries;
  size_t nextEntry = 0;
  std::mutex locksMutex;  // rangeLocks and locksFd
  std::vector<HostRangeLock> rangeLocks;
  int locksFd = -1;  // the descriptor holding the handle's locks for other processes to see
};

// Offsets from here on hold the share marks; byte-range locks are seen by other processes below it.
inline constexpr int64_t kShareMarksAt = std::numeric_limits<int64_t>::max() - 16;

// A referenced file by handle; the reference goes with the object. A file of a device (not a host
// file) is deviceFile(), which the calls hand to the device as requests.
class HostFileRef {
 public:
  explicit HostFileRef(HANDLE handle);
  ~HostFileRef();
  HostFileRef(const HostFileRef&) = delete;
  HostFileRef& operator=(const HostFileRef&) = delete;
  NTSTATUS status() const { return status_; }
  PFILE_OBJECT deviceFile() const { return file_ ? nullptr : fileObject_; }
  ACCESS_MASK granted() const { return granted_; }
  HostFile* operator->() const { return file_; }
  HostFile& operator*() const { return *file_; }

 private:
  PFILE_OBJECT fileObject_ = nullptr;
  HostFile* file_ = nullptr;
  ACCESS_MASK granted_ = 0;
  NTSTATUS status_;
};

// Share access between processes. The opens of one process are checked against each other with the
// node's SHARE_ACCESS; these marks let the opens of other processes take part. TakeShareMarks checks a
// new open against every other process's marks and holds its own (STATUS_SHARING_VIOLATION on a
// conflict, nothing held); ReleaseShareMarks drops them when the handle goes.
NTSTATUS TakeShareMarks(HostFile* file, ACCESS_MASK access, ULONG share);
void ReleaseShareMarks(HostFile* file);

// Byte-range locks of host files, seen by every process: each handle's locks are kept in its list
// (their exact ranges, for unlocking and for the handle's own reads and writes) and held as open file
// description locks, so the handles of this and other processes meet them.
NTSTATUS LockHostRange(HostFile* file, uint64_t offset, uint64_t length, ULONG key, bool failImmediately,
                       bool exclusive);
NTSTATUS UnlockHostRange(HostFile* file, uint64_t offset, uint64_t length, ULONG key);
// STATUS_FILE_LOCK_CONFLICT when a lock forbids the handle to read or write the range.
NTSTATUS CheckHostRangeAccess(HostFile* file, int64_t offset, uint64_t length, bool write);
// Drops every lock of the handle (its cleanup).
void ReleaseHostRanges(HostFile* file);

// Windows attributes and times of a Linux file.
void FillHostDirEntry(const struct stat& st, HostDirEntry* entry);
// The entry of a symbolic link `name` (relative to `dirFd`, or AT_FDCWD with a full path) whose own
// status is `linkStatus`: a reparse point, a folder when its target is one, of size 0.
void FillHostLinkEntry(int dirFd, const char* name, const struct stat& linkStatus, HostDirEntry* entry);

}  // namespace jov::kernel
