// The library's tests run on the offscreen platform, with the window manager's test fixture (its
// logging window class, Pump and Picture) and a few helpers of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KxCommUI.h"
#include "user_fixture.h"

// Every test draws on the offscreen platform, also those outside the window manager's fixture.
inline const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

inline bool Near(COLORREF a, COLORREF b, int tolerance = 8) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// The size of a bitmap, or 0 x 0 for an empty one.
inline SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm{};
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// A pixel of a bitmap.
inline COLORREF BitmapPixel(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF c = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return c;
}
