// Byte-range locks of host files. Windows locks belong to a handle, never merge or split, and an
// unlock names one lock exactly; a shared lock forbids writing to everyone, its own handle too, and
// an exclusive one forbids others to read or write. The handle's list keeps those rules for its own
// requests. Between handles, in this process or another, the locks are open file description locks
// (F_OFD_*) on a descriptor of the handle: shared as read locks, exclusive as write locks, so the
// system finds conflicts with other handles and drops the locks of a process that ends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "zw_internal.h"

namespace jov::kernel {
namespace {

bool Overlap(uint64_t offset, uint64_t length, const HostRangeLock& lock) {
  return length && lock.length && offset < lock.offset + lock.length && lock.offset < offset + length;
}

// The part of a range that other processes see (below the share marks); false when none.
bool Visible(uint64_t offset, uint64_t length, struct flock* range) {
  if (!length || offset >= static_cast<uint64_t>(kShareMarksAt)) return false;
  range->l_whence = SEEK_SET;
  range->l_start = static_cast<off_t>(offset);
  range->l_len = static_cast<off_t>(std::min<uint64_t>(length, kShareMarksAt - offset));
  return true;
}

// The handle's lock descriptor: its own when it reads and writes, else one of its own for both;
// failing that (a file the caller may not both read and write), its own descriptor.
int LocksFd(HostFile* file) {
  if (file->locksFd >= 0) return file->locksFd;
  const int mode = fcntl(file->fd, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR) return file->locksFd = file->fd;
  const std::string self = "/proc/self/fd/" + std::to_string(file->fd);
  const int fd = open(self.c_str(), O_RDWR | O_CLOEXEC);
  return file->locksFd = fd >= 0 ? fd : file->fd;
}

// The lock type of a Windows lock on the handle's lock descriptor. A descriptor that cannot both read
// and write holds what its mode allows: a read-only one holds exclusive locks shared, a write-only
// one (a file the caller may not read) holds shared locks exclusive.
short TypeOf(HostFile* file, bool exclusive) {
  const int mode = fcntl(LocksFd(file), F_GETFL) & O_ACCMODE;
  if (mode == O_WRONLY) return F_WRLCK;
  return exclusive && mode == O_RDWR ? F_WRLCK : F_RDLCK;
}

}  // namespace

NTSTATUS LockHostRange(HostFile* file, uint64_t offset, uint64_t length, ULONG key, bool failImmediately,
                       bool exclusive) {
  if (length && offset + length - 1 < offset) return STATUS_INVALID_LOCK_RANGE;
  std::unique_lock guard(file->locksMutex);
  for (const HostRangeLock& held : file->rangeLocks) {
    // The handle's own locks never wait for the handle: a conflict with them is not granted.
    if (Overlap(offset, length, held) && (exclusive || held.exclusive)) return STATUS_LOCK_NOT_GRANTED;
  }
  struct flock range {};
  if (Visible(offset, length, &range)) {
    range.l_type = TypeOf(file, exclusive);
    const int fd = LocksFd(file);
    int result;
    if (failImmediately) {
      result = fcntl(fd, F_OFD_SETLK, &range);
    } else {
      // The wait holds a descriptor of its own on the same description, so that the handle's cleanup
      // may close the handle's meanwhile; a lock granted after the cleanup is given up again.
      const int waitFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (waitFd < 0) return NtStatusFromErrno(errno);
      guard.unlock();  // the handle's other requests go on while this one waits
      do {
        result = fcntl(waitFd, F_OFD_SETLKW, &range);
      } while (result != 0 && errno == EINTR);
      const int waitErrno = errno;
      guard.lock();
      const bool cleanedUp = file->locksFd < 0;
      if (result == 0 && cleanedUp) {
        range.l_type = F_UNLCK;
        fcntl(waitFd, F_OFD_SETLK, &range);
      }
      close(waitFd);
      if (cleanedUp) return STATUS_CANCELLED;
      errno = waitErrno;
    }
    if (result != 0) {
      return errno == EAGAIN || errno == EACCES || errno == EDEADLK ? STATUS_LOCK_NOT_GRANTED : NtStatusFromErrno(errno);
    }
  }
  file->rangeLocks.push_back({offset, length, key, exclusive});
  return STATUS_SUCCESS;
}

NTSTATUS UnlockHostRange(HostFile* file, uint64_t offset, uint64_t length, ULONG key) {
  std::lock_guard guard(file->locksMutex);
  auto& locks = file->rangeLocks;
  auto it = std::find_if(locks.begin(), locks.end(), [&](const HostRangeLock& held) {
    return held.offset == offset && held.length == length && held.key == key;
  });
  if (it == locks.end()) return STATUS_RANGE_NOT_LOCKED;
  locks.erase(it);
  struct flock range {};
  if (!Visible(offset, length, &range)) return STATUS_SUCCESS;
  const int fd = LocksFd(file);
  range.l_type = F_UNLCK;
  fcntl(fd, F_OFD_SETLK, &range);
  // The description merged the handle's overlapping locks: those that stay are held again.
  for (const HostRangeLock& held : locks) {
    if (!Overlap(offset, length, held)) continue;
    const uint64_t from = std::max(offset, held.offset);
    const uint64_t to = std::min(offset + length, held.offset + held.length);
    struct flock again {};
    if (!Visible(from, to - from, &again)) continue;
    again.l_type = TypeOf(file, held.exclusive);
    fcntl(fd, F_OFD_SETLK, &again);
  }
  return STATUS_SUCCESS;
}

NTSTATUS CheckHostRangeAccess(HostFile* file, int64_t offset, uint64_t length, bool write) {
  if (offset < 0) return STATUS_SUCCESS;
  std::lock_guard guard(file->locksMutex);
  for (const HostRangeLock& held : file->rangeLocks) {
    if (write && !held.exclusive && Overlap(offset, length, held)) return STATUS_FILE_LOCK_CONFLICT;
  }
  struct flock range {};
  if (!Visible(offset, length, &range)) return STATUS_SUCCESS;
  // Asked on the descriptor that holds the handle's own locks, which never conflict with it.
  range.l_type = write ? F_WRLCK : F_RDLCK;
  const int fd = file->locksFd >= 0 ? file->locksFd : file->fd;
  if (fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) return STATUS_FILE_LOCK_CONFLICT;
  return STATUS_SUCCESS;
}

void ReleaseHostRanges(HostFile* file) {
  std::lock_guard guard(file->locksMutex);
  file->rangeLocks.clear();
  if (file->locksFd < 0) return;
  struct flock range {};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = kShareMarksAt;
  fcntl(file->locksFd, F_OFD_SETLK, &range);
  if (file->locksFd != file->fd) close(file->locksFd);
  file->locksFd = -1;
}

}  // namespace jov::kernel
