// Dates in the user's locale: GetDateFormatW with a format picture of its own or the short or long
// date of the locale. The user's locale is the one of the environment (LC_ALL, LC_TIME, then LANG,
// such as "de_DE.UTF-8"); its pictures come from a table of the locales the programs meet, English
// (United States) for any other.
//
// Pictures: d, dd (day), ddd, dddd (abbreviated and full day name), M, MM (month), MMM, MMMM (month
// name), y, yy, yyyy (year), g, gg (era, "A.D."), text in single quotes ('' is a quote); other
// characters stand as they are. Names are the English ones.
#pragma once

#include "base/status.h"
#include "base/time.h"
#include "base/types.h"

using LCID = DWORD;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD DATE_LONGDATE = 0x00000002;

// The date (the current local date when `date` is null) as text into `out` of `size` characters with
// its NUL; returns the characters written with the NUL, or with `size` 0 the characters needed. 0 and
// the last error: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (no such date, a picture together
// with a date flag, a negative size), ERROR_INVALID_FLAGS (both or unknown flags).
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR out, int size);
