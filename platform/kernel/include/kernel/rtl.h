// The kernel's run-time library: lists, memory, counted strings, the fixed character tables, splay
// links, bitmaps, time fields, bounded formatting and debugger output.
//
// Character tables: one fixed upcase table and one fixed downcase table (simple case mappings of the
// Basic Multilingual Plane; a letter outside ASCII never maps onto an ASCII letter), the OEM code page
// 437 and the ANSI code page 1252. They never depend on the C library's locale, so every name
// comparison and every short name of the system gives the same answer everywhere.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/status.h"
#include "base/text.h"
#include "base/time.h"
#include "base/types.h"
#include "kernel/seh.h"

using PCSZ = const CHAR*;

// ---- Doubly and singly linked lists ---------------------------------------------------------------

struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

struct SINGLE_LIST_ENTRY {
  SINGLE_LIST_ENTRY* Next;
};
using PSINGLE_LIST_ENTRY = SINGLE_LIST_ENTRY*;

// The record that holds a field at the given address.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// The list operations check the neighbours' links; a corrupted link stops the system
// (KERNEL_SECURITY_CHECK_FAILURE, FAST_FAIL_CORRUPT_LIST_ENTRY) instead of being followed.
void InitializeListHead(PLIST_ENTRY ListHead);
BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead);
void InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry);
void InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry);
// Returns TRUE when the list is empty afterwards.
BOOLEAN RemoveEntryList(PLIST_ENTRY Entry);
// The removed entry; the head itself when the list is empty.
PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead);
PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead);
void AppendTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListToAppend);

void PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry);
PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead);

// ---- Memory -----------------------------------------------------------------------------------------

inline void RtlCopyMemory(void* Destination, const void* Source, SIZE_T Length) {
  if (Length) std::memcpy(Destination, Source, Length);
}
inline void RtlMoveMemory(void* Destination, const void* Source, SIZE_T Length) {
  if (Length) std::memmove(Destination, Source, Length);
}
inline void RtlZeroMemory(void* Destination, SIZE_T Length) {
  if (Length) std::memset(Destination, 0, Length);
}
inline void RtlFillMemory(void* Destination, SIZE_T Length, UCHAR Fill) {
  if (Length) std::memset(Destination, Fill, Length);
}
inline BOOLEAN RtlEqualMemory(const void* A, const void* B, SIZE_T Length) {
  return Length == 0 || std::memcmp(A, B, Length) == 0;
}
// Number of leading bytes that are equal.
SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length);

// ---- Characters: upcase, downcase, OEM 437, ANSI 1252 -----------------------------------------------

WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
WCHAR RtlDowncaseUnicodeChar(WCHAR SourceCharacter);

// The OEM code page: 437, single-byte (NLS_MB_OEM_CODE_PAGE_TAG is FALSE). A character without an
// OEM form becomes the default character '?'.
constexpr USHORT OEM_CODE_PAGE = 437;
constexpr USHORT ANSI_CODE_PAGE = 1252;
constexpr UCHAR OEM_DEFAULT_CHAR = '?';
constexpr BOOLEAN NLS_MB_CODE_PAGE_TAG = FALSE;
constexpr BOOLEAN NLS_MB_OEM_CODE_PAGE_TAG = FALSE;
WCHAR RtlOemCharToUnicode(UCHAR OemCharacter);
// FALSE (and '?') when the character has no OEM form.
BOOLEAN RtlUnicodeCharToOem(WCHAR Character, UCHAR* OemCharacter);
WCHAR RtlAnsiCharToUnicode(UCHAR AnsiCharacter);
BOOLEAN RtlUnicodeCharToAnsi(WCHAR Character, UCHAR* AnsiCharacter);

// Byte-count conversions (the platform's "N" routines). Results are cut at the destination size;
// the written size goes to *Result when given.
NTSTATUS RtlOemToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                          PCSTR OemString, ULONG BytesInOemString);
NTSTATUS RtlUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString,
                          const WCHAR* UnicodeString, ULONG BytesInUnicodeString);
NTSTATUS RtlUpcaseUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString,
                                const WCHAR* UnicodeString, ULONG BytesInUnicodeString);

