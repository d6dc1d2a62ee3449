// Text conversion between UTF-16 and byte code pages. The system's ANSI code page (CP_ACP) is
// UTF-8, as the Linux locale is: both code pages convert alike.
#pragma once

#include "base/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
// Fail on a lone surrogate (or an invalid UTF-8 sequence) instead of writing U+FFFD.
constexpr DWORD WC_ERR_INVALID_CHARS = 0x0080;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x0008;

// `wideCount` -1: the text up to and with its NUL. `byteSize` 0 asks for the size needed. Returns the
// bytes written (or needed), 0 on failure: ERROR_INVALID_PARAMETER (another code page, a default
// character with UTF-8, a null text, the same buffer), ERROR_INSUFFICIENT_BUFFER,
// ERROR_NO_UNICODE_TRANSLATION (an invalid character under WC_ERR_INVALID_CHARS).
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* bytes, int byteSize,
                        const char* defaultChar, BOOL* usedDefaultChar);
// The same the other way, in UTF-16 units.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, WCHAR* wide, int wideSize);
