// The cross-process log lock: a robust process-shared mutex in a file of the machine's runtime folder,
// mapped by every process of the profile with the interprocess library.
//
// Robust: when a holder dies (killed, crashed), the next taker is told so and takes the lock over,
// so a dead process never blocks the others. A mutex left locked by a process of an earlier boot is
// not robust in that way, so the file also records the boot it was set up in; the first process of
// a new boot sets the mutex up again. That check runs once per process, under a file lock, which the
// system drops with its holder and which nothing survives a reboot. A new file's mutex is set up
// whether or not the boot can be told, so the mutex is robust in every case.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/interprocess/file_mapping.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/machine.h"
#include "logger/log_file_manager.h"

namespace DRULLogger {
namespace {

namespace bip = boost::interprocess;

constexpr int kSpins = 200;

// The content of the lock file.
struct SharedLock {
  char bootId[40];  // empty when the boot could not be told
  pthread_mutex_t mutex;
  uint32_t ready;  // kReady once the mutex has been set up
};

constexpr uint32_t kReady = 0x4A4F564C;

std::string g_bootIdFile = "/proc/sys/kernel/random/boot_id";

// The boot's identity; empty when it cannot be read.
std::string currentBootId() {
  std::string id;
  std::getline(std::ifstream(g_bootIdFile), id);
  return id.substr(0, sizeof(SharedLock::bootId) - 1);
}

void initializeMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct CrossProcessLock::File {
  bip::file_mapping mapping;
  bip::mapped_region region;
  SharedLock* shared = nullptr;
};

CrossProcessLock::CrossProcessLock(const char* lockName) {
  const std::string path = (jov::RuntimeDir() / lockName).string();
  const Descriptor file{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660)};
  if (file.fd < 0) throw std::system_error(errno, std::generic_category(), path);
  // Every user of the machine may take the lock (the runtime folder admits only them).
  ::fchmod(file.fd, 0660);
  if (::flock(file.fd, LOCK_EX) != 0) throw std::system_error(errno, std::generic_category(), path);
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(SharedLock)) &&
                                     ::ftruncate(file.fd, sizeof(SharedLock)) != 0)) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  auto mapped = std::make_unique<File>();
  mapped->mapping = bip::file_mapping(path.c_str(), bip::read_write);
  mapped->region = bip::mapped_region(mapped->mapping, bip::read_write, 0, sizeof(SharedLock));
  mapped->shared = static_cast<SharedLock*>(mapped->region.get_address());
  SharedLock* shared = mapped->shared;
  const std::string bootId = currentBootId();
  // Without a boot id only a file that was never set up can be told to need it.
  if (shared->ready != kReady ||
      (!bootId.empty() && std::strncmp(shared->bootId, bootId.c_str(), sizeof(SharedLock::bootId)) != 0)) {
    initializeMutex(&shared->mutex);
    std::memset(shared->bootId, 0, sizeof(SharedLock::bootId));
    std::memcpy(shared->bootId, bootId.data(), bootId.size());
    shared->ready = kReady;
  }
  ::flock(file.fd, LOCK_UN);
  file_ = std::move(mapped);
}

CrossProcessLock::~CrossProcessLock() = default;

void CrossProcessLock::setBootIdFile(const std::string& path) { g_bootIdFile = path; }

void CrossProcessLock::lock() {
  // The lock is held for one write: a short spin usually gets it without sleeping.
  int result = EBUSY;
  for (int i = 0; i < kSpins && result == EBUSY; ++i) {
    result = pthread_mutex_trylock(&file_->shared->mutex);
#if defined(__x86_64__) || defined(__i386__)
    if (result == EBUSY) __builtin_ia32_pause();
#endif
  }
  if (result == EBUSY) result = pthread_mutex_lock(&file_->shared->mutex);
  // The holder died: what it guarded is the log folder, which every step re-examines.
  if (result == EOWNERDEAD) result = pthread_mutex_consistent(&file_->shared->mutex);
  if (result != 0) throw std::system_error(result, std::generic_category(), "log lock");
}

void CrossProcessLock::unlock() { pthread_mutex_unlock(&file_->shared->mutex); }

}  // namespace DRULLogger