// ---- Counted strings ------------------------------------------------------------------------------
// Lengths are in bytes. Routines that allocate (Allocate TRUE) take paged pool with tag "Strg";
// RtlFreeUnicodeString / RtlFreeAnsiString free it.

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
void RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString);
void RtlInitEmptyUnicodeString(PUNICODE_STRING DestinationString, PWCH Buffer, USHORT BufferSize);
void RtlInitEmptyAnsiString(PANSI_STRING DestinationString, PCHAR Buffer, USHORT BufferSize);
// Copies as much as fits into the destination's buffer.
void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// STATUS_BUFFER_TOO_SMALL (destination unchanged) when the result does not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);
// <0, 0, >0 as String1 sorts before, equal to, after String2; case-insensitive through the upcase table.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
// Destination may be the source itself (in place). STATUS_BUFFER_OVERFLOW when it does not fit.
NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                BOOLEAN AllocateDestinationString);
NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                  BOOLEAN AllocateDestinationString);
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlOemStringToUnicodeString(PUNICODE_STRING DestinationString, const OEM_STRING* SourceString,
                                     BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToOemString(OEM_STRING* DestinationString, PCUNICODE_STRING SourceString,
                                     BOOLEAN AllocateDestinationString);
NTSTATUS RtlUpcaseUnicodeStringToOemString(OEM_STRING* DestinationString, PCUNICODE_STRING SourceString,
                                           BOOLEAN AllocateDestinationString);
// Sizes of the converted strings in bytes, including a terminating NUL.
ULONG RtlUnicodeStringToOemSize(PCUNICODE_STRING UnicodeString);
ULONG RtlOemStringToUnicodeSize(const OEM_STRING* OemString);
void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
void RtlFreeAnsiString(PANSI_STRING AnsiString);
inline void RtlFreeOemString(OEM_STRING* OemString) { RtlFreeAnsiString(OemString); }

// Number conversions. Base 2, 8, 10 or 16 (0 reads a 0x, 0o or 0b prefix for RtlCharToInteger).
NTSTATUS RtlInt64ToUnicodeString(ULONGLONG Value, ULONG Base, PUNICODE_STRING String);
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);
NTSTATUS RtlCharToInteger(PCSZ String, ULONG Base, PULONG Value);
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);

// ---- Bounded formatting ---------------------------------------------------------------------------
// The format follows the Windows printf dialect (base/format.h); arguments are checked, so a format
// that does not match its arguments cannot read past them. The output is always NUL-terminated;
// STATUS_BUFFER_OVERFLOW when it was cut, STATUS_INVALID_PARAMETER for a zero or oversized buffer.

constexpr SIZE_T NTSTRSAFE_MAX_CCH = 2147483647;

namespace jov {
NTSTATUS StringCbCopyFormatted(PWSTR Destination, SIZE_T cbDestination, std::u16string_view text);
NTSTATUS StringCbCopyFormatted(PSTR Destination, SIZE_T cbDestination, std::string_view text);
}  // namespace jov

template <typename... A>
NTSTATUS RtlStringCbPrintfW(PWSTR pszDest, SIZE_T cbDest, PCWSTR pszFormat, const A&... args) {
  return jov::StringCbCopyFormatted(pszDest, cbDest, jov::Format(pszFormat, args...));
}
template <typename... A>
NTSTATUS RtlStringCbPrintfA(PSTR pszDest, SIZE_T cbDest, PCSTR pszFormat, const A&... args) {
  return jov::StringCbCopyFormatted(pszDest, cbDest, jov::Format(pszFormat, args...));
}

// ---- Debugger output ------------------------------------------------------------------------------
// Lines go to standard error, or to the sink a test installs.

constexpr ULONG DPFLTR_IHVDRIVER_ID = 77;
constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
constexpr ULONG DPFLTR_INFO_LEVEL = 3;

namespace jov {
void DebugPrint(ULONG componentId, ULONG level, std::string_view text);
// nullptr restores standard error.
using DebugSink = void (*)(ULONG componentId, ULONG level, std::string_view text, void* context);
void SetDebugSink(DebugSink sink, void* context);
}  // namespace jov

template <typename... A>
ULONG DbgPrint(PCSTR Format, const A&... args) {
  jov::DebugPrint(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, jov::Format(Format, args...));
  return STATUS_SUCCESS;
}
template <typename... A>
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, const A&... args) {
  jov::DebugPrint(ComponentId, Level, jov::Format(Format, args...));
  return STATUS_SUCCESS;
}

// ---- Splay links ----------------------------------------------------------------------------------
// The root's Parent points to itself.

struct RTL_SPLAY_LINKS {
  RTL_SPLAY_LINKS* Parent;
  RTL_SPLAY_LINKS* LeftChild;
  RTL_SPLAY_LINKS* RightChild;
};
using PRTL_SPLAY_LINKS = RTL_SPLAY_LINKS*;

