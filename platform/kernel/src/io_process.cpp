// The identity of the calling process. Requests run in their callers' threads; the kernel host makes
// the peer of a request the current process of the thread that serves it (jov::kernel::CallerProcess).
// Without one the current process is this process itself.
#include <unistd.h>

#include <filesystem>

#include "base/dos_path.h"
#include "base/text.h"
#include "kernel/io.h"
#include "kernel/seh.h"

struct EPROCESS {
  HANDLE UniqueProcessId;
  std::u16string ImagePath;  // Windows form
  bool Is32Bit;
};

namespace {

thread_local EPROCESS* t_caller = nullptr;

// This process's image as a path on drive C: when it lies under the drive's folder.
std::u16string OwnImagePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path relative = exe.lexically_relative(jov::DriveRoot(u'C'));
  if (relative.empty() || *relative.begin() == "..") relative = exe.relative_path();
  std::u16string path = u"C:\\" + jov::Utf8ToUtf16(relative.string());
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

EPROCESS& ThisProcess() {
  static EPROCESS self{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())), OwnImagePath(), false};
  return self;
}

// The kernel form of an image path: drive C: is the first hard-disk volume.
std::u16string KernelImagePath(const std::u16string& path) {
  if (path.size() >= 2 && path[1] == u':') return u"\\Device\\HarddiskVolume1" + path.substr(2);
  return path;
}

}  // namespace

PEPROCESS PsGetCurrentProcess() { return t_caller ? t_caller : &ThisProcess(); }
PEPROCESS IoGetCurrentProcess() { return PsGetCurrentProcess(); }
HANDLE PsGetProcessId(PEPROCESS Process) { return Process->UniqueProcessId; }
HANDLE PsGetCurrentProcessId() { return PsGetCurrentProcess()->UniqueProcessId; }
HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(gettid())); }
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

CallerProcess::CallerProcess(const ProcessIdentity& identity)
    : process_(new EPROCESS{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(identity.ProcessId)), identity.ImagePath,
                            identity.Is32Bit}),
      previous_(t_caller) {
  t_caller = process_;
}

CallerProcess::~CallerProcess() {
  t_caller = previous_;
  delete process_;
}

}  // namespace jov::kernel
