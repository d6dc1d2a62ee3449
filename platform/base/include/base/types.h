// Fixed-width Windows data types as the system's code and on-disc records use them.
// LLP64 sizes: LONG and ULONG are 32 bits; WCHAR is UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

using WCHAR = char16_t;
using PWCH = WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using CHAR = char;
using PSTR = char*;
using PCSTR = const char*;
using LPSTR = char*;
using LPCSTR = const char*;

using UCHAR = std::uint8_t;
using BYTE = std::uint8_t;
using PUCHAR = UCHAR*;
using PCHAR = CHAR*;
using PWCHAR = WCHAR*;
using BOOLEAN = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using INT = std::int32_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LPDWORD = DWORD*;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using PUSHORT = USHORT*;
using PLONG = LONG*;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using PBOOLEAN = BOOLEAN*;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using PULONG64 = ULONG64*;
using DWORD64 = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using NTSTATUS = std::int32_t;

constexpr USHORT MAXUSHORT = 0xFFFF;
constexpr ULONG MAXULONG = 0xFFFFFFFF;
constexpr LONG MAXLONG = 0x7FFFFFFF;
constexpr LONGLONG MAXLONGLONG = 0x7FFFFFFFFFFFFFFF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
};

// Counted strings: Length and MaximumLength are in bytes, the buffer need not end in a NUL.
struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWCH Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  char* Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using OEM_STRING = ANSI_STRING;

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};

// The most objects one wait takes, in kernel and user mode alike.
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

static_assert(sizeof(WCHAR) == 2 && sizeof(LONG) == 4 && sizeof(LARGE_INTEGER) == 8);
