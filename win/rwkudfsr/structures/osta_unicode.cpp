// OSTA compressed Unicode and name translation.
//
// UDFTransName follows the OSTA translation: one pass copies the name into the output, turning each
// run of illegal characters into one "_", remembering the extension and the last character that is
// neither a period nor a space; a name that needed no change is returned as it is, every other one
// loses its trailing periods and spaces and gets "#" and four hexadecimal digits of the CRC of the
// whole input, placed so that the extension (when it survives) still fits behind it within 127
// characters.

#include "structures/osta_unicode.h"

#include <algorithm>
#include <string_view>

#include "support/error_log.h"
#include "kernel/kernel.h"
#include "structures/udf_crc.h"

namespace {

constexpr WCHAR kHexDigits[] = u"0123456789ABCDEF";
constexpr LONG kMaxExtensionChars = 5;

BOOLEAN IsIllegalOrDel(WCHAR c) { return UDFIsIllegalNameChar(c) || c == 0x7F; }

// Writes "#" and the given number of hexadecimal digits of the CRC, most significant first; returns
// the position after them.
LONG WriteCrcSuffix(WCHAR* out, LONG position, ULONG crc, int digits) {
  out[position++] = u'#';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out[position++] = kHexDigits[(crc >> shift) & 0xF];
  return position;
}

LONG WriteExtension(WCHAR* out, LONG position, const WCHAR* extension, LONG length) {
  out[position++] = u'.';
  for (LONG i = 0; i < length; ++i) out[position++] = extension[i];
  return position;
}

// The extension rule of both translations, fed one input character at a time: the last period with
// at most 5 characters after it starts the extension, and a period that ends the name cancels it.
struct ExtensionFinder {
  bool found = false;
  LONG inputPosition = 0;
  LONG outputPosition = 0;

  void See(WCHAR c, LONG i, LONG length, LONG n) {
    if (c != u'.' || length - i - 1 > kMaxExtensionChars) return;
    found = i != length - 1;
    inputPosition = i;
    outputPosition = n;
  }
};

}  // namespace

BOOLEAN UDFIsIllegalNameChar(WCHAR Character) {
  constexpr std::u16string_view kIllegal = u"\\/:*?\"<>|";
  return Character < 0x20 || kIllegal.find(Character) != std::u16string_view::npos;
}

LONG UDFCompressUnicode(LONG Count, ULONG CompressionId, const WCHAR* Characters, UCHAR* Output) {
  if (CompressionId != 8 && CompressionId != 16) {
    YmfsLog(1, 'I', nullptr, u"Function returns -1. CompID=%d", static_cast<LONG>(CompressionId));
    return -1;
  }
  LONG n = 0;
  Output[n++] = static_cast<UCHAR>(CompressionId);
  for (LONG i = 0; i < Count; ++i) {
    if (CompressionId == 16) Output[n++] = static_cast<UCHAR>(Characters[i] >> 8);
    Output[n++] = static_cast<UCHAR>(Characters[i]);
  }
  return n;
}

LONG UDFGetCompressSize(LONG Count, ULONG* CompressionId, const WCHAR* Characters) {
  if (Count < 0 || Count >= 256) {
    YmfsLog(1, 'I', nullptr, u"Function returns. Value is %d", -1);
    return -1;
  }
  const bool wide = Count == 0 || std::any_of(Characters, Characters + Count, [](WCHAR c) { return c >= 0x80; });
  *CompressionId = wide ? 16 : 8;
  return 1 + (wide ? 2 : 1) * Count;
}

LONG UDFUncompressUnicode(LONG Length, const UCHAR* Compressed, LONG MaxCharacters, WCHAR* Output) {
  if (Length < 1) return 0;
  const UCHAR id = Compressed[0];
  if (id != 8 && id != 16) return -1;
  if (Length < 2) return 0;
  // A 16-bit name whose bytes do not pair up ends in a character whose low byte is 0.
  const LONG bytes = Length - 1;
  const LONG width = id == 16 ? 2 : 1;
  const LONG count = std::min((bytes + width - 1) / width, std::max(MaxCharacters, 0));
  for (LONG i = 0; i < count; ++i) {
    const UCHAR* unit = Compressed + 1 + i * width;
    if (id != 16) {
      Output[i] = unit[0];
    } else {
      const UCHAR low = 2 * i + 1 < bytes ? unit[1] : 0;
      Output[i] = static_cast<WCHAR>((unit[0] << 8) | low);
    }
  }
  return count;
}

