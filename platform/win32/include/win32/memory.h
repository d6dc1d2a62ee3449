// Virtual memory queries and protection of the process's own pages.
#pragma once

#include "base/types.h"
#include "win32/runtime.h"  // PAGE_NOACCESS and MEM_COMMIT, shared with VirtualAlloc
#include "win32/synch.h"

constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD MEM_FREE = 0x10000;
constexpr DWORD MEM_PRIVATE = 0x20000;

struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};

// The mapped region around an address, from the process's memory map: its pages' protection as a
// PAGE_ value. Returns the size written, 0 with ERROR_INVALID_PARAMETER for an address not mapped.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T size);
// Changes the protection of the pages holding [address, address + size); *oldProtect gets the
// first page's protection before. ERROR_INVALID_ADDRESS for pages not mapped.
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD newProtect, LPDWORD oldProtect);

// The process heap: blocks of the C run-time allocator. HEAP_ZERO_MEMORY fills a block with zeros.
constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
