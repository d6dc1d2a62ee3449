// The identity of the calling process. Requests run in their callers' threads; the kernel host makes
// the peer of a request the current process of the thread that serves it (jov::kernel::CallerProcess),
// which also makes the thread's previous mode user mode. Every other thread (work items, system
// threads, the lazy writer, the host's own threads) runs as the system process: id 4, no image path,
// kernel mode. A driver's dispatch runs in kernel mode whoever's thread it is on (see KernelModeScope),
// so what a driver calls on its own is a kernel-mode call while the process stays the client's.
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/dos_path.h"
#include "base/text.h"
#include "io_internal.h"
#include "kernel/io.h"
#include "kernel/seh.h"

struct EPROCESS {
  HANDLE UniqueProcessId;
  std::u16string ImagePath;  // Windows form; empty for the system process
  bool Is32Bit;
  bool MachineOwner;  // runs as the Linux user who owns the machine
  LONGLONG CreateTime;
};

namespace {

thread_local EPROCESS* t_caller = nullptr;
thread_local KPROCESSOR_MODE t_previousMode = KernelMode;

EPROCESS& SystemProcess() {
  static EPROCESS system{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(jov::kernel::kSystemProcessId)), u"", false, true,
                         0};
  return system;
}

// The kernel form of an image path: drive C: is the first hard-disk volume.
std::u16string KernelImagePath(const std::u16string& path) {
  if (path.size() >= 2 && path[1] == u':') return u"\\Device\\HarddiskVolume1" + path.substr(2);
  return path;
}

// A client's process id as the kernel reports it: never one of the ids the system owns (0 idle, 4
// system), which a Linux process may carry inside a pid namespace.
ULONG ClientProcessId(ULONG pid) {
  return pid == 0 || pid == jov::kernel::kSystemProcessId ? jov::kernel::kAliasedClientIdBase | pid : pid;
}

}  // namespace

PEPROCESS PsGetCurrentProcess() { return t_caller ? t_caller : &SystemProcess(); }
KPROCESSOR_MODE ExGetPreviousMode() { return t_previousMode; }
PEPROCESS IoGetCurrentProcess() { return PsGetCurrentProcess(); }
HANDLE PsGetProcessId(PEPROCESS Process) { return Process->UniqueProcessId; }
LONGLONG PsGetProcessCreateTimeQuadPart(PEPROCESS Process) { return Process->CreateTime; }
HANDLE PsGetCurrentProcessId() { return PsGetCurrentProcess()->UniqueProcessId; }
// The thread's id is asked of the system once per thread (every create asks it); a forked child's
// thread asks again.
static thread_local pid_t t_threadId = 0;
HANDLE PsGetCurrentThreadId() {
  [[maybe_unused]] static const int forgetAtFork = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
  if (t_threadId == 0) t_threadId = gettid();
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(t_threadId));
}
BOOLEAN IoIs32bitProcess(PIRP Irp) { return PsGetCurrentProcess()->Is32Bit; }

NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength) {
  if (ProcessHandle != NtCurrentProcess()) return STATUS_INVALID_HANDLE;
  if (ProcessInformationClass != ProcessImageFileName) return STATUS_INVALID_INFO_CLASS;
  std::u16string path = KernelImagePath(PsGetCurrentProcess()->ImagePath);
  ULONG bytes = static_cast<ULONG>(path.size() * sizeof(WCHAR));
  ULONG needed = static_cast<ULONG>(sizeof(UNICODE_STRING)) + bytes + sizeof(WCHAR);
  if (ReturnLength) *ReturnLength = needed;
  if (ProcessInformationLength < needed) return STATUS_INFO_LENGTH_MISMATCH;
  auto* name = static_cast<PUNICODE_STRING>(ProcessInformation);
  name->Buffer = reinterpret_cast<PWCH>(name + 1);
  name->Length = static_cast<USHORT>(bytes);
  name->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  RtlCopyMemory(name->Buffer, path.data(), bytes);
  name->Buffer[path.size()] = 0;
  return STATUS_SUCCESS;
}

namespace {

constexpr ULONG_PTR kHighestUserAddress = 0x7FFFFFFF0000ull;

void Probe(const volatile void* address, SIZE_T length, ULONG alignment) {
  if (length == 0) return;
  auto start = reinterpret_cast<ULONG_PTR>(address);
  if (alignment > 1 && (start & (alignment - 1)) != 0) ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
  ULONG_PTR end = start + length;
  if (end < start || end > kHighestUserAddress) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

}  // namespace

void ProbeForRead(const volatile void* Address, SIZE_T Length, ULONG Alignment) { Probe(Address, Length, Alignment); }
void ProbeForWrite(volatile void* Address, SIZE_T Length, ULONG Alignment) { Probe(Address, Length, Alignment); }

namespace jov::kernel {

std::u16string WindowsImagePath(const std::filesystem::path& executable) {
  std::filesystem::path relative = executable.lexically_relative(DriveRoot(u'C'));
  if (relative.empty() || *relative.begin() == "..") relative = executable.relative_path();
  std::u16string path = u"C:\\" + Utf8ToUtf16(relative.string());
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  if (AsciiLowercase(std::u16string_view(path).substr(path.size() >= 4 ? path.size() - 4 : 0)) != u".exe") {
    path += u".exe";
  }
  return path;
}

namespace {

// The start time of a Linux process: field 22 of /proc/<pid>/stat (clock ticks since boot), in 100 ns
// units; 0 when it cannot be read. The fields after the command name, which may hold any character,
// are counted from its closing parenthesis.
LONGLONG ProcessStartTime(ULONG pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) {
      const long ticks = sysconf(_SC_CLK_TCK);
      return ticks > 0 ? static_cast<LONGLONG>(std::stoull(field) * (10000000ull / static_cast<ULONGLONG>(ticks))) : 0;
    }
  }
  return 0;
}

}  // namespace

NTSTATUS LinuxProcessIdentity(ULONG pid, bool machineOwner, ProcessIdentity* identity) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || exe.empty()) return STATUS_INVALID_PARAMETER;
  *identity = ProcessIdentity{pid, WindowsImagePath(exe), false, machineOwner, ProcessStartTime(pid)};
  return STATUS_SUCCESS;
}

bool IsMachineOwnerProcess(PEPROCESS process) { return process->MachineOwner; }

namespace {

EPROCESS* NewClientProcess(const ProcessIdentity& identity) {
  return new EPROCESS{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ClientProcessId(identity.ProcessId))),
                      identity.ImagePath, identity.Is32Bit, identity.MachineOwner, identity.CreateTime};
}

}  // namespace

ClientProcess::ClientProcess(const ProcessIdentity& identity) : process_(NewClientProcess(identity)) {}
ClientProcess::~ClientProcess() { delete process_; }

CallerProcess::CallerProcess(const ProcessIdentity& identity)
    : process_(NewClientProcess(identity)), previous_(t_caller), previousMode_(t_previousMode) {
  t_caller = process_;
  t_previousMode = UserMode;
}

CallerProcess::CallerProcess(ClientProcess& process)
    : process_(process.process_), owned_(false), previous_(t_caller), previousMode_(t_previousMode) {
  t_caller = process_;
  t_previousMode = UserMode;
}

CallerProcess::~CallerProcess() {
  t_caller = previous_;
  t_previousMode = previousMode_;
  if (owned_) delete process_;
}

KernelModeScope::KernelModeScope() : saved_(t_previousMode) { t_previousMode = KernelMode; }
KernelModeScope::~KernelModeScope() { t_previousMode = saved_; }

}  // namespace jov::kernel
