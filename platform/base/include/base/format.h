// Formatting with the Windows printf dialect, narrow and wide.
//
// In a wide format "%s" and "%c" take wide arguments and "%S"/"%hs"/"%hc" narrow ones; in a narrow
// format it is the other way round. "%ls"/"%ws"/"%lc"/"%wc" are always wide, "%hs"/"%hc" always narrow.
// "%wZ" takes a UNICODE_STRING*, "%Z" an ANSI_STRING*. Integer sizes: h, hh, l (32 bits), ll, I64, I32,
// I (pointer sized), z, j, t. Flags "-+ #0", widths, precisions and '*'. "%p" prints the pointer as
// 16 upper-case hexadecimal digits, as the platform does on 64-bit machines.
//
// Arguments are passed as a list of FormatArg, so a mismatched or malformed format never reads past
// the arguments: a missing argument prints nothing, a type mismatch prints what can be shown, and an
// unknown conversion is copied as written. In detail: a string argument prints by its own type (a
// narrow string under "%ls" still prints its text), null prints "(null)", and a number under a
// string conversion prints nothing; a string under an integer conversion prints 0; "%c" with 0 prints
// nothing; "%n" is copied, never written. Narrow text is UTF-8, wide text UTF-16.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/types.h"

namespace jov {

// One argument of a formatted call.
struct FormatArg {
  enum class Kind { Int, UInt, Double, Pointer, NarrowString, WideString, UnicodeString, AnsiString };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
    const char* s;
    const WCHAR* ws;
    const UNICODE_STRING* us;
    const ANSI_STRING* as;
  };

  FormatArg(bool v) : kind(Kind::Int), i(v) {}
  FormatArg(char v) : kind(Kind::Int), i(v) {}
  FormatArg(char16_t v) : kind(Kind::UInt), u(v) {}
  FormatArg(signed char v) : kind(Kind::Int), i(v) {}
  FormatArg(unsigned char v) : kind(Kind::UInt), u(v) {}
  FormatArg(short v) : kind(Kind::Int), i(v) {}
  FormatArg(unsigned short v) : kind(Kind::UInt), u(v) {}
  FormatArg(int v) : kind(Kind::Int), i(v) {}
  FormatArg(unsigned v) : kind(Kind::UInt), u(v) {}
  FormatArg(long v) : kind(Kind::Int), i(v) {}
  FormatArg(unsigned long v) : kind(Kind::UInt), u(v) {}
  FormatArg(long long v) : kind(Kind::Int), i(v) {}
  FormatArg(unsigned long long v) : kind(Kind::UInt), u(v) {}
  FormatArg(double v) : kind(Kind::Double), d(v) {}
  FormatArg(const char* v) : kind(Kind::NarrowString), s(v) {}
  FormatArg(const WCHAR* v) : kind(Kind::WideString), ws(v) {}
  FormatArg(const std::string& v) : kind(Kind::NarrowString), s(v.c_str()) {}
  FormatArg(const std::u16string& v) : kind(Kind::WideString), ws(v.c_str()) {}
  FormatArg(const UNICODE_STRING* v) : kind(Kind::UnicodeString), us(v) {}
  FormatArg(UNICODE_STRING* v) : kind(Kind::UnicodeString), us(v) {}
  FormatArg(const ANSI_STRING* v) : kind(Kind::AnsiString), as(v) {}
  FormatArg(ANSI_STRING* v) : kind(Kind::AnsiString), as(v) {}
  FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
  FormatArg(std::nullptr_t) : kind(Kind::Pointer), p(nullptr) {}
};

std::string FormatArgs(std::string_view format, std::initializer_list<FormatArg> args);
std::u16string FormatArgs(std::u16string_view format, std::initializer_list<FormatArg> args);
// Same, over an array (for callers that collect arguments themselves).
std::string FormatArgs(std::string_view format, const FormatArg* args, size_t count);
std::u16string FormatArgs(std::u16string_view format, const FormatArg* args, size_t count);

// Format(u"%s: %d", name, n) -> std::u16string; Format("%hs", s) -> std::string. A null format
// gives an empty text.
template <typename... A>
std::u16string Format(const WCHAR* format, const A&... args) {
  return FormatArgs(std::u16string_view(format ? format : u""), {FormatArg(args)...});
}
template <typename... A>
std::string Format(const char* format, const A&... args) {
  return FormatArgs(std::string_view(format ? format : ""), {FormatArg(args)...});
}

}  // namespace jov
