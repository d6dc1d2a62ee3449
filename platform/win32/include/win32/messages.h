// FormatMessageA for system error texts: the English message of a Win32 error code, as the
// system's message table gives it (FORMAT_MESSAGE_FROM_SYSTEM; inserts are never expanded).
#pragma once

#include "win32/windows.h"

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// The text with its CR LF, cut to `size` - 1 characters, and its length; 0 with ERROR_MR_MID_NOT_FOUND
// for a code the table does not hold (or without FORMAT_MESSAGE_FROM_SYSTEM, ERROR_INVALID_PARAMETER).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size, void* arguments);
