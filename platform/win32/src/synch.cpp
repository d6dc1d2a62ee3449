// Mutexes, events, semaphores, file mappings, threads and waits over the machine's object table.
#include "win32/synch.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "io_engine.h"
#include "local_wake.h"
#include "named_handle.h"
#include "win32/named_objects.h"
#include "win32/process.h"
#include "win32/security.h"

namespace jov::win32 {

HANDLE HandleFor(NTSTATUS status, named::Object object) {
  if (!NT_SUCCESS(status)) {
    FailStatus(status);
    return nullptr;
  }
  HANDLE handle = InsertHandle(std::make_shared<NamedHandle>(std::move(object)));
  if (handle) SetLastError(status == STATUS_OBJECT_NAME_EXISTS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

std::shared_ptr<NamedHandle> NamedHandleOf(HANDLE handle, named::Kind kind) {
  auto h = LookupHandleAs<NamedHandle>(handle);
  if (h && h->object().kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

namespace {

std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Runs an NTSTATUS operation on the table object of a handle; the operation refuses an object of
// another kind (STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE as NamedHandleOf gives it).
template <typename F>
BOOL OnObject(HANDLE handle, F f) {
  auto h = LookupHandleAs<NamedHandle>(handle);
  if (!h) return FALSE;
  const NTSTATUS status = f(h->object());
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

// A wait for any of the objects by a thread that carries the overlapped operations which will set
// them on itself (IoEngine::AssistWait), looking at the objects again after each wake and at least
// every 10 ms (changes by other processes do not wake it); a plain wait on the table when no
// pending operation will set any of the objects. WAIT_FAILED with no failure when the thread has
// no wake descriptor: the caller then waits on the table alone.
DWORD AssistedWait(const HANDLE* handles, const named::Object* const* objects, DWORD count, DWORD milliseconds,
                   NTSTATUS* failure) {
  struct WakeFd {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~WakeFd() { close(fd); }
  };
  // An object that is signalled already ends the wait before any set-up.
  DWORD result = named::Wait(objects, count, false, 0, failure);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  thread_local WakeFd wake;
  if (wake.fd < 0) return WAIT_FAILED;
  // A count left from an earlier wait only makes one round of the loop below look again.
  named::AddLocalWaiter(wake.fd, objects, count);
  using Clock = std::chrono::steady_clock;
  const auto start = milliseconds == INFINITE ? Clock::time_point() : Clock::now();
  for (;;) {
    result = named::Wait(objects, count, false, 0, failure);
    if (result != WAIT_TIMEOUT) break;
    int64_t remaining = INT64_MAX;
    if (milliseconds != INFINITE) {
      remaining = milliseconds - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    if (remaining <= 0) break;
    if (!IoEngine::Get().AssistWait(handles, count, wake.fd, static_cast<int>(std::min<int64_t>(remaining, 10)))) {
      result = named::Wait(objects, count, false, remaining == INT64_MAX ? INFINITE : static_cast<DWORD>(remaining),
                           failure);
      break;
    }
  }
  named::RemoveLocalWaiter(wake.fd);
  return result;
}

// A handle for the object that `create` creates or opens, given the creator's descriptor in
// self-relative form (kept with a new object).
template <typename F>
HANDLE NewObject(LPSECURITY_ATTRIBUTES attributes, F create) {
  std::vector<uint8_t> security;
  if (!SelfRelativeDescriptor(attributes, &security)) {
    Fail(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  named::Object o;
  const NTSTATUS status = create(&o, std::span<const uint8_t>(security));
  return HandleFor(status, std::move(o));
}
template <typename F>
HANDLE OpenObject(F open) {
  named::Object o;
  const NTSTATUS status = open(&o);
  return HandleFor(status, std::move(o));
}

// A thread ends in two steps: its start routine returns, then the system frees what the thread held
// (its thread-local storage and the records libraries keep per thread, which their destructors free).
// Its handle is signalled only after both, as the platform signals a thread that has terminated: the
// process's reaper joins each thread whose routine returned and then sets the thread's object, so a
// program that waited for its threads ends with none of them still running.
struct ThreadEnd {
  named::Object ended;
  DWORD code = 0;
  bool returned = false;  // the start routine returned
  std::thread thread;     // the thread, once started
};

class ThreadReaper {
 public:
  // The process's reaper (a forked child makes its own).
  static ThreadReaper& Current() {
    static std::mutex mutex;
    static ThreadReaper* reaper = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    if (!reaper || owner != getpid()) {
      reaper = new ThreadReaper;  // lives as long as the process
      owner = getpid();
    }
    return *reaper;
  }
  void Started(const std::shared_ptr<ThreadEnd>& end, std::thread thread) {
    std::lock_guard lock(mutex_);
    end->thread = std::move(thread);
    if (end->returned) Queue(end);
  }
  void Returned(const std::shared_ptr<ThreadEnd>& end, DWORD code) {
    std::lock_guard lock(mutex_);
    end->code = code;
    end->returned = true;
    if (end->thread.joinable()) Queue(end);
  }

 private:
  ThreadReaper() {
    std::thread([this] { Run(); }).detach();
  }
  void Queue(const std::shared_ptr<ThreadEnd>& end) {
    ended_.push_back(end);
    wake_.notify_one();
  }
  [[noreturn]] void Run() {
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !ended_.empty(); });
      const std::shared_ptr<ThreadEnd> end = std::move(ended_.front());
      ended_.erase(ended_.begin());
      lock.unlock();
      end->thread.join();
      named::SetProcessExited(end->ended, end->code);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<ThreadEnd>> ended_;
};

// Views of file mappings: base address -> length, for UnmapViewOfFile.
std::mutex g_viewsMutex;
std::map<uintptr_t, size_t> g_views;

}  // namespace
}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  return NewObject(attributes, [&](named::Object* o, std::span<const uint8_t> security) {
    return named::CreateMutex(NameOf(name), initialOwner, o, security);
  });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  return OpenObject([&](named::Object* o) { return named::OpenMutex(NameOf(name), o); });
}

BOOL ReleaseMutex(HANDLE mutex) {
  return OnObject(mutex, [](const named::Object& o) { return named::ReleaseMutex(o); });
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return NewObject(attributes, [&](named::Object* o, std::span<const uint8_t> security) {
    return named::CreateEvent(NameOf(name), manualReset, initialState, o, security);
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  return OpenObject([&](named::Object* o) { return named::OpenEvent(NameOf(name), o); });
}

BOOL SetEvent(HANDLE event) {
  return OnObject(event, [](const named::Object& o) { return named::SetEvent(o); });
}

BOOL ResetEvent(HANDLE event) {
  return OnObject(event, [](const named::Object& o) { return named::ResetEvent(o); });
}

BOOL PulseEvent(HANDLE event) {
  return OnObject(event, [](const named::Object& o) { return named::PulseEvent(o); });
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return NewObject(attributes, [&](named::Object* o, std::span<const uint8_t> security) {
    return named::CreateSemaphore(NameOf(name), initialCount, maximumCount, o, security);
  });
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) {
  return OpenObject([&](named::Object* o) { return named::OpenSemaphore(NameOf(name), o); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  return OnObject(semaphore, [&](const named::Object& o) {
    return named::ReleaseSemaphore(o, releaseCount, previousCount);
  });
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if ((protect & 0xFF) != PAGE_READWRITE && (protect & 0xFF) != PAGE_READONLY) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  return NewObject(attributes, [&](named::Object* o, std::span<const uint8_t> security) {
    return named::CreateSection(NameOf(name), size, o, security);
  });
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
  return OpenObject([&](named::Object* o) { return named::OpenSection(NameOf(name), o); });
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto h = NamedHandleOf(mapping, named::Kind::Section);
  if (!h) return nullptr;
  uint64_t size = 0;
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  const int fd = named::OpenSectionFile(h->object(), &size);
  if (fd < 0) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (bytes == 0 && offset < size) bytes = size - offset;
  if (offset % sysconf(_SC_PAGESIZE) != 0 || offset >= size || bytes > size - offset) {
    close(fd);
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0 || access == FILE_MAP_ALL_ACCESS;
  const int flags = access == FILE_MAP_COPY ? MAP_PRIVATE : MAP_SHARED;
  void* p = mmap(nullptr, bytes, PROT_READ | (writable ? PROT_WRITE : 0), flags, fd, static_cast<off_t>(offset));
  const int err = errno;
  close(fd);
  if (p == MAP_FAILED) {
    Fail(Win32ErrorFromErrno(err));
    return nullptr;
  }
  std::lock_guard lock(g_viewsMutex);
  g_views[reinterpret_cast<uintptr_t>(p)] = bytes;
  return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  size_t length;
  {
    std::lock_guard lock(g_viewsMutex);
    auto it = g_views.find(reinterpret_cast<uintptr_t>(address));
    if (it == g_views.end()) return Fail(ERROR_INVALID_ADDRESS);
    length = it->second;
    g_views.erase(it);
  }
  munmap(const_cast<void*>(address), length);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<HandleObject> held[MAXIMUM_WAIT_OBJECTS];
  const named::Object* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    held[i] = LookupHandle(handles[i]);
    objects[i] = held[i] ? held[i]->Waitable() : nullptr;
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  NTSTATUS failure = STATUS_SUCCESS;
  DWORD result = waitAll ? WAIT_FAILED : AssistedWait(handles, objects, count, milliseconds, &failure);
  if (result == WAIT_FAILED && failure == STATUS_SUCCESS) {
    result = named::Wait(objects, count, waitAll, milliseconds, &failure);
  }
  if (result == WAIT_FAILED) FailStatus(failure);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD threadId) {
  if (!start || (flags & CREATE_SUSPENDED)) {
    Fail(start ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  named::Object o;
  NTSTATUS status = named::CreateProcessObject(0, &o);
  if (!NT_SUCCESS(status)) {
    FailStatus(status);
    return nullptr;
  }
  auto end = std::make_shared<ThreadEnd>();
  end->ended = o.Duplicate();
  HANDLE handle = HandleFor(status, std::move(o));
  if (!handle) return nullptr;
  std::promise<DWORD> id;
  auto idReady = id.get_future();
  ThreadReaper& reaper = ThreadReaper::Current();
  std::thread thread([start, parameter, id = std::move(id), end, &reaper]() mutable {
    id.set_value(static_cast<DWORD>(gettid()));
    reaper.Returned(end, start(parameter));
  });
  reaper.Started(end, std::move(thread));
  const DWORD tid = idReady.get();
  if (threadId) *threadId = tid;
  return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto h = NamedHandleOf(thread, named::Kind::Process);
  if (!h) return FALSE;
  if (!named::ProcessExitCode(h->object(), exitCode)) *exitCode = STILL_ACTIVE;
  return TRUE;
}
