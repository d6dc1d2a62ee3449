// I/O completion ports: a queue of completion packets of the overlapped operations of the handles
// associated with it. A handle is associated once (CreateIoCompletionPort with the handle and its
// key); an operation whose OVERLAPPED event has its low bit set reports only through the event.
// Handles that report to a port so far: filter communication ports (win32/fltuser.h).
#pragma once

#include "base/status.h"
#include "base/types.h"
#include "win32/handle.h"

// file INVALID_HANDLE_VALUE: a new port. Otherwise the file is associated with existingPort (or with
// a new port when that is null), with `key`; the port is returned. concurrentThreads is accepted.
HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD concurrentThreads);
// TRUE with the packet of a successful operation. FALSE with *overlapped set and the operation's
// error as the last error for a failed one; FALSE with *overlapped null and WAIT_TIMEOUT's error
// (ERROR_WAIT_TIMEOUT) when nothing came in time.
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, ULONG_PTR* key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR key, LPOVERLAPPED overlapped);
