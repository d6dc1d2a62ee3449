// The machine's object table: events, mutexes, semaphores, process objects and page-file backed
// sections shared by every process of one machine, named or unnamed.
//
// The table is one file in the machine's runtime folder, mapped by every process that uses it and
// guarded by a robust process-shared mutex; every change that may satisfy a waiter bumps the
// object's change word, on which its waiters sleep (a futex), and a waiter rechecks its objects
// after each wake. So a wait works across any mix of objects and processes, and a process that dies
// while it holds the table lock cannot wedge the machine.
//
// Names: user mode writes "Global\X", "Local\X" or "X", the kernel "\BaseNamedObjects\X"; all of them
// name the same object X (one namespace per machine). Names are case-sensitive. The runtime folder
// is private to the machine's users, so only they reach its objects.
//
// This interface is independent of the Win32 handle layer: the kernel runtime holds jov::named::Object
// values directly. Results are NTSTATUS values; wait results use the values that the kernel's
// STATUS_WAIT_0 / STATUS_ABANDONED_WAIT_0 / STATUS_TIMEOUT and Win32's WAIT_OBJECT_0 /
// WAIT_ABANDONED_0 / WAIT_TIMEOUT share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/types.h"

namespace jov::named {

enum class Kind : uint32_t { None = 0, Event, Mutex, Semaphore, Process /* or thread */, Section };

constexpr uint32_t kWaitObject0 = 0x00000000;
constexpr uint32_t kWaitAbandoned0 = 0x00000080;
constexpr uint32_t kWaitTimeout = 0x00000102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr size_t kMaxWaitObjects = 64;
// Longest object name, in UTF-16 units, after its namespace prefix is removed.
constexpr size_t kMaxNameLength = 260;

class Table;

// One counted reference to an object of a machine's table. Move-only; Duplicate() adds a reference.
// An object lives while any running process holds a reference to it; a named object can then be opened
// by name. The references of a process die with it, however it ends. An empty Object (valid() false) refers to nothing.
class Object {
 public:
  Object() = default;
  ~Object();
  Object(Object&& other) noexcept;
  Object& operator=(Object&& other) noexcept;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  bool valid() const { return table_ != nullptr; }
  Kind kind() const;
  Object Duplicate() const;
  void Reset();

 private:
  friend class Table;
  std::shared_ptr<Table> table_;
  uint32_t slot_ = 0;
  uint32_t serial_ = 0;
};

// The object name without its namespace prefix ("Global\", "Local\", "\BaseNamedObjects\",
// "\BaseNamedObjects\Global\", ...).
std::u16string_view CanonicalName(std::u16string_view name);

// Create returns STATUS_SUCCESS for a new object and STATUS_OBJECT_NAME_EXISTS when a named object
// of that kind existed already (then opened as it is, its state unchanged); an existing object of
// another kind gives STATUS_OBJECT_TYPE_MISMATCH. An empty name makes an unnamed object.
// Open gives STATUS_OBJECT_NAME_NOT_FOUND when no such object exists.
// `security` is the creator's security descriptor (self-relative, at most kMaxSecurityLength bytes;
// longer: STATUS_INVALID_PARAMETER): a new object keeps it for QuerySecurity; an existing one keeps its own.
constexpr size_t kMaxSecurityLength = 256;
NTSTATUS CreateEvent(std::u16string_view name, bool manualReset, bool initialState, Object* out,
                     std::span<const uint8_t> security = {});
NTSTATUS OpenEvent(std::u16string_view name, Object* out);
NTSTATUS CreateMutex(std::u16string_view name, bool initialOwner, Object* out, std::span<const uint8_t> security = {});
NTSTATUS OpenMutex(std::u16string_view name, Object* out);
NTSTATUS CreateSemaphore(std::u16string_view name, LONG initialCount, LONG maximumCount, Object* out,
                         std::span<const uint8_t> security = {});
NTSTATUS OpenSemaphore(std::u16string_view name, Object* out);
// A section of `size` bytes (zero-filled), backed by a file in the runtime folder. Opening an
// existing section keeps its size.
NTSTATUS CreateSection(std::u16string_view name, uint64_t size, Object* out, std::span<const uint8_t> security = {});
// The descriptor the object's creator gave (empty: none).
NTSTATUS QuerySecurity(const Object& object, std::vector<uint8_t>* security);
NTSTATUS OpenSection(std::u16string_view name, Object* out);
// A new descriptor of the section's backing file (O_RDWR, close-on-exec), or -1; and its size.
int OpenSectionFile(const Object& section, uint64_t* size);

// Events. `previous` receives the state before the call (may be null).
NTSTATUS SetEvent(const Object& event, LONG* previous = nullptr);
NTSTATUS ResetEvent(const Object& event, LONG* previous = nullptr);
// Releases the threads waiting now (all of them for a manual-reset event, one for an auto-reset
// event) and leaves the event not signalled.
NTSTATUS PulseEvent(const Object& event, LONG* previous = nullptr);
// The state of an event, a semaphore's count, 1 for a free mutex or an ended process, else 0.
LONG ReadState(const Object& object);

// Mutexes are owned by a thread and recursive for it. Releasing a mutex the calling thread does not
// own gives STATUS_MUTANT_NOT_OWNED. When the owning thread or its process ends, the next wait
// acquires the mutex and reports it abandoned.
NTSTATUS ReleaseMutex(const Object& mutex);
// STATUS_SEMAPHORE_LIMIT_EXCEEDED when the count would pass the maximum (count unchanged).
NTSTATUS ReleaseSemaphore(const Object& semaphore, LONG releaseCount, LONG* previous = nullptr);

// Waits until one (waitAll false) or all of the objects are signalled, and takes them (an auto-reset
// event is reset, a semaphore decremented, a mutex owned by the calling thread). Returns
// kWaitObject0 + i (the lowest signalled index when waiting for any), kWaitAbandoned0 + i when the
// object taken (or, waiting for all, one of them) is a mutex whose owner ended, kWaitTimeout, or
// kWaitFailed with STATUS_INVALID_PARAMETER / STATUS_INVALID_HANDLE in *failure.
// Processes and sections: a process object is signalled once the process ended; sections never are.
uint32_t Wait(const Object* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
              NTSTATUS* failure = nullptr);
uint32_t Wait(const Object& object, uint32_t timeoutMs, NTSTATUS* failure = nullptr);

// Drops every reference held by a process that has ended (killed, crashed), freeing the objects only
// such processes held, and removes the backing files of sections that no longer exist. A lookup by name
// does the same for the object it finds; the machine's kernel host calls this when it starts, so a
// machine comes back whole whichever way its processes ended.
NTSTATUS ReleaseEndedProcesses();

// Process objects (also used for threads): created by whoever started the process or thread, and
// signalled when it ends.
NTSTATUS CreateProcessObject(int pid, Object* out);
void SetProcessExited(const Object& process, DWORD exitCode);
// False while the process runs.
bool ProcessExitCode(const Object& process, DWORD* exitCode);

}  // namespace jov::named
