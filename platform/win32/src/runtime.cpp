// Critical sections, C run-time threads, virtual memory, the performance counter and the power
// request of the user-mode substitute.
#include "win32/runtime.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

using jov::win32::Fail;

namespace {

std::recursive_mutex* MutexOf(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->impl);
}

struct ThreadStart {
  _beginthreadex_proc_type start;
  void* argument;
};

DWORD RunThread(LPVOID parameter) {
  ThreadStart package = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  return package.start(package.argument);
}

constexpr SIZE_T kHugeRegionBytes = SIZE_T{2} << 20;

// The regions VirtualAlloc handed out, with their lengths, which VirtualFree needs to unmap them.
std::mutex regionsLock;
std::unordered_map<void*, size_t> regions;

// Faults the pages of large regions in on a thread of its own, front to back, so that the thread
// filling a fresh region (the writer's buffers, filled as a program's bytes arrive) finds its pages
// there instead of waiting for the system to clear each one. Populating a page leaves its bytes as
// they are, so it may run while the region is written; a region is forgotten before it is unmapped.
class Prefaulter {
 public:
  static Prefaulter& Get() {
    static auto* prefaulter = new Prefaulter;  // never destroyed: its thread may outlive static objects
    return *prefaulter;
  }

  void Add(char* block, size_t size) {
    std::lock_guard guard(lock_);
    if (unsupported_) return;
    queue_.push_back({block, 0, size});
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    wake_.notify_one();
  }

  // After it returns no page of the region is being populated nor will be.
  void Forget(char* block) {
    std::unique_lock guard(lock_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Region& r) { return r.base == block; }),
                 queue_.end());
    if (current_.base == block) current_ = {};
    idle_.wait(guard, [&] { return populating_ != block; });
  }

 private:
  struct Region {
    char* base = nullptr;
    size_t done = 0;  // bytes populated from the base
    size_t size = 0;
  };
  // Each step holds the region for this many bytes at most, which bounds how long Forget waits.
  static constexpr size_t kStep = kHugeRegionBytes;

  void Run() {
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return current_.base || !queue_.empty(); });
      if (!current_.base) {
        current_ = queue_.front();
        queue_.pop_front();
      }
      char* const at = current_.base + current_.done;
      const size_t length = std::min(kStep, current_.size - current_.done);
      populating_ = current_.base;
      current_.done += length;
      if (current_.done == current_.size) current_ = {};
      guard.unlock();
      const bool populated = madvise(at, length, MADV_POPULATE_WRITE) == 0;
      const int error = errno;
      guard.lock();
      populating_ = nullptr;
      idle_.notify_all();
      if (!populated && error == EINVAL) {
        // A system without MADV_POPULATE_WRITE: regions are filled as before.
        unsupported_ = true;
        queue_.clear();
        current_ = {};
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<Region> queue_;
  Region current_;                  // the region being populated
  const char* populating_ = nullptr;  // the base of the region a step is under way in, outside the lock
  bool started_ = false;
  bool unsupported_ = false;
};

thread_local EXECUTION_STATE executionState = ES_CONTINUOUS;

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->impl = new std::recursive_mutex; }

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete MutexOf(section);
  section->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { MutexOf(section)->lock(); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return MutexOf(section)->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { MutexOf(section)->unlock(); }

uintptr_t _beginthreadex(void*, unsigned stackSize, _beginthreadex_proc_type start, void* argument,
                         unsigned flags, unsigned* threadId) {
  if (!start) {
    errno = EINVAL;
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* package = new ThreadStart{start, argument};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, stackSize, RunThread, package, flags, &id);
  if (!thread) {
    delete package;
    errno = EAGAIN;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(thread);
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (address || size == 0 || allocationType != (MEM_RESERVE | MEM_COMMIT) || protect != PAGE_READWRITE) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Anonymous mappings are page aligned and zero filled.
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A large region (the writer's buffers of up to tens of MiB, filled whole) is backed by huge pages
  // where the system allows: its first filling then takes one page fault per 2 MiB instead of one per
  // 4 KiB, which on a virtual machine cost more than the copy itself. Only a hint.
  if (size >= kHugeRegionBytes) madvise(block, size, MADV_HUGEPAGE);
  {
    std::lock_guard guard(regionsLock);
    regions.emplace(block, size);
  }
  if (size >= kHugeRegionBytes) Prefaulter::Get().Add(static_cast<char*>(block), size);
  return block;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  if (!address || size != 0 || freeType != MEM_RELEASE) return Fail(ERROR_INVALID_PARAMETER);
  size_t length = 0;
  {
    std::lock_guard guard(regionsLock);
    auto found = regions.find(address);
    if (found == regions.end()) return Fail(ERROR_INVALID_ADDRESS);
    length = found->second;
    regions.erase(found);
  }
  if (length >= kHugeRegionBytes) Prefaulter::Get().Forget(static_cast<char*>(address));
  munmap(address, length);
  return TRUE;
}

BOOL QueryPerformanceCounter(PLARGE_INTEGER count) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return TRUE;
}

BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency) {
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}

ULONGLONG GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE state) {
  const EXECUTION_STATE previous = executionState;
  if (state & ES_CONTINUOUS) executionState = state;
  return previous;
}
