// Name checks on the UTF-8 form of a name, and the UTF-16 to UTF-8 conversion behind them.
//
// alstCheckAliasName walks the name one UTF-8 sequence at a time: illegal one-byte characters and
// malformed sequences fail at once, and the end mark remembers whether the character just passed is
// one a name may not end with, so that the zero byte at the end decides.

#include "structures/name_check.h"

#include <string_view>

#include "support/error_log.h"
#include "support/kbuffer.h"
#include "kernel/kernel.h"

namespace {

constexpr ULONG kUtf8BufferTag = jov::PoolTag("MqU8");

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Writes the UTF-8 sequence of a code point; returns its length.
ULONG EncodeUtf8(ULONG cp, UCHAR* out) {
  if (cp < 0x80) {
    out[0] = static_cast<UCHAR>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<UCHAR>(0xC0 | (cp >> 6));
    out[1] = static_cast<UCHAR>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<UCHAR>(0xE0 | (cp >> 12));
    out[1] = static_cast<UCHAR>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<UCHAR>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<UCHAR>(0xF0 | (cp >> 18));
  out[1] = static_cast<UCHAR>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<UCHAR>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<UCHAR>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

ULONG alstUTF16ToUTF8(const WCHAR* Input, ULONG Count, UCHAR* Output, ULONG OutputSize) {
  ULONG total = 0;
  for (ULONG i = 0; i < Count; ++i) {
    ULONG cp = Input[i];
    if (IsHighSurrogate(Input[i]) && i + 1 < Count && IsLowSurrogate(Input[i + 1])) {
      cp = (cp - 0xD800) * 0x400 + (Input[i + 1] - 0xDC00) + 0x10000;
      ++i;
    }
    UCHAR sequence[4];
    const ULONG length = EncodeUtf8(cp, sequence);
    if (OutputSize != 0) {
      if (length > OutputSize - total) {
        YmfsLog(3, 'D', nullptr, u"Function End return value is %08X", 0);
        return 0;
      }
      RtlCopyMemory(Output + total, sequence, length);
    }
    total += length;
  }
  return total;
}

ULONG alstGetUTF8Length(const WCHAR* Name, ULONG LengthInBytes, ULONG BufferSize) {
  const ULONG length = alstUTF16ToUTF8(Name, LengthInBytes / sizeof(WCHAR), nullptr, 0);
  return length == 0 || length > BufferSize ? BufferSize : length;
}

BOOLEAN alstCheckAliasNameW(const WCHAR* Name, ULONG LengthInBytes, ULONG BufferSize, BOOLEAN Volume,
                            BOOLEAN Wildcard) {
  KPooledBuffer utf8;
  jov::TerminationHandler release([&](bool) { utf8.Free(); });
  utf8.Allocate(KPOOL_PAGED, BufferSize + 4, kUtf8BufferTag);
  auto* bytes = static_cast<UCHAR*>(utf8.Buffer);
  const ULONG length = BufferSize == 0 ? 0 : alstUTF16ToUTF8(Name, LengthInBytes / sizeof(WCHAR), bytes, BufferSize);
  if (length == 0) return Volume ? TRUE : FALSE;
  return alstCheckAliasName(bytes, length, Volume, Wildcard);
}

BOOLEAN alstCheckAliasName(const UCHAR* Name, ULONG Length, BOOLEAN Volume, BOOLEAN Wildcard) {
  ULONG sum = 0;
  bool endMark = false;
  while (Name && Length != 0) {
    const UCHAR c = Name[sum];
    if (c == 0) {
      if (endMark) {
        YmfsLog(1, 'E', nullptr, u"Function returns error.  Illegal File/Dir Name");
        return FALSE;
      }
      return sum > 0 ? TRUE : FALSE;
    }
    const LONG length = alstIsValidUtf8Char(Name + sum);
    if (length < 0) break;
    if (length == 1) {
      if (alstFnameIsSystemIllegal(c, Wildcard) != 0) break;
      endMark = alstIsillegalchar(c, Volume);
      if (endMark && Volume && sum == 0) {
        YmfsLog(1, 'E', nullptr, u"Function returns error.  Illegal Volume Name");
        return FALSE;
      }
    } else {
      endMark = false;
    }
    sum += length;
    if (sum > Length) break;
  }
  YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 0);
  return FALSE;
}

LONG alstFnameIsSystemIllegal(UCHAR Character, BOOLEAN Wildcard) {
  constexpr std::string_view kIllegal = "\\/:*?\"<>|\x7F";
  const bool illegal = Character < 0x20 || Character > 0x7F ||
                       (kIllegal.find(static_cast<char>(Character)) != std::string_view::npos &&
                        !(Wildcard && Character == '*'));
  if (!illegal) return 0;
  YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %d", -1);
  return -1;
}

LONG alstIsValidUtf8Char(const UCHAR* Sequence) {
  const UCHAR lead = Sequence[0];
  LONG length;
  if (lead <= 0x7F) {
    length = 1;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  } else {
    length = -1;
  }
  for (LONG i = 1; i < length; ++i) {
    if (Sequence[i] < 0x80 || Sequence[i] > 0xBF) length = -1;
  }
  if (length < 0) YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %d", -1);
  return length;
}

BOOLEAN alstIsillegalchar(UCHAR Character, BOOLEAN Volume) {
  const bool illegal = Character == '.' || (!Volume && Character == ' ');
  if (illegal) YmfsLog(2, 'D', nullptr, u"Function End.  Value is %d, Char is %X", 1, Character);
  return illegal ? TRUE : FALSE;
}
