// The Windows printf dialect over a checked argument list.
//
// What the formatter does where the arguments do not fit the format:
// - a conversion with no argument left prints nothing (its padding included);
// - strings print by the argument's own type: a narrow string under %ls and a wide one under %hs both
//   print their text, converted as needed; a null string prints "(null)"; an integer, floating or
//   non-null untyped pointer argument to a string conversion prints nothing;
// - integer conversions take integers, floating values (truncated toward zero) and pointers (their
//   address); a string argument prints as 0;
// - %c with 0 or with a non-integer argument prints nothing, so a NUL never ends up inside the text;
//   a narrow character above 0x7F is taken as Latin-1;
// - an unknown conversion (including %n, which never writes) and an incomplete one at the end of the
//   format are copied as written, and consume no argument.
// Narrow text is UTF-8; wide text is UTF-16 and stays so (surrogate pairs pass through).
#include "base/format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "utf.h"

namespace jov {
namespace {

// Widths and integer precisions beyond this are cut, so a bad format cannot ask for gigabytes.
constexpr int kMaxPadding = 65536;

enum class Size { Default, Char, Short, Long, LongLong, Wide, Ptr, Int32, Int64 };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  Size size = Size::Default;
  char conv = 0;
};

int IntegerBits(Size size) {
  switch (size) {
    case Size::Char: return 8;
    case Size::Short: return 16;
    case Size::LongLong:
    case Size::Ptr:
    case Size::Int64: return 64;
    default: return 32;
  }
}

// The raw bits of an argument for an integer conversion.
uint64_t IntegerValue(const FormatArg& a) {
  switch (a.kind) {
    case FormatArg::Kind::Int: return static_cast<uint64_t>(a.i);
    case FormatArg::Kind::UInt: return a.u;
    case FormatArg::Kind::Double:
      if (!std::isfinite(a.d)) return 0;
      if (a.d >= 0x1p63) return a.d >= 0x1p64 ? UINT64_MAX : static_cast<uint64_t>(a.d);
      if (a.d < -0x1p63) return static_cast<uint64_t>(INT64_MIN);
      return static_cast<uint64_t>(static_cast<int64_t>(a.d));
    case FormatArg::Kind::Pointer: return reinterpret_cast<uintptr_t>(a.p);
    default: return 0;
  }
}

bool IsInteger(const FormatArg& a) {
  return a.kind == FormatArg::Kind::Int || a.kind == FormatArg::Kind::UInt;
}

// Cuts text to at most n units without leaving half of a character at the end.
std::string_view CutNarrow(const char* s, size_t n) {
  const size_t len = strnlen(s, n);
  size_t end = len;
  if (len == n && len > 0) {
    size_t start = len;
    while (start > 0 && len - start < 4 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(s[start - 1]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (len - (start - 1) < need) end = start - 1;
    }
  }
  return {s, end};
}

std::u16string_view CutWide(const WCHAR* s, size_t n) {
  size_t len = 0;
  while (len < n && s[len]) ++len;
  if (len == n && len > 0 && s[len - 1] >= 0xD800 && s[len - 1] <= 0xDBFF) --len;
  return {s, len};
}

template <typename Ch>
class Formatter {
 public:
  using String = std::basic_string<Ch>;
  using View = std::basic_string_view<Ch>;

  Formatter(const FormatArg* args, size_t count) : args_(args), count_(count) {}

  String Run(View f) {
    out_.reserve(f.size() + 32);
    size_t i = 0;
    while (i < f.size()) {
      const size_t pct = f.find(Ch('%'), i);
      if (pct == View::npos) {
        out_.append(f.substr(i));
        break;
      }
      out_.append(f.substr(i, pct - i));
      i = Conversion(f, pct);
    }
    return std::move(out_);
  }

 private:
  static constexpr bool kWide = sizeof(Ch) == 2;

  const FormatArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

  // Parses and prints the conversion at f[pct]; returns the index after it.
  size_t Conversion(View f, size_t pct) {
    const size_t firstArg = next_;
    Spec spec;
    size_t i = pct + 1;
    auto at = [&](size_t k) -> char {
      // Only ASCII characters take part in a conversion; anything else ends it.
      return k < f.size() && static_cast<std::make_unsigned_t<Ch>>(f[k]) < 0x80 ? static_cast<char>(f[k])
                                                                                : '\0';
    };
    for (char c = at(i); c != '\0' && std::strchr("-+ #0", c); c = at(++i)) {
      switch (c) {
        case '-': spec.left = true; break;
        case '+': spec.plus = true; break;
        case ' ': spec.space = true; break;
        case '#': spec.alt = true; break;
        default: spec.zero = true; break;
      }
    }
    auto number = [&]() {
      int v = 0;
      while (at(i) >= '0' && at(i) <= '9') {
        v = v > (INT_MAX - 9) / 10 ? INT_MAX : v * 10 + (at(i) - '0');
        ++i;
      }
      return v;
    };
    auto starValue = [&]() -> int {
      const FormatArg* a = Next();
      if (!a || !IsInteger(*a)) return 0;
      return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(IntegerValue(*a))));
    };
    if (at(i) == '*') {
      ++i;
      int w = starValue();
      if (w < 0) {
        spec.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      spec.width = w;
    } else {
      spec.width = number();
    }
    if (at(i) == '.') {
      ++i;
      if (at(i) == '*') {
        ++i;
        const int p = starValue();
        spec.precision = p < 0 ? -1 : p;
      } else {
        spec.precision = number();
      }
    }
    spec.width = std::min(spec.width, kMaxPadding);
    switch (at(i)) {
      case 'h':
        ++i;
        spec.size = Size::Short;
        if (at(i) == 'h') ++i, spec.size = Size::Char;
        break;
      case 'l':
        ++i;
        spec.size = Size::Long;
        if (at(i) == 'l') ++i, spec.size = Size::LongLong;
        break;
      case 'w': ++i, spec.size = Size::Wide; break;
      case 'L':
      case 'q': ++i, spec.size = Size::LongLong; break;
      case 'z':
      case 'j':
      case 't': ++i, spec.size = Size::Ptr; break;
      case 'I':
        ++i;
        if (at(i) == '6' && at(i + 1) == '4')
          i += 2, spec.size = Size::Int64;
        else if (at(i) == '3' && at(i + 1) == '2')
          i += 2, spec.size = Size::Int32;
        else
          spec.size = Size::Ptr;
        break;
      default: break;
    }
    spec.conv = at(i);
    if (!Print(spec)) {
      // Unknown or incomplete: copy the text as written, arguments untouched.
      next_ = firstArg;
      const size_t end = i < f.size() ? i + 1 : f.size();
      out_.append(f.substr(pct, end - pct));
      return end;
    }
    return i + 1;
  }

  // Prints one conversion; false when the conversion character is not one.
  bool Print(const Spec& spec) {
    switch (spec.conv) {
      case '%': out_.push_back(Ch('%')); return true;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
        if (const FormatArg* a = Next()) PrintInteger(spec, *a);
        return true;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (const FormatArg* a = Next()) PrintFloat(spec, *a);
        return true;
      case 'c':
      case 'C':
        if (const FormatArg* a = Next()) PrintChar(spec, *a);
        return true;
      case 's':
      case 'S':
      case 'Z':
        if (const FormatArg* a = Next()) PrintString(spec, *a);
        return true;
      default: return false;
    }
  }

  // Appends ASCII text.
  void Ascii(const char* s, size_t n) {
    if constexpr (kWide) {
      for (size_t k = 0; k < n; ++k) out_.push_back(static_cast<Ch>(s[k]));
    } else {
      out_.append(s, n);
    }
  }

  void Repeat(char c, int n) {
    if (n > 0) out_.append(static_cast<size_t>(n), static_cast<Ch>(c));
  }

  void Text(std::string_view s) {
    if constexpr (kWide) {
      AppendUtf8AsUtf16(out_, s);
    } else {
      out_.append(s);
    }
  }

  void Text(std::u16string_view s) {
    if constexpr (kWide) {
      out_.append(s);
    } else {
      AppendUtf16AsUtf8(out_, s);
    }
  }

  // Width of what was written since start: UTF-16 units in wide text, as the platform counts them,
  // and characters in UTF-8 text.
  size_t WidthSince(size_t start) const {
    if constexpr (kWide) {
      return out_.size() - start;
    } else {
      return std::count_if(out_.begin() + start, out_.end(),
                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    }
  }

  // Pads what was written since start to the width of the conversion.
  void Pad(const Spec& spec, size_t start) {
    if (spec.width == 0) return;
    const size_t n = WidthSince(start);
    if (n >= static_cast<size_t>(spec.width)) return;
    const size_t fill = spec.width - n;
    if (spec.left) {
      out_.append(fill, Ch(' '));
    } else {
      out_.insert(start, fill, Ch(spec.zero ? '0' : ' '));
    }
  }

  void PrintInteger(const Spec& spec, const FormatArg& a) {
    const char conv = spec.conv;
    uint64_t bits = IntegerValue(a);
    int bitCount = IntegerBits(spec.size);
    if (conv == 'p') bitCount = 64;
    bool negative = false;
    uint64_t magnitude;
    if (conv == 'd' || conv == 'i') {
      int64_t v;
      switch (bitCount) {
        case 8: v = static_cast<int8_t>(bits); break;
        case 16: v = static_cast<int16_t>(bits); break;
        case 32: v = static_cast<int32_t>(bits); break;
        default: v = static_cast<int64_t>(bits); break;
      }
      negative = v < 0;
      magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    } else {
      magnitude = bitCount == 64 ? bits : bits & ((uint64_t{1} << bitCount) - 1);
    }

    char digits[32];
    size_t nd = 0;
    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char* alphabet = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    for (uint64_t m = magnitude; m != 0; m /= base) digits[nd++] = alphabet[m % base];

    int precision = std::min(spec.precision, kMaxPadding);
    if (conv == 'p') precision = 16;
    int zeros = precision < 0 ? (nd == 0 ? 1 : 0) : std::max(0, precision - static_cast<int>(nd));

    char prefix[3];
    size_t np = 0;
    if (negative)
      prefix[np++] = '-';
    else if ((conv == 'd' || conv == 'i') && spec.plus)
      prefix[np++] = '+';
    else if ((conv == 'd' || conv == 'i') && spec.space)
      prefix[np++] = ' ';
    if (spec.alt && magnitude != 0 && (conv == 'x' || conv == 'X')) {
      prefix[np++] = '0';
      prefix[np++] = conv;
    }
    if (spec.alt && conv == 'o' && zeros == 0) zeros = 1;

    const int body = static_cast<int>(np + nd) + zeros;
    int fill = std::max(0, spec.width - body);
    if (spec.zero && !spec.left && spec.precision < 0) {
      zeros += fill;
      fill = 0;
    }
    if (!spec.left) Repeat(' ', fill);
    Ascii(prefix, np);
    Repeat('0', zeros);
    std::reverse(digits, digits + nd);
    Ascii(digits, nd);
    if (spec.left) Repeat(' ', fill);
  }

  void PrintFloat(const Spec& spec, const FormatArg& a) {
    double v;
    switch (a.kind) {
      case FormatArg::Kind::Double: v = a.d; break;
      case FormatArg::Kind::Int: v = static_cast<double>(a.i); break;
      case FormatArg::Kind::UInt: v = static_cast<double>(a.u); break;
      default: return;
    }
    char format[32];
    char* p = format;
    *p++ = '%';
    if (spec.left) *p++ = '-';
    if (spec.plus) *p++ = '+';
    if (spec.space) *p++ = ' ';
    if (spec.alt) *p++ = '#';
    if (spec.zero) *p++ = '0';
    p += std::snprintf(p, format + sizeof format - p, "%d", spec.width);
    if (spec.precision >= 0) {
      p += std::snprintf(p, format + sizeof format - p, ".%d", std::min(spec.precision, kMaxPadding));
    }
    *p++ = spec.conv;
    *p = '\0';
    char small[128];
    const int n = std::snprintf(small, sizeof small, format, v);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
      Ascii(small, n);
    } else {
      std::string big(n + 1, '\0');
      std::snprintf(big.data(), big.size(), format, v);
      Ascii(big.data(), n);
    }
  }

  void PrintChar(const Spec& spec, const FormatArg& a) {
    if (!IsInteger(a)) return;
    // %c is the format's own width, %C the other one; h makes it narrow, l and w wide.
    bool wide = (spec.conv == 'c') == kWide;
    if (spec.size == Size::Short) wide = false;
    if (spec.size == Size::Long || spec.size == Size::Wide) wide = true;
    const uint64_t v = IntegerValue(a);
    // Narrow characters above 0x7F are Latin-1, which is their code point.
    const char16_t c = wide ? static_cast<char16_t>(v) : static_cast<char16_t>(v & 0xFF);
    if (c == 0) return;
    const size_t start = out_.size();
    Text(std::u16string_view(&c, 1));
    Pad(spec, start);
  }

  void PrintString(const Spec& spec, const FormatArg& a) {
    const size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    auto counted = [&](auto text) { Text(text.substr(0, std::min(limit, text.size()))); };
    const size_t start = out_.size();
    bool null = false;
    switch (a.kind) {
      case FormatArg::Kind::NarrowString:
        null = !a.s;
        if (!null) Text(CutNarrow(a.s, limit));
        break;
      case FormatArg::Kind::WideString:
        null = !a.ws;
        if (!null) Text(CutWide(a.ws, limit));
        break;
      case FormatArg::Kind::UnicodeString:
        null = !a.us;
        if (!null) counted(jov::View(*a.us));
        break;
      case FormatArg::Kind::AnsiString:
        null = !a.as;
        if (!null) counted(jov::View(*a.as));
        break;
      case FormatArg::Kind::Pointer:
        if (a.p) return;
        null = true;
        break;
      default: return;
    }
    if (null) counted(std::string_view("(null)"));
    Pad(spec, start);
  }

  const FormatArg* args_;
  size_t count_;
  size_t next_ = 0;
  String out_;
};

}  // namespace

std::string FormatArgs(std::string_view format, const FormatArg* args, size_t count) {
  return Formatter<char>(args, count).Run(format);
}

std::u16string FormatArgs(std::u16string_view format, const FormatArg* args, size_t count) {
  return Formatter<char16_t>(args, count).Run(format);
}

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatArgs(format, args.begin(), args.size());
}

std::u16string FormatArgs(std::u16string_view format, std::initializer_list<FormatArg> args) {
  return FormatArgs(format, args.begin(), args.size());
}

}  // namespace jov
