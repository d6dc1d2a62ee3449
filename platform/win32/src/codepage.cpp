// UTF-16 <-> UTF-8 conversion with the Windows calling rules (count -1, size queries, errors).
#include "win32/codepage.h"

#include <cstring>
#include <string>

#include "base/status.h"
#include "base/text.h"

namespace {

bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
    } else if (s[i] >= 0xD800 && s[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return false;
    char32_t c = n == 0 ? b : b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((n == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 3 && (c < 0x10000 || c > 0x10FFFF))) return false;
    i += n + 1;
  }
  return true;
}

template <typename Out>
int CopyOut(const Out& converted, typename Out::value_type* to, int size) {
  const int needed = static_cast<int>(converted.size());
  if (size == 0) return needed;
  if (needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(to, converted.data(), converted.size() * sizeof(typename Out::value_type));
  return needed;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* bytes, int byteSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !wide || wideCount == 0 || wideCount < -1 || byteSize < 0 ||
      (byteSize > 0 && !bytes) || defaultChar || usedDefaultChar || static_cast<const void*>(wide) == bytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text(wide, wideCount == -1 ? std::char_traits<char16_t>::length(wide) + 1 : size_t(wideCount));
  if ((flags & WC_ERR_INVALID_CHARS) && HasLoneSurrogate(text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(jov::Utf16ToUtf8(text), bytes, byteSize);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, WCHAR* wide, int wideSize) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !bytes || byteCount == 0 || byteCount < -1 || wideSize < 0 ||
      (wideSize > 0 && !wide) || static_cast<const void*>(wide) == bytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view text(bytes, byteCount == -1 ? std::strlen(bytes) + 1 : size_t(byteCount));
  if ((flags & MB_ERR_INVALID_CHARS) && !IsValidUtf8(text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(jov::Utf8ToUtf16(text), wide, wideSize);
}
