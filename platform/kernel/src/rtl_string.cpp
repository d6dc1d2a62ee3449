// Counted strings, code-page conversions, number conversions and bounded formatting.

#include <algorithm>

#include "base/text.h"
#include "kernel/ex.h"
#include "kernel/rtl.h"

namespace {

constexpr ULONG kStringTag = jov::PoolTag("Strg");
constexpr size_t kMaxCountedBytes = 0xFFFE;

size_t Chars(PCUNICODE_STRING s) { return s ? s->Length / sizeof(WCHAR) : 0; }

// Fills a counted destination with count elements produced by convert(buffer), allocating it (with
// room for a terminating NUL) when asked. Only an allocated buffer is NUL-terminated: a caller's
// buffer may go on with text of its own (a name component converted in place inside a path).
template <typename S, typename F>
NTSTATUS FillCounted(S* dest, size_t count, BOOLEAN allocate, F convert) {
  using T = std::remove_pointer_t<decltype(dest->Buffer)>;
  size_t bytes = count * sizeof(T);
  if (bytes > kMaxCountedBytes) return STATUS_INVALID_PARAMETER_2;
  if (allocate) {
    size_t size = std::min(bytes + sizeof(T), kMaxCountedBytes);
    auto* buffer = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, size, kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    dest->Buffer = buffer;
    dest->MaximumLength = static_cast<USHORT>(size);
  } else if (dest->MaximumLength < bytes) {
    return STATUS_BUFFER_OVERFLOW;
  }
  convert(dest->Buffer);
  dest->Length = static_cast<USHORT>(bytes);
  if (allocate && dest->MaximumLength >= bytes + sizeof(T)) dest->Buffer[count] = 0;
  return STATUS_SUCCESS;
}

template <typename Map>
NTSTATUS MapUnicode(PUNICODE_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate, Map map) {
  size_t n = Chars(source);
  const WCHAR* from = source->Buffer;
  return FillCounted(dest, n, allocate, [&](WCHAR* to) {
    for (size_t i = 0; i < n; ++i) to[i] = map(from[i]);
  });
}

template <typename ToByte>
NTSTATUS UnicodeToBytes(PANSI_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate, ToByte toByte) {
  size_t n = Chars(source);
  const WCHAR* from = source->Buffer;
  return FillCounted(dest, n, allocate, [&](char* to) {
    for (size_t i = 0; i < n; ++i) {
      UCHAR b;
      toByte(from[i], &b);
      to[i] = static_cast<char>(b);
    }
  });
}

template <typename ToChar>
NTSTATUS BytesToUnicode(PUNICODE_STRING dest, const ANSI_STRING* source, BOOLEAN allocate, ToChar toChar) {
  size_t n = source->Length;
  const char* from = source->Buffer;
  return FillCounted(dest, n, allocate, [&](WCHAR* to) {
    for (size_t i = 0; i < n; ++i) to[i] = toChar(static_cast<UCHAR>(from[i]));
  });
}

BOOLEAN UpcaseToOem(WCHAR c, UCHAR* b) { return RtlUnicodeCharToOem(RtlUpcaseUnicodeChar(c), b); }

// Converts UTF-16 to a single-byte code page, cut at the destination size.
template <typename ToByte>
NTSTATUS UnicodeToBytesN(PCHAR out, ULONG maxOut, PULONG written, const WCHAR* in, ULONG inBytes, ToByte toByte) {
  ULONG n = std::min<ULONG>(maxOut, inBytes / sizeof(WCHAR));
  for (ULONG i = 0; i < n; ++i) {
    UCHAR b;
    toByte(in[i], &b);
    out[i] = static_cast<char>(b);
  }
  if (written) *written = n;
  return n < inBytes / sizeof(WCHAR) ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Reads an unsigned number in the given base (0: a 0x, 0o or 0b prefix, else decimal) after
// optional white space and sign; stops at the first character that is not a digit of the base.
template <typename C>
NTSTATUS ParseInteger(const C* text, size_t length, ULONG base, PULONG value) {
  size_t i = 0;
  while (i < length && text[i] != 0 && text[i] <= ' ') ++i;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (base == 0) {
    base = 10;
    if (i + 1 < length && text[i] == '0') {
      C p = text[i + 1];
      if (p == 'x' || p == 'X') base = 16;
      if (p == 'o' || p == 'O') base = 8;
      if (p == 'b' || p == 'B') base = 2;
      if (base != 10) i += 2;
    }
  } else if (base != 2 && base != 8 && base != 10 && base != 16) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG result = 0;
  for (; i < length; ++i) {
    C c = text[i];
    ULONG digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    result = result * base + digit;
  }
  *value = negative ? 0u - result : result;
  return STATUS_SUCCESS;
}

NTSTATUS AppendChars(PUNICODE_STRING dest, const WCHAR* text, size_t chars) {
  size_t bytes = chars * sizeof(WCHAR);
  if (dest->Length + bytes > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlMoveMemory(reinterpret_cast<char*>(dest->Buffer) + dest->Length, text, bytes);
  dest->Length = static_cast<USHORT>(dest->Length + bytes);
  if (dest->Length + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[dest->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

template <typename C>
NTSTATUS CopyBounded(C* destination, SIZE_T cbDestination, std::basic_string_view<C> text) {
  SIZE_T capacity = cbDestination / sizeof(C);
  if (destination == nullptr || capacity == 0 || capacity > NTSTRSAFE_MAX_CCH) return STATUS_INVALID_PARAMETER;
  SIZE_T n = std::min<SIZE_T>(text.size(), capacity - 1);
  std::copy_n(text.data(), n, destination);
  destination[n] = 0;
  return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

// ---- Initialisation, copy, append ----

void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  size_t bytes = SourceString ? std::min(jov::WideLength(SourceString) * sizeof(WCHAR), kMaxCountedBytes - 2) : 0;
  DestinationString->Buffer = const_cast<PWCH>(SourceString);
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(SourceString ? bytes + sizeof(WCHAR) : 0);
}

void RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
  size_t bytes = SourceString ? std::min(std::strlen(SourceString), kMaxCountedBytes - 1) : 0;
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
  DestinationString->Length = static_cast<USHORT>(bytes);
  DestinationString->MaximumLength = static_cast<USHORT>(SourceString ? bytes + 1 : 0);
}

void RtlInitEmptyUnicodeString(PUNICODE_STRING DestinationString, PWCH Buffer, USHORT BufferSize) {
  DestinationString->Buffer = Buffer;
  DestinationString->Length = 0;
  DestinationString->MaximumLength = BufferSize;
}

void RtlInitEmptyAnsiString(PANSI_STRING DestinationString, PCHAR Buffer, USHORT BufferSize) {
  DestinationString->Buffer = Buffer;
  DestinationString->Length = 0;
  DestinationString->MaximumLength = BufferSize;
}

void RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  DestinationString->Length = 0;
  if (SourceString) {
    size_t chars = std::min(Chars(SourceString), DestinationString->MaximumLength / sizeof(WCHAR));
    AppendChars(DestinationString, SourceString->Buffer, chars);
  }
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  return AppendChars(Destination, Source->Buffer, Chars(Source));
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  return Source ? AppendChars(Destination, Source, jov::WideLength(Source)) : STATUS_SUCCESS;
}

// ---- Comparison ----

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  size_t n1 = Chars(String1), n2 = Chars(String2);
  for (size_t i = 0; i < std::min(n1, n2); ++i) {
    WCHAR a = String1->Buffer[i], b = String2->Buffer[i];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  if (String1->Length > String2->Length) return FALSE;
  UNICODE_STRING head = *String2;
  head.Length = String1->Length;
  return RtlCompareUnicodeString(String1, &head, CaseInSensitive) == 0;
}

// ---- Case and code-page conversions ----

NTSTATUS RtlUpcaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                BOOLEAN AllocateDestinationString) {
  return MapUnicode(DestinationString, SourceString, AllocateDestinationString, RtlUpcaseUnicodeChar);
}

NTSTATUS RtlDowncaseUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString,
                                  BOOLEAN AllocateDestinationString) {
  return MapUnicode(DestinationString, SourceString, AllocateDestinationString, RtlDowncaseUnicodeChar);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
  return BytesToUnicode(DestinationString, SourceString, AllocateDestinationString, RtlAnsiCharToUnicode);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  return UnicodeToBytes(DestinationString, SourceString, AllocateDestinationString, RtlUnicodeCharToAnsi);
}

NTSTATUS RtlOemStringToUnicodeString(PUNICODE_STRING DestinationString, const OEM_STRING* SourceString,
                                     BOOLEAN AllocateDestinationString) {
  return BytesToUnicode(DestinationString, SourceString, AllocateDestinationString, RtlOemCharToUnicode);
}

NTSTATUS RtlUnicodeStringToOemString(OEM_STRING* DestinationString, PCUNICODE_STRING SourceString,
                                     BOOLEAN AllocateDestinationString) {
  return UnicodeToBytes(DestinationString, SourceString, AllocateDestinationString, RtlUnicodeCharToOem);
}

NTSTATUS RtlUpcaseUnicodeStringToOemString(OEM_STRING* DestinationString, PCUNICODE_STRING SourceString,
                                           BOOLEAN AllocateDestinationString) {
  return UnicodeToBytes(DestinationString, SourceString, AllocateDestinationString, UpcaseToOem);
}

ULONG RtlUnicodeStringToOemSize(PCUNICODE_STRING UnicodeString) {
  return static_cast<ULONG>(Chars(UnicodeString) + 1);
}

ULONG RtlOemStringToUnicodeSize(const OEM_STRING* OemString) {
  return (static_cast<ULONG>(OemString->Length) + 1) * sizeof(WCHAR);
}

NTSTATUS RtlOemToUnicodeN(PWCH UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                          PCSTR OemString, ULONG BytesInOemString) {
  ULONG n = std::min<ULONG>(MaxBytesInUnicodeString / sizeof(WCHAR), BytesInOemString);
  for (ULONG i = 0; i < n; ++i) UnicodeString[i] = RtlOemCharToUnicode(static_cast<UCHAR>(OemString[i]));
  if (BytesInUnicodeString) *BytesInUnicodeString = n * sizeof(WCHAR);
  return n < BytesInOemString ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString,
                          const WCHAR* UnicodeString, ULONG BytesInUnicodeString) {
  return UnicodeToBytesN(OemString, MaxBytesInOemString, BytesInOemString, UnicodeString, BytesInUnicodeString,
                         RtlUnicodeCharToOem);
}

NTSTATUS RtlUpcaseUnicodeToOemN(PCHAR OemString, ULONG MaxBytesInOemString, PULONG BytesInOemString,
                                const WCHAR* UnicodeString, ULONG BytesInUnicodeString) {
  return UnicodeToBytesN(OemString, MaxBytesInOemString, BytesInOemString, UnicodeString, BytesInUnicodeString,
                         UpcaseToOem);
}

void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
  *UnicodeString = UNICODE_STRING{};
}

void RtlFreeAnsiString(PANSI_STRING AnsiString) {
  if (AnsiString->Buffer) ExFreePool(AnsiString->Buffer);
  *AnsiString = ANSI_STRING{};
}

// ---- Numbers ----

NTSTATUS RtlInt64ToUnicodeString(ULONGLONG Value, ULONG Base, PUNICODE_STRING String) {
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  char digits[65];
  size_t n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[Value % Base];
    Value /= Base;
  } while (Value != 0);
  std::reverse(digits, digits + n);
  return FillCounted(String, n, FALSE, [&](WCHAR* to) { std::copy_n(digits, n, to); });
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  return RtlInt64ToUnicodeString(Value, Base, String);
}

NTSTATUS RtlCharToInteger(PCSZ String, ULONG Base, PULONG Value) {
  return ParseInteger(String, std::strlen(String), Base, Value);
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
  return ParseInteger(String->Buffer, Chars(String), Base, Value);
}

// ---- Bounded formatting ----

namespace jov {

NTSTATUS StringCbCopyFormatted(PWSTR Destination, SIZE_T cbDestination, std::u16string_view text) {
  return CopyBounded(Destination, cbDestination, text);
}

NTSTATUS StringCbCopyFormatted(PSTR Destination, SIZE_T cbDestination, std::string_view text) {
  return CopyBounded(Destination, cbDestination, text);
}

}  // namespace jov
