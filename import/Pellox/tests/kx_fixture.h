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

// Pointer steps run one after the other by a parent window: each puts the pointer, delivers its
// message (WM_CAPTURECHANGED: the target takes the capture) and posts the next step, so that what a
// local loop posts for one step is handled before the next. A test fills `scriptSteps`, posts
// kNextStep to the parent and starts the loop; the parent's procedure calls RunScriptStep first.
struct ScriptStep {
  POINT cursor;
  HWND target;
  UINT message;
  WPARAM wParam = 0;
};
inline std::vector<ScriptStep> scriptSteps;
inline size_t scriptAt = 0;
constexpr UINT kNextStep = WM_APP + 2;

inline bool RunScriptStep(HWND parent, UINT message) {
  if (message != kNextStep || scriptAt >= scriptSteps.size()) return false;
  const ScriptStep& step = scriptSteps[scriptAt++];
  SetCursorPos(step.cursor.x, step.cursor.y);
  if (step.message == WM_CAPTURECHANGED) {
    SetCapture(step.target);
    PostMessageW(parent, WM_NULL, 0, 0);  // the loop sees the capture gone at its next message
  } else {
    PostMessageW(step.target, step.message, step.wParam, 0);
  }
  if (scriptAt < scriptSteps.size()) PostMessageW(parent, kNextStep, 0, 0);
  return true;
}

inline void StartScript(HWND parent, std::vector<ScriptStep> steps) {
  scriptSteps = std::move(steps);
  scriptAt = 0;
  PostMessageW(parent, kNextStep, 0, 0);
}