void RtlInitializeSplayLinks(PRTL_SPLAY_LINKS Links);
inline PRTL_SPLAY_LINKS RtlParent(PRTL_SPLAY_LINKS Links) { return Links->Parent; }
inline PRTL_SPLAY_LINKS RtlLeftChild(PRTL_SPLAY_LINKS Links) { return Links->LeftChild; }
inline PRTL_SPLAY_LINKS RtlRightChild(PRTL_SPLAY_LINKS Links) { return Links->RightChild; }
inline BOOLEAN RtlIsRoot(PRTL_SPLAY_LINKS Links) { return Links->Parent == Links; }
inline BOOLEAN RtlIsLeftChild(PRTL_SPLAY_LINKS Links) { return Links->Parent->LeftChild == Links; }
inline BOOLEAN RtlIsRightChild(PRTL_SPLAY_LINKS Links) { return Links->Parent->RightChild == Links; }
void RtlInsertAsLeftChild(PRTL_SPLAY_LINKS ParentLinks, PRTL_SPLAY_LINKS ChildLinks);
void RtlInsertAsRightChild(PRTL_SPLAY_LINKS ParentLinks, PRTL_SPLAY_LINKS ChildLinks);
// Splays the node to the root of its tree; returns the new root (the node).
PRTL_SPLAY_LINKS RtlSplay(PRTL_SPLAY_LINKS Links);
// Removes the node and splays its parent; returns the new root (null for an empty tree).
PRTL_SPLAY_LINKS RtlDelete(PRTL_SPLAY_LINKS Links);
// Removes the node without splaying; *Root is updated.
void RtlDeleteNoSplay(PRTL_SPLAY_LINKS Links, PRTL_SPLAY_LINKS* Root);
// In-order neighbours within the node's subtree, and in the whole tree. Null when none.
PRTL_SPLAY_LINKS RtlSubtreeSuccessor(PRTL_SPLAY_LINKS Links);
PRTL_SPLAY_LINKS RtlSubtreePredecessor(PRTL_SPLAY_LINKS Links);
PRTL_SPLAY_LINKS RtlRealSuccessor(PRTL_SPLAY_LINKS Links);
PRTL_SPLAY_LINKS RtlRealPredecessor(PRTL_SPLAY_LINKS Links);

// ---- Bitmaps --------------------------------------------------------------------------------------
// Bit n is bit (n % 32) of Buffer[n / 32]. The Find routines return the index of the first bit of a
// run, or 0xFFFFFFFF when there is none; they search from the hint to the end, then from the start.

struct RTL_BITMAP {
  ULONG SizeOfBitMap;
  PULONG Buffer;
};
using PRTL_BITMAP = RTL_BITMAP*;

struct RTL_BITMAP_RUN {
  ULONG StartingIndex;
  ULONG NumberOfBits;
};
using PRTL_BITMAP_RUN = RTL_BITMAP_RUN*;

void RtlInitializeBitMap(PRTL_BITMAP BitMapHeader, PULONG BitMapBuffer, ULONG SizeOfBitMap);
void RtlClearAllBits(PRTL_BITMAP BitMapHeader);
void RtlSetAllBits(PRTL_BITMAP BitMapHeader);
void RtlClearBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber);
void RtlSetBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber);
BOOLEAN RtlTestBit(PRTL_BITMAP BitMapHeader, ULONG BitNumber);
inline ULONG RtlCheckBit(PRTL_BITMAP BitMapHeader, ULONG BitPosition) { return RtlTestBit(BitMapHeader, BitPosition); }
void RtlClearBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToClear);
void RtlSetBits(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG NumberToSet);
BOOLEAN RtlAreBitsClear(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length);
BOOLEAN RtlAreBitsSet(PRTL_BITMAP BitMapHeader, ULONG StartingIndex, ULONG Length);
ULONG RtlNumberOfClearBits(PRTL_BITMAP BitMapHeader);
ULONG RtlNumberOfSetBits(PRTL_BITMAP BitMapHeader);
ULONG RtlFindClearBits(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex);
ULONG RtlFindSetBits(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex);
ULONG RtlFindClearBitsAndSet(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex);
ULONG RtlFindSetBitsAndClear(PRTL_BITMAP BitMapHeader, ULONG NumberToFind, ULONG HintIndex);
// The run at or after FromIndex; its length (0 when none) and its start in *StartingRunIndex.
ULONG RtlFindNextForwardRunClear(PRTL_BITMAP BitMapHeader, ULONG FromIndex, PULONG StartingRunIndex);
ULONG RtlFindFirstRunClear(PRTL_BITMAP BitMapHeader, PULONG StartingIndex);
ULONG RtlFindLongestRunClear(PRTL_BITMAP BitMapHeader, PULONG StartingIndex);

// ---- Time fields and version ----------------------------------------------------------------------

using PTIME_FIELDS = TIME_FIELDS*;
void RtlTimeToTimeFields(const LARGE_INTEGER* Time, PTIME_FIELDS TimeFields);
// FALSE for fields that name no valid date and time.
BOOLEAN RtlTimeFieldsToTime(const TIME_FIELDS* TimeFields, PLARGE_INTEGER Time);

// 276 bytes: five ULONGs and a 128-character service-pack text.
struct RTL_OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};
using PRTL_OSVERSIONINFOW = RTL_OSVERSIONINFOW*;
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276);
// The machine reports 10.0, build 19045, platform 2 (VER_PLATFORM_WIN32_NT).
// STATUS_INVALID_PARAMETER when dwOSVersionInfoSize is not the record's size.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
