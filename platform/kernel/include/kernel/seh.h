// Structured exceptions on C++ exceptions.
//
// A raise (ExRaiseStatus, RtlRaiseException) throws jov::NtException, which carries an exception
// record: the status and, where the raiser gives them, the parameters (STATUS_IN_PAGE_ERROR carries
// the I/O status of the failed page-in as its third parameter).
//
//   __try { body } __except (filter) { handler }:
//     NTSTATUS s = jov::SehTry([&] { ...; return STATUS_SUCCESS; },
//                              [&](EXCEPTION_POINTERS* info) { return EXCEPTION_EXECUTE_HANDLER; },
//                              [&](NTSTATUS code) { return code; });
//   The filter decides: EXCEPTION_EXECUTE_HANDLER runs the handler, EXCEPTION_CONTINUE_SEARCH passes
//   the exception on. Inside the filter and the handler GetExceptionCode() names the exception.
//   The filter runs after the termination handlers of the body have run (C++ unwinds before it
//   reaches a catch), unlike the platform, where filters run first.
//
//   __try { body } __finally { handler }:
//     jov::TerminationHandler guard([&](bool abnormal) { ... });
//   The handler runs when the scope ends; abnormal is true when an exception leaves the scope.
//   A termination handler may raise only when it runs normally.
//
// Only raised statuses are caught. Access violations and other signals are not: they end the process.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/status.h"
#include "base/types.h"

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr ULONG EXCEPTION_NONCONTINUABLE = 0x1;
constexpr ULONG EXCEPTION_MAXIMUM_PARAMETERS = 15;

struct EXCEPTION_RECORD {
  NTSTATUS ExceptionCode;
  ULONG ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  ULONG NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PVOID ContextRecord;  // always null here
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

namespace jov {

// The C++ exception of a raise.
class NtException : public std::exception {
 public:
  explicit NtException(const EXCEPTION_RECORD& record) : record_(record) {}
  NTSTATUS Code() const { return record_.ExceptionCode; }
  const EXCEPTION_RECORD& Record() const { return record_; }
  EXCEPTION_RECORD& Record() { return record_; }
  const char* what() const noexcept override;

 private:
  EXCEPTION_RECORD record_;
};

namespace detail {
// The exception whose filter or handler runs on this thread (innermost first).
struct ActiveException {
  ActiveException(NtException& e);
  ~ActiveException();
  NtException& exception;
  EXCEPTION_POINTERS pointers;
  ActiveException* outer;
};
}  // namespace detail

// __try/__except. Body and handler return the same type; the handler is called with the exception
// code, or with no argument.
template <typename Body, typename Filter, typename Handler>
auto SehTry(Body&& body, Filter&& filter, Handler&& handler) -> decltype(body()) {
  try {
    return body();
  } catch (NtException& e) {
    detail::ActiveException active(e);
    LONG verdict = filter(&active.pointers);
    if (verdict != EXCEPTION_EXECUTE_HANDLER) throw;
    if constexpr (std::is_invocable_v<Handler, NTSTATUS>) {
      return handler(e.Code());
    } else {
      return handler();
    }
  }
}

// __try/__finally as a scope guard. The handler takes no argument or a bool (abnormal termination).
class TerminationHandler {
 public:
  template <typename F>
  explicit TerminationHandler(F&& f) : exceptions_(std::uncaught_exceptions()) {
    if constexpr (std::is_invocable_v<F&, bool>) {
      handler_ = std::forward<F>(f);
    } else {
      handler_ = [g = std::forward<F>(f)](bool) mutable { g(); };
    }
  }
  ~TerminationHandler() noexcept(false) { handler_(AbnormalTermination()); }
  TerminationHandler(const TerminationHandler&) = delete;
  TerminationHandler& operator=(const TerminationHandler&) = delete;
  // True while the handler runs because an exception leaves the scope.
  bool AbnormalTermination() const { return std::uncaught_exceptions() > exceptions_; }

 private:
  int exceptions_;
  std::function<void(bool)> handler_;
};

}  // namespace jov

// The code of the exception whose filter or handler runs (0 outside of them).
NTSTATUS GetExceptionCode();
// The record and context of that exception (null outside of a filter or handler).
PEXCEPTION_POINTERS GetExceptionInformation();

[[noreturn]] void ExRaiseStatus(NTSTATUS Status);
[[noreturn]] void RtlRaiseStatus(NTSTATUS Status);
// Raises the given record (its parameters are copied; at most EXCEPTION_MAXIMUM_PARAMETERS).
[[noreturn]] void RtlRaiseException(PEXCEPTION_RECORD ExceptionRecord);

// FALSE for the machine faults a file system never expects (access violation, data misalignment,
// illegal instruction, instruction misalignment); TRUE for every other status.
BOOLEAN FsRtlIsNtstatusExpected(NTSTATUS Exception);
// An expected status unchanged; any other becomes GenericException.
NTSTATUS FsRtlNormalizeNtstatus(NTSTATUS Exception, NTSTATUS GenericException);

// Stops the system: prints the stop code and its parameters and aborts the process.
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4);
[[noreturn]] void KeBugCheck(ULONG BugCheckCode);

// Stop codes the runtime itself uses.
constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0A;
constexpr ULONG APC_INDEX_MISMATCH = 0x01;
constexpr ULONG BAD_POOL_CALLER = 0xC2;
constexpr ULONG RESOURCE_NOT_OWNED = 0xE3;
constexpr ULONG KERNEL_SECURITY_CHECK_FAILURE = 0x139;
constexpr ULONG FAST_FAIL_CORRUPT_LIST_ENTRY = 3;
