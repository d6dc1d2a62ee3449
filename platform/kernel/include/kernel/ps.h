// System threads and the privilege check.
#pragma once

#include "base/status.h"
#include "base/types.h"
#include "kernel/ke.h"

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

using PKSTART_ROUTINE = void (*)(PVOID StartContext);

// Starts StartRoutine on a new thread at PASSIVE_LEVEL. *ThreadHandle is a handle to the thread's
// KTHREAD, which is signalled when the routine returns or calls PsTerminateSystemThread; close it with
// jov::PsCloseThreadHandle (ZwClose does so). ObjectAttributes and ProcessHandle are not used.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, PVOID ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread (unwinding its stack); STATUS_INVALID_PARAMETER on other threads.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
// TRUE on a thread created by PsCreateSystemThread (or a worker or DPC thread of the runtime).
BOOLEAN PsIsSystemThread(PETHREAD Thread);

namespace jov {
// The thread of a handle from PsCreateSystemThread, or null when the handle is not one.
PKTHREAD PsThreadFromHandle(HANDLE handle);
// Closes a thread handle: FALSE when the handle is not one.
BOOLEAN PsCloseThreadHandle(HANDLE handle);
// The status the thread ended with (STATUS_PENDING while it runs).
NTSTATUS PsGetThreadExitStatus(PKTHREAD thread);
}  // namespace jov

// ---- Privileges ------------------------------------------------------------------------------------------

struct LUID {
  ULONG LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

constexpr LONG SE_SECURITY_PRIVILEGE = 8;
constexpr LONG SE_TCB_PRIVILEGE = 7;
constexpr LONG SE_LOAD_DRIVER_PRIVILEGE = 10;

inline LUID RtlConvertLongToLuid(LONG Long) { return LUID{static_cast<ULONG>(Long), Long < 0 ? -1 : 0}; }

// Kernel-mode callers hold every privilege, and so does a client process of the machine's owner. Another
// user-mode caller holds one when the request it makes was marked privileged (jov::SetRequestorPrivileged
// on the thread that serves it); otherwise not.
BOOLEAN SeSinglePrivilegeCheck(LUID PrivilegeValue, KPROCESSOR_MODE PreviousMode);

namespace jov {
// Marks the user-mode requestor that the calling thread serves as holding privileges (or not).
void SetRequestorPrivileged(bool privileged);
}  // namespace jov
