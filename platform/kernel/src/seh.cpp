// Raising statuses, the exception currently handled, expected statuses and the system stop.

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "kernel/seh.h"

namespace {

constexpr NTSTATUS kIllegalInstruction = JOV_NTSTATUS(0xC000001D);
constexpr NTSTATUS kInstructionMisalignment = JOV_NTSTATUS(0xC00000AA);

thread_local jov::detail::ActiveException* t_active = nullptr;

}  // namespace

// Present when the build runs under a sanitizer: it prints the calling thread's stack with names,
// files and lines.
extern "C" [[gnu::weak]] void __sanitizer_print_stack_trace();

namespace {

// The failing thread's stack on standard error (the kernel host's log): symbolised by the sanitizer
// runtime when the build has one, else as each frame's module and offset (addr2line names them).
void WriteStack() {
  if (__sanitizer_print_stack_trace) {
    __sanitizer_print_stack_trace();
    return;
  }
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::fputs("Stack of the failing thread:\n", stderr);
  std::fflush(stderr);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

namespace jov {

const char* NtException::what() const noexcept { return "raised NTSTATUS"; }

namespace detail {

ActiveException::ActiveException(NtException& e)
    : exception(e), pointers{&e.Record(), nullptr}, outer(t_active) {
  t_active = this;
}

ActiveException::~ActiveException() { t_active = outer; }

}  // namespace detail
}  // namespace jov

NTSTATUS GetExceptionCode() { return t_active ? t_active->exception.Code() : STATUS_SUCCESS; }

PEXCEPTION_POINTERS GetExceptionInformation() { return t_active ? &t_active->pointers : nullptr; }

void RtlRaiseException(PEXCEPTION_RECORD ExceptionRecord) {
  EXCEPTION_RECORD record = *ExceptionRecord;
  if (record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) record.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
  record.ExceptionRecord = nullptr;
  throw jov::NtException(record);
}

void ExRaiseStatus(NTSTATUS Status) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = Status;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  RtlRaiseException(&record);
}

void RtlRaiseStatus(NTSTATUS Status) { ExRaiseStatus(Status); }

BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS Exception) {
  switch (Exception) {
    case STATUS_DATATYPE_MISALIGNMENT:
    case STATUS_ACCESS_VIOLATION:
    case kIllegalInstruction:
    case kInstructionMisalignment:
      return FALSE;
    default:
      return TRUE;
  }
}

NTSTATUS FsRtlNormalizeNtstatus(NTSTATUS Exception, NTSTATUS GenericException) {
  return FsRtlIsNtstatusExpected(Exception) ? Exception : GenericException;
}

void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
  std::string text = jov::Format("\n*** STOP: 0x%08X (0x%p,0x%p,0x%p,0x%p)\n", BugCheckCode,
                                 reinterpret_cast<const void*>(P1), reinterpret_cast<const void*>(P2),
                                 reinterpret_cast<const void*>(P3), reinterpret_cast<const void*>(P4));
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  WriteStack();
  std::fflush(stderr);
  std::abort();
}

void KeBugCheck(ULONG BugCheckCode) { KeBugCheckEx(BugCheckCode, 0, 0, 0, 0); }
