// UTF-16 text: conversion to and from UTF-8 and counted-string helpers.
#pragma once

#include <string>
#include <string_view>

#include "base/types.h"

namespace jov {

// UTF-8 -> UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 -> UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a NUL-terminated wide string, in characters.
size_t WideLength(const WCHAR* s);

// A counted string's text (Length is in bytes; odd lengths drop the last byte).
std::u16string_view View(const UNICODE_STRING& s);
std::string_view View(const ANSI_STRING& s);

// A counted string over existing storage; the caller keeps the storage alive.
// Text longer than a counted string can describe (32767 characters) is cut to that length.
UNICODE_STRING MakeUnicodeString(std::u16string& storage);
UNICODE_STRING MakeUnicodeString(const WCHAR* nulTerminated);

}  // namespace jov
