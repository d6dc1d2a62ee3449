// Small helpers the skinned basic controls share: hover tracking and a hollow one-pixel frame.
#pragma once

#include "ui/mfc.h"

// Requests WM_MOUSEHOVER (after 1 ms) and WM_MOUSELEAVE for the window unless `tracking` is set;
// `tracking` takes the request's result.
inline void KxRequestHoverTracking(HWND hwnd, BOOL& tracking) {
  if (tracking) return;
  TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, hwnd, 1};
  tracking = TrackMouseEvent(&track);
}

// A one-pixel solid frame of the colour on the rectangle, inside left hollow.
inline void KxFrameRect(CDC* dc, const RECT& rect, COLORREF color) {
  CPen pen(PS_SOLID, 1, color);
  CPen* oldPen = dc->SelectObject(&pen);
  CGdiObject* oldBrush = dc->SelectStockObject(HOLLOW_BRUSH);
  dc->Rectangle(&rect);
  dc->SelectObject(oldBrush);
  dc->SelectObject(oldPen);
}
