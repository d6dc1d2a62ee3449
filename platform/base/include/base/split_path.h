// _wsplitpath_s: a Windows path split into its drive ("X:"), directory (up to and including the last
// separator, '\' or '/'), file name and extension (from the name's last '.').
//
// Each part goes into a buffer with its size in characters; a part not wanted is a null buffer of size
// 0. A null path, a null buffer with a size or a buffer of size 0 gives EINVAL; a part that does not fit
// (with its terminator) gives ERANGE. On either error every given buffer holds the empty text.
#pragma once

#include <cerrno>
#include <cstddef>

#include "base/types.h"

inline int _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir, size_t dirSize, WCHAR* fname,
                         size_t fnameSize, WCHAR* ext, size_t extSize) {
  struct Part {
    WCHAR* buffer;
    size_t size;
    const WCHAR* begin;
    const WCHAR* end;
  };
  Part parts[] = {{drive, driveSize, nullptr, nullptr},
                  {dir, dirSize, nullptr, nullptr},
                  {fname, fnameSize, nullptr, nullptr},
                  {ext, extSize, nullptr, nullptr}};
  const auto clear = [&parts](int code) {
    for (Part& p : parts)
      if (p.buffer && p.size > 0) p.buffer[0] = 0;
    return code;
  };
  for (const Part& p : parts)
    if ((p.buffer == nullptr) != (p.size == 0)) return clear(EINVAL);
  if (!path) return clear(EINVAL);

  const WCHAR* end = path;
  while (*end) ++end;
  const WCHAR* at = path;
  parts[0].begin = parts[0].end = at;
  if (end - at >= 2 && at[1] == u':') at += 2, parts[0].end = at;
  const WCHAR* lastSeparator = nullptr;
  for (const WCHAR* c = at; c < end; ++c)
    if (*c == u'\\' || *c == u'/') lastSeparator = c;
  parts[1].begin = at;
  parts[1].end = lastSeparator ? lastSeparator + 1 : at;
  const WCHAR* name = parts[1].end;
  const WCHAR* dot = nullptr;
  for (const WCHAR* c = name; c < end; ++c)
    if (*c == u'.') dot = c;
  parts[2].begin = name;
  parts[2].end = dot ? dot : end;
  parts[3].begin = parts[2].end;
  parts[3].end = end;

  for (const Part& p : parts)
    if (p.buffer && size_t(p.end - p.begin) >= p.size) return clear(ERANGE);
  for (const Part& p : parts) {
    if (!p.buffer) continue;
    size_t n = 0;
    for (const WCHAR* c = p.begin; c < p.end; ++c) p.buffer[n++] = *c;
    p.buffer[n] = 0;
  }
  return 0;
}