LONG UDFTransName(WCHAR* Output, const WCHAR* Name, LONG Length) {
  if (Length <= 0) return 0;
  bool needsCrc = false;
  ExtensionFinder extension;
  LONG n = 0;
  LONG last = -1;  // output position of the last character that is neither "." nor " "
  for (LONG i = 0; i < Length; ++i) {
    WCHAR c = Name[i];
    if (IsIllegalOrDel(c)) {
      needsCrc = true;
      c = u'_';
      while (i + 1 < Length && IsIllegalOrDel(Name[i + 1])) ++i;
    }
    extension.See(c, i, Length, n);
    if (c != u'.' && c != u' ') last = n;
    if (n < UDF_MAX_TRANSLATED_NAME_CHARS) {
      Output[n++] = c;
    } else {
      needsCrc = true;
    }
  }

  if (last == n - 1) {
    if (!needsCrc) return n;
  } else {
    // Trailing periods or spaces, or characters dropped past the limit.
    n = last + 1;
    needsCrc = true;
    if (last <= extension.outputPosition) extension.found = false;
  }

  WCHAR ext[kMaxExtensionChars];
  LONG extLength = 0;
  LONG crcPosition;
  if (!extension.found) {
    crcPosition = std::min<LONG>(n, 122);
  } else {
    for (LONG i = extension.inputPosition + 1; i < Length && extLength < kMaxExtensionChars; ++i) {
      WCHAR c = Name[i];
      if (IsIllegalOrDel(c)) {
        c = u'_';
        while (i + 1 < Length && IsIllegalOrDel(Name[i + 1])) ++i;
      }
      ext[extLength++] = c;
    }
    while (extLength > 0 && ext[extLength - 1] == u' ') --extLength;
    crcPosition = n <= 121 - extLength ? extension.outputPosition : 121 - extLength;
  }

  // Clear what is left of the copied name, within the caller's buffer.
  for (LONG i = crcPosition; i < std::min(Length, UDF_TRANSLATED_NAME_BUFFER_CHARS); ++i) Output[i] = 0;
  LONG position = WriteCrcSuffix(Output, crcPosition, UdfUnicodeCrc(Name, Length), 4);
  if (extension.found) position = WriteExtension(Output, position, ext, extLength);
  return position;
}

LONG UDFTransNameCrc32(WCHAR* Output, const WCHAR* Name, LONG Length) {
  if (Length <= 0) return 0;
  ExtensionFinder extension;
  LONG n = 0;
  for (LONG i = 0; i < Length; ++i) {
    extension.See(Name[i], i, Length, n);
    if (n < UDF_MAX_TRANSLATED_NAME_CHARS) Output[n++] = Name[i];
  }
  LONG crcPosition = std::min<LONG>(n, 118);
  LONG extLength = 0;
  if (extension.found) {
    extLength = std::min(Length - extension.inputPosition - 1, kMaxExtensionChars);
    crcPosition = n <= 117 ? extension.outputPosition : 117 - extLength;
  }
  LONG position = WriteCrcSuffix(Output, crcPosition, UdfUnicodeCrc32(Name, Length), 8);
  if (extension.found) position = WriteExtension(Output, position, Name + extension.inputPosition + 1, extLength);
  return position;
}

ULONG UDFUpcaseCompareLength(const WCHAR* A, const WCHAR* B, ULONG LengthInBytes) {
  for (ULONG i = 0; i < LengthInBytes / sizeof(WCHAR); ++i) {
    if (RtlUpcaseUnicodeChar(A[i]) != RtlUpcaseUnicodeChar(B[i])) return i * sizeof(WCHAR);
  }
  return LengthInBytes;
}

const WCHAR* UDFFindChar(const WCHAR* String, WCHAR Character, ULONG LengthInBytes) {
  if (!String) return nullptr;
  for (ULONG i = 0; i < LengthInBytes / sizeof(WCHAR); ++i) {
    if (String[i] == Character) {
      DbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_TRACE_LEVEL, "Str:%p, *Str: %wc", static_cast<const void*>(&String[i]),
                  String[i]);
      return &String[i];
    }
  }
  return nullptr;
}

ULONG UDFHexToULong(const CHAR* Digits, ULONG Count) {
  if (!Digits || Count > 8) return 0;
  ULONG value = 0;
  for (ULONG i = 0; i < Count; ++i) {
    const CHAR c = Digits[i];
    ULONG digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    value = (value << 4) | digit;
  }
  return value;
}
