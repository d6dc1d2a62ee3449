// Short names by the DOS translation of the OSTA algorithm, in the driver's variant: every character
// counts as printable, no name counts as a reserved device name, and widths are the OEM lengths of the
// kernel's fixed code page.

#include "structures/short_name.h"

#include <string_view>

#include "support/error_log.h"
#include "kernel/kernel.h"
#include "structures/udf_crc.h"

namespace {

constexpr int kBaseBytes = 8;
constexpr int kExtensionBytes = 3;
constexpr int kExtensionChars = 3;
// Bytes the base keeps free for "#" and the three CRC characters.
constexpr int kCrcBytes = 4;
constexpr WCHAR kCrcAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#_~-@";
constexpr USHORT kCrcRadix = 41;

// Bytes of the character in the OEM code page; at least 1.
int OemLength(WCHAR c) {
  UNICODE_STRING one{sizeof(WCHAR), sizeof(WCHAR), &c};
  const LONG size = static_cast<LONG>(RtlUnicodeStringToOemSize(&one)) - 1;
  return size > 0 ? size : 1;
}

bool IsShortNameChar(WCHAR c) { return IsFileNameCharLegal(c) && UDFIsCharPrintable(c); }

// Takes the character at name[i] (i < end) for a short name with bytesLeft bytes to fill. A space,
// and a period when periods are dropped, is skipped (returns false). A character that is illegal or
// too wide becomes "_", which also swallows the illegal characters directly after it. Anything but a
// plain copy marks the name for the CRC. i ends on the last input character used.
bool TakeChar(const WCHAR* name, LONG& i, LONG end, int bytesLeft, bool dropPeriods, bool& needsCrc, WCHAR& c,
              int& width) {
  c = UDFUpcaseAsciiChar(name[i]);
  if (c == u' ' || (dropPeriods && c == u'.')) {
    needsCrc = true;
    return false;
  }
  width = IsShortNameChar(c) ? OemLength(c) : 0;
  if (width > bytesLeft) width = 0;
  if (width == 0) {
    needsCrc = true;
    c = u'_';
    width = 1;
    while (i + 1 < end && !IsShortNameChar(UDFUpcaseAsciiChar(name[i + 1]))) ++i;
  }
  return true;
}

}  // namespace

BOOLEAN IsFileNameCharLegal(WCHAR Character) {
  constexpr std::u16string_view kIllegal = u"\"&*+,/:;<=>?[\\]^|";
  if (Character >= 0x20 && kIllegal.find(Character) == std::u16string_view::npos) return TRUE;
  YmfsLog(2, 'D', nullptr, u"Function returns. Value is %08X", 0);
  return FALSE;
}

WCHAR UDFUpcaseAsciiChar(WCHAR Character) {
  return Character >= u'a' && Character <= u'z' ? static_cast<WCHAR>(Character - u'a' + u'A') : Character;
}

BOOLEAN UDFIsCharPrintable(WCHAR) { return TRUE; }

BOOLEAN UDFIsReservedDeviceName(const WCHAR*, USHORT) { return FALSE; }

USHORT UDFMakeShortName(WCHAR* Output, const WCHAR* Name, USHORT Length) {
  const LONG len = Length;
  if (len == 0) return 0;
  bool needsCrc = false;

  LONG period = len - 1;
  while (period >= 0 && Name[period] != u'.') --period;

  WCHAR extension[kExtensionChars];
  int extensionLength = 0;
  LONG baseLength = len;
  if (period >= 0) {
    baseLength = period;
    int bytesLeft = kExtensionBytes;
    LONG i = period + 1;
    for (; i < len && bytesLeft > 0; ++i) {
      WCHAR c;
      int width;
      if (!TakeChar(Name, i, len, bytesLeft, false, needsCrc, c, width)) continue;
      extension[extensionLength++] = c;
      bytesLeft -= width;
    }
    if (i < len || extensionLength == 0) needsCrc = true;
  }

  USHORT n = 0;
  USHORT crcPosition = 0;
  bool crcPositionFixed = false;
  bool overlay = false;  // the CRC replaces the first byte of a two-byte character
  int bytesLeft = kBaseBytes;
  LONG i = 0;
  for (; i < baseLength && bytesLeft > 0; ++i) {
    WCHAR c;
    int width;
    if (!TakeChar(Name, i, baseLength, bytesLeft, true, needsCrc, c, width)) continue;
    Output[n] = c;
    bytesLeft -= width;
    if (!crcPositionFixed) {
      if (bytesLeft >= kCrcBytes) {
        crcPosition = n + 1;
      } else {
        crcPosition = n;
        crcPositionFixed = true;
        overlay = bytesLeft + width > kCrcBytes;
      }
    }
    ++n;
  }
  if (i < baseLength || n == 0) needsCrc = true;

  if (!needsCrc && extensionLength == 0 && UDFIsReservedDeviceName(Output, n)) needsCrc = true;

  if (needsCrc) {
    const USHORT crc = UdfUnicodeCrc(Name, len);
    n = crcPosition;
    if (overlay) Output[n++] = u'_';
    Output[n++] = u'#';
    Output[n++] = kCrcAlphabet[crc / (kCrcRadix * kCrcRadix)];
    Output[n++] = kCrcAlphabet[(crc % (kCrcRadix * kCrcRadix)) / kCrcRadix];
    Output[n++] = kCrcAlphabet[crc % kCrcRadix];
  }
  if (extensionLength > 0) {
    Output[n++] = u'.';
    for (int e = 0; e < extensionLength; ++e) Output[n++] = extension[e];
  }
  return n;
}
