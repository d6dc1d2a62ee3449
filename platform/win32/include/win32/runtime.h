// Process services of the user-mode substitute that the writer library uses: critical sections,
// C run-time threads, the virtual-memory allocator, the performance counter and the power request.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/types.h"
#include "win32/handle.h"
#include "win32/synch.h"

// A recursive in-process lock. The record only holds the lock's storage; it is neither copied nor
// moved while initialised.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// The C run-time thread start: a thread handle (waitable, closed with CloseHandle) or 0 with errno
// and the last error set. CREATE_SUSPENDED is refused. The thread's result is its exit code.
using _beginthreadex_proc_type = unsigned (*)(void*);
uintptr_t _beginthreadex(void* security, unsigned stackSize, _beginthreadex_proc_type start,
                         void* argument, unsigned flags, unsigned* threadId);

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_DECOMMIT = 0x00004000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_NOACCESS = 0x01;

// Reserves and commits `size` bytes, page aligned and zero filled. Only a new region
// (address null, MEM_RESERVE | MEM_COMMIT) with PAGE_READWRITE is supported; anything else fails
// with ERROR_INVALID_PARAMETER, a refused allocation with ERROR_NOT_ENOUGH_MEMORY.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Releases a whole region (MEM_RELEASE with size 0) returned by VirtualAlloc.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

BOOL QueryPerformanceCounter(PLARGE_INTEGER count);
// Counts nanoseconds of the monotonic clock; the frequency is 10^9.
BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency);
// Milliseconds of the monotonic clock since the machine started: never goes back and never wraps.
ULONGLONG GetTickCount64();

using EXECUTION_STATE = DWORD;
constexpr EXECUTION_STATE ES_SYSTEM_REQUIRED = 0x00000001;
constexpr EXECUTION_STATE ES_DISPLAY_REQUIRED = 0x00000002;
constexpr EXECUTION_STATE ES_AWAYMODE_REQUIRED = 0x00000040;
constexpr EXECUTION_STATE ES_CONTINUOUS = 0x80000000;
// The machine never sleeps: the call only remembers the calling thread's state and returns the
// previous one.
EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE state);
