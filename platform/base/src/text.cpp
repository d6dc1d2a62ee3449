#include "base/text.h"

#include <algorithm>

#include "utf.h"

namespace jov {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxCountedChars = 32767;

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void AppendUtf8AsUtf16(std::u16string& out, std::string_view utf8) {
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The lead byte fixes the number of continuation bytes and the range of the first one, which
    // rules out overlong forms, surrogates and values above U+10FFFF.
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    char32_t c = b & (0x3F >> extra);
    size_t j = i + 1;
    int k = 0;
    for (; k < extra && j < n; ++k, ++j) {
      const auto cb = static_cast<unsigned char>(utf8[j]);
      if (cb < (k == 0 ? lo : 0x80) || cb > (k == 0 ? hi : 0xBF)) break;
      c = (c << 6) | (cb & 0x3F);
    }
    // A broken sequence becomes one U+FFFD; decoding resumes at the first byte that does not fit.
    if (extra == 0 || k < extra) {
      out.push_back(kReplacement);
    } else {
      AppendUtf16(out, c);
    }
    i = j;
  }
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  AppendUtf8AsUtf16(out, utf8);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  AppendUtf16AsUtf8(out, utf16);
  return out;
}

size_t WideLength(const WCHAR* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::u16string_view View(const UNICODE_STRING& s) {
  if (!s.Buffer) return {};
  return {s.Buffer, static_cast<size_t>(s.Length / sizeof(WCHAR))};
}

std::string_view View(const ANSI_STRING& s) {
  if (!s.Buffer) return {};
  return {s.Buffer, s.Length};
}

UNICODE_STRING MakeUnicodeString(std::u16string& storage) {
  const size_t chars = std::min(storage.size(), kMaxCountedChars);
  const size_t capacity = std::min(storage.capacity(), kMaxCountedChars);
  UNICODE_STRING u;
  u.Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  u.MaximumLength = static_cast<USHORT>(std::max(chars, capacity) * sizeof(WCHAR));
  u.Buffer = storage.data();
  return u;
}

UNICODE_STRING MakeUnicodeString(const WCHAR* nulTerminated) {
  const size_t chars = std::min(WideLength(nulTerminated), kMaxCountedChars);
  UNICODE_STRING u;
  u.Length = static_cast<USHORT>(chars * sizeof(WCHAR));
  // Room for the terminating NUL, unless the text fills the largest counted string.
  u.MaximumLength = static_cast<USHORT>(!nulTerminated             ? 0
                                        : chars < kMaxCountedChars ? u.Length + sizeof(WCHAR)
                                                                   : u.Length);
  u.Buffer = const_cast<PWCH>(nulTerminated);
  return u;
}

}  // namespace jov
