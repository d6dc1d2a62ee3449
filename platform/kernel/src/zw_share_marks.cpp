// Share marks: share access of local files between processes. An open with read, write or delete
// access holds a shared byte-range lock (an open file description lock, F_OFD_SETLK) on one byte per
// access it has and one per access it does not share, at the far end of the file's offset range where
// no data and no caller's lock lie. A new open first holds its own marks, then tests the bytes that
// would conflict with it; a mark of any other open description makes it a sharing violation, and it
// drops its marks again. Two opens racing each other may thus both fail, but never both succeed.
// The system drops the locks of a process that ends, so a dead process denies nothing.
#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "zw_internal.h"

namespace jov::kernel {
namespace {

enum Mark : off_t { kReads, kWrites, kDeletes, kDeniesRead, kDeniesWrite, kDeniesDelete, kMarkCount };

constexpr off_t kMarksAt = kShareMarksAt;
static_assert(kMarksAt + kMarkCount < std::numeric_limits<off_t>::max());

bool SetMarks(int fd, short type, off_t first, off_t count) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarksAt + first;
  lock.l_len = count;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether an open description other than fd's holds the mark.
bool HeldElsewhere(int fd, Mark mark) {
  struct flock lock {};
  lock.l_type = F_WRLCK;  // conflicts with any shared lock of another description
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarksAt + mark;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A descriptor of the file that can hold shared locks: fd when it was opened for reading, otherwise
// a read-only one of its own (-1 when the file cannot be opened for reading).
int MarksDescriptor(int fd) {
  const int mode = fcntl(fd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) != O_WRONLY) return fd;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

NTSTATUS TakeShareMarks(HostFile* file, ACCESS_MASK access, ULONG share) {
  const bool reads = access & (FILE_READ_DATA | FILE_EXECUTE);
  const bool writes = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
  const bool deletes = access & DELETE;
  if (!reads && !writes && !deletes) return STATUS_SUCCESS;  // opens without data access share with all
  const int fd = MarksDescriptor(file->fd);
  if (fd < 0) return STATUS_SUCCESS;  // unreadable: only this process's opens are checked
  const bool holds[kMarkCount] = {reads, writes, deletes, !(share & FILE_SHARE_READ), !(share & FILE_SHARE_WRITE),
                                  !(share & FILE_SHARE_DELETE)};
  bool held = true;
  for (off_t mark = 0; mark < kMarkCount && held; ++mark) {
    if (holds[mark]) held = SetMarks(fd, F_RDLCK, mark, 1);
  }
  file->marksFd = fd;
  if (!held) {
    // A file system without such locks: only this process's opens are checked.
    ReleaseShareMarks(file);
    return STATUS_SUCCESS;
  }
  // What each mark of this open conflicts with: an access with the others' denial of it, a denial
  // with the others' access.
  const bool conflict = (reads && HeldElsewhere(fd, kDeniesRead)) ||
                        (writes && HeldElsewhere(fd, kDeniesWrite)) || (deletes && HeldElsewhere(fd, kDeniesDelete)) ||
                        (holds[kDeniesRead] && HeldElsewhere(fd, kReads)) ||
                        (holds[kDeniesWrite] && HeldElsewhere(fd, kWrites)) ||
                        (holds[kDeniesDelete] && HeldElsewhere(fd, kDeletes));
  if (conflict) {
    ReleaseShareMarks(file);
    return STATUS_SHARING_VIOLATION;
  }
  return STATUS_SUCCESS;
}

void ReleaseShareMarks(HostFile* file) {
  if (file->marksFd < 0) return;
  SetMarks(file->marksFd, F_UNLCK, 0, kMarkCount);
  if (file->marksFd != file->fd) close(file->marksFd);
  file->marksFd = -1;
}

}  // namespace jov::kernel
