// Snapping and linking of MDI child frames (see KxUIChildLinker.h).
#include "KxUIChildLinker.h"

#include <cstdlib>

namespace {

constexpr int kAway = 1 << 30;  // where the best positions start
// Where the MDI client's client area begins in the frame's client coordinates.
constexpr int kClientLeft = 2;
constexpr int kClientTop = 27;

CRect WindowRectIn(HWND w, HWND parent) {
  CRect r;
  ::GetWindowRect(w, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The visible, not maximised siblings of a child frame, from the top of the z-order.
std::vector<HWND> Siblings(HWND child) {
  std::vector<HWND> out;
  for (HWND w = ::GetWindow(::GetParent(child), GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
    if (w != child && ::IsWindowVisible(w) && !::IsZoomed(w) && !::GetWindow(w, GW_OWNER)) out.push_back(w);
  return out;
}

bool Contains(CList<CWnd*, CWnd*>& list, HWND w) {
  for (POSITION pos = list.GetHeadPosition(); pos;)
    if (list.GetNext(pos)->m_hWnd == w) return true;
  return false;
}

bool InRecord(CKxUIChildLinker::EdgeRecord& record, HWND w) {
  return Contains(record.first, w) || Contains(record.second, w);
}

bool Overlap(int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; }

}  // namespace

SHORT (*CKxUIChildLinker::s_pfnGetKeyState)(int key) = &::GetKeyState;

CKxUIChildLinker::CKxUIChildLinker() {
  for (int i = 0; i < 4; ++i) m_edges[i].side = i;
}

BOOL CKxUIChildLinker::IsLinkActive() const {
  const bool shift = (s_pfnGetKeyState(VK_SHIFT) & 0x8000) != 0;
  return shift != bool(m_bLinkByDefault);
}

void CKxUIChildLinker::ResetChild() {
  m_rcStartChild.SetRectEmpty();
  m_bMenuMove = FALSE;
  m_bTracking = FALSE;
  m_pMovingChild = nullptr;
  for (EdgeRecord& e : m_edges) e.Empty();
}

void CKxUIChildLinker::Reset() {
  ResetChild();
  m_nSizingEdge = 0;
  m_rcStartFrame.SetRectEmpty();
}

void CKxUIChildLinker::CollectChildLinks(CWnd* child) {
  const HWND client = ::GetParent(child->m_hWnd);
  const CRect k = WindowRectIn(child->m_hWnd, client);
  // Sorted insertion: before the first window that sorts strictly after the new one.
  auto insert = [&](CList<CWnd*, CWnd*>& list, HWND w, auto key) {
    CWnd* wnd = CWnd::FromHandle(w);
    const int value = key(WindowRectIn(w, client));
    for (POSITION pos = list.GetHeadPosition(); pos;) {
      POSITION at = pos;
      CWnd* other = list.GetNext(pos);
      if (key(WindowRectIn(other->m_hWnd, client)) > value) {
        list.InsertBefore(at, wnd);
        return;
      }
    }
    list.AddTail(wnd);
  };
  auto byBottom = [](const CRect& r) { return r.bottom; };
  auto byRight = [](const CRect& r) { return r.right; };
  auto byTopDown = [](const CRect& r) { return -r.top; };
  auto byLeftDown = [](const CRect& r) { return -r.left; };
  for (HWND w : Siblings(child->m_hWnd)) {
    const CRect r = WindowRectIn(w, client);
    if (Overlap(r.left, r.right, k.left, k.right)) {
      if (r.top == k.top) insert(m_edges[TOP].first, w, byBottom);
      if (r.bottom == k.top) insert(m_edges[TOP].second, w, byTopDown);
      if (r.top == k.bottom) insert(m_edges[BOTTOM].first, w, byBottom);
      if (r.bottom == k.bottom) insert(m_edges[BOTTOM].second, w, byTopDown);
    }
    if (Overlap(r.top, r.bottom, k.top, k.bottom)) {
      if (r.left == k.left) insert(m_edges[LEFT].first, w, byRight);
      if (r.right == k.left) insert(m_edges[LEFT].second, w, byLeftDown);
      if (r.left == k.right) insert(m_edges[RIGHT].first, w, byRight);
      if (r.right == k.right) insert(m_edges[RIGHT].second, w, byLeftDown);
    }
  }
}

LRESULT CKxUIChildLinker::OnChildMessage(CWnd* child, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!child || !child->m_hWnd) return 0;
  switch (message) {
    case WM_SYSCOMMAND:
      if (wParam == SC_MOVE || wParam == SC_SIZE) m_bMenuMove = TRUE;
      break;
    case WM_ENTERSIZEMOVE:
      if (m_bTracking) ResetChild();
      if (!m_bMenuMove && IsLinkActive()) {
        m_bTracking = TRUE;
        m_pMovingChild = child;
        const DWORD pos = GetMessagePos();
        m_ptStartCursor = CPoint(SHORT(LOWORD(pos)), SHORT(HIWORD(pos)));
        child->GetWindowRect(m_rcStartChild);
        CollectChildLinks(child);
      }
      break;
    case WM_MOVING:
      if (m_bTracking && lParam) {
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        const DWORD pos = GetMessagePos();
        const CPoint cursor(SHORT(LOWORD(pos)), SHORT(HIWORD(pos)));
        if (cursor.x != m_ptStartCursor.x || cursor.y != m_ptStartCursor.y) {
          CRect moved = m_rcStartChild;
          moved.OffsetRect(cursor - m_ptStartCursor);
          *proposed = moved;
        }
        Snap(child, 0, proposed);
      }
      break;
    case WM_SIZING:
      if (m_bTracking && lParam) {
        auto* proposed = reinterpret_cast<RECT*>(lParam);
        Snap(child, UINT(wParam), proposed);
        FollowLinked(child, proposed);
      }
      break;
    case WM_CAPTURECHANGED:
      if (m_bTracking) {
        const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
        if (s_pfnGetKeyState(button) & 0x8000) {
          // Cancelled: the linked windows go back for the child's starting rectangle.
          RECT start = m_rcStartChild;
          FollowLinked(child, &start);
        }
        ResetChild();
      }
      break;
    case WM_EXITSIZEMOVE:
      ResetChild();
      break;
  }
  return 0;
}

void CKxUIChildLinker::Snap(CWnd* child, UINT edge, RECT* proposed) {
  const HWND client = ::GetParent(child->m_hWnd);
  const CRect k = WindowRectIn(child->m_hWnd, client);
  CRect p(*proposed);
  ::MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&p), 2);
  CRect area;
  ::GetClientRect(client, &area);
  const bool move = edge == 0;
  const std::vector<HWND> siblings = Siblings(child->m_hWnd);
  // One axis: the near and far edges of K and P, the candidates' lines.
  auto axis = [&](int& pNear, int& pFar, int kNear, int kFar, int areaNear, int areaFar, bool vertical) {
    const bool nearMoves = pNear != kNear, farMoves = pFar != kFar;
    if (!nearMoves && !farMoves) return;
    const int width = pFar - pNear;
    int bestNear = pNear + kAway, bestFar = pFar + kAway;
    auto consider = [&](int x) {
      const int dN = nearMoves ? pNear - x : kAway, dF = farMoves ? pFar - x : kAway;
      if (nearMoves && farMoves && pNear - kNear == pFar - kFar) {
        if (std::abs(dN) < std::abs(pNear - bestNear) && std::abs(dN) <= std::abs(dF)) {
          bestNear = x;
          bestFar = x + width;
        } else if (std::abs(dF) < std::abs(pFar - bestFar) && std::abs(dF) <= std::abs(dN)) {
          bestFar = x;
          bestNear = x - width;
        }
      } else if (std::abs(dN) < std::abs(pNear - bestNear)) {
        bestNear = x;
      } else if (std::abs(dF) < std::abs(pFar - bestFar)) {
        bestFar = x;
      }
    };
    consider(areaNear);
    consider(areaFar);
    for (HWND w : siblings) {
      if (!move) {
        // A sibling linked on the dragged edge of this axis offers no lines.
        bool linked;
        if (vertical) {
          linked = (edge >= 6 && InRecord(m_edges[BOTTOM], w)) || (edge >= 3 && edge <= 5 && InRecord(m_edges[TOP], w)) ||
                   ((edge == 1 || edge == 2) && (InRecord(m_edges[TOP], w) || InRecord(m_edges[BOTTOM], w)));
        } else {
          linked = ((edge == 2 || edge == 5 || edge == 8) && InRecord(m_edges[RIGHT], w)) ||
                   ((edge == 1 || edge == 4 || edge == 7) && InRecord(m_edges[LEFT], w)) ||
                   ((edge == 3 || edge == 6) && (InRecord(m_edges[LEFT], w) || InRecord(m_edges[RIGHT], w)));
        }
        if (linked) continue;
      }
      const CRect r = WindowRectIn(w, client);
      consider(vertical ? r.top : r.left);
      consider(vertical ? r.bottom : r.right);
    }
    // Each edge takes its best line within the snap distance; a move keeps both edges together.
    const bool snapNear = std::abs(bestNear - pNear) <= m_nSnapDistance;
    const bool snapFar = std::abs(bestFar - pFar) <= m_nSnapDistance;
    if (snapNear) pNear = bestNear;
    if (snapFar) pFar = bestFar;
  };
  axis(p.left, p.right, k.left, k.right, area.left, area.right, false);
  axis(p.top, p.bottom, k.top, k.bottom, area.top, area.bottom, true);
  ::MapWindowPoints(client, nullptr, reinterpret_cast<POINT*>(&p), 2);
  *proposed = p;
}

void CKxUIChildLinker::FollowLinked(CWnd* child, RECT* proposed) {
  const HWND client = ::GetParent(child->m_hWnd);
  const CRect k = WindowRectIn(child->m_hWnd, client);
  CRect p(*proposed);
  ::MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&p), 2);
  // One record: `edgeOf` picks the moving edge of a rectangle, `opposite` the edge facing it.
  auto follow = [&](EdgeRecord& record, int CRect::*edge, int CRect::*opposite, bool vertical, bool towardsLow) {
    // The list whose windows shrink goes first: the second list's when the edge moves up or left.
    const bool secondFirst = towardsLow;
    CList<CWnd*, CWnd*>* lists[2] = {secondFirst ? &record.second : &record.first,
                                     secondFirst ? &record.first : &record.second};
    for (CList<CWnd*, CWnd*>* list : lists)
      for (POSITION pos = list->GetHeadPosition(); pos;) {
        CWnd* w = list->GetNext(pos);
        if (!::IsWindow(w->m_hWnd)) continue;
        CRect r = WindowRectIn(w->m_hWnd, client);
        const int minimum = vertical ? GetSystemMetrics(::IsIconic(w->m_hWnd) ? SM_CYMINIMIZED : SM_CYMIN)
                                     : GetSystemMetrics(SM_CXMIN);
        int CRect::*change;
        if (r.*edge == k.*edge) change = edge;               // shares the edge
        else if (r.*opposite == k.*edge) change = opposite;  // touches it from outside
        else continue;
        r.*change = p.*edge;
        const int size = vertical ? r.Height() : r.Width();
        if (size <= minimum) {
          const int shortfall = minimum - size;
          // The window keeps its minimum; the child's edge is held back by the shortfall.
          const bool grewLow = change == &CRect::top || change == &CRect::left;
          r.*change += grewLow ? -shortfall : shortfall;
          p.*edge += grewLow ? -shortfall : shortfall;
        }
        ::SetWindowPos(w->m_hWnd, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOACTIVATE | SWP_NOZORDER);
      }
  };
  if (p.top != k.top) follow(m_edges[TOP], &CRect::top, &CRect::bottom, true, p.top < k.top);
  else if (p.bottom != k.bottom) follow(m_edges[BOTTOM], &CRect::bottom, &CRect::top, true, p.bottom < k.bottom);
  if (p.left != k.left) follow(m_edges[LEFT], &CRect::left, &CRect::right, false, p.left < k.left);
  else if (p.right != k.right) follow(m_edges[RIGHT], &CRect::right, &CRect::left, false, p.right < k.right);
  ::MapWindowPoints(client, nullptr, reinterpret_cast<POINT*>(&p), 2);
  *proposed = p;
}

BOOL CKxUIChildLinker::OnFrameBorderDown(CWnd* frame, UINT hitTest) {
  const BOOL menuMove = m_bMenuMove;
  Reset();
  if (menuMove || !IsLinkActive() || !frame) return FALSE;
  auto* mdi = DYNAMIC_DOWNCAST(CMDIFrameWnd, frame);
  if (!mdi || !mdi->m_hWndMDIClient) return FALSE;
  const bool top = hitTest == HTTOP || hitTest == HTTOPLEFT || hitTest == HTTOPRIGHT;
  const bool bottom = hitTest == HTBOTTOM || hitTest == HTBOTTOMLEFT || hitTest == HTBOTTOMRIGHT;
  const bool left = hitTest == HTLEFT || hitTest == HTTOPLEFT || hitTest == HTBOTTOMLEFT;
  const bool right = hitTest == HTRIGHT || hitTest == HTTOPRIGHT || hitTest == HTBOTTOMRIGHT;
  CRect c;
  frame->GetClientRect(c);
  bool any = false;
  for (HWND w = ::GetWindow(mdi->m_hWndMDIClient, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (::GetWindow(w, GW_OWNER)) continue;
    if (::IsZoomed(w)) {
      Reset();
      return FALSE;
    }
    if (!::IsWindowVisible(w) || ::IsIconic(w)) continue;
    const CRect r = WindowRectIn(w, frame->m_hWnd);
    CWnd* wnd = CWnd::FromHandle(w);
    auto add = [&](int side) {
      m_edges[side].first.AddTail(wnd);
      any = true;
    };
    if (top && r.top == c.top + kClientTop) add(TOP);
    if (bottom && r.bottom + kClientLeft == c.bottom) add(BOTTOM);
    if (left && r.left == c.left + kClientLeft) add(LEFT);
    if (right && r.right + kClientLeft == c.right) add(RIGHT);
  }
  if (any) {
    frame->GetWindowRect(m_rcStartFrame);
    m_bTracking = TRUE;
  }
  return any;
}

void CKxUIChildLinker::RunEdgeRoutines(CWnd* frame, CRect& d, CRect& hold, bool apply) {
  auto* mdi = DYNAMIC_DOWNCAST(CMDIFrameWnd, frame);
  if (!mdi) return;
  const int cyMin = GetSystemMetrics(SM_CYMIN), cxMin = GetSystemMetrics(SM_CXMIN);
  CRect c;
  frame->GetClientRect(c);
  auto place = [&](HWND w, const CRect& r) {
    if (apply)
      ::SetWindowPos(w, nullptr, r.left - kClientLeft, r.top - kClientTop, r.Width(), r.Height(),
                     SWP_NOACTIVATE | SWP_NOZORDER);
  };
  auto eachLinked = [&](EdgeRecord& record, auto step) {
    for (CList<CWnd*, CWnd*>* list : {&record.first, &record.second})
      for (POSITION pos = list->GetHeadPosition(); pos;) {
        CWnd* w = list->GetNext(pos);
        if (::IsWindow(w->m_hWnd) && ::IsWindowVisible(w->m_hWnd)) step(w->m_hWnd, WindowRectIn(w->m_hWnd, frame->m_hWnd));
      }
  };
  // The others keep their place on the screen when the top or left edge moves.
  auto shiftOthers = [&](EdgeRecord& record, bool vertical) {
    const int delta = vertical ? d.top : d.left;
    if (delta == 0) return;
    for (HWND w = ::GetWindow(mdi->m_hWndMDIClient, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
      if (::IsZoomed(w) || ::GetWindow(w, GW_OWNER) || InRecord(record, w)) continue;
      CRect r = WindowRectIn(w, frame->m_hWnd);
      r.OffsetRect(vertical ? 0 : -delta, vertical ? -delta : 0);
      // The child stays reachable below the client's top (right of its left).
      const int limit = vertical ? c.top + 29 : c.left + 4;
      const int far = vertical ? r.bottom : r.right;
      if (far <= limit) {
        const int shortfall = limit - far + 1;
        (vertical ? d.top : d.left) -= shortfall;
        (vertical ? hold.top : hold.left) += shortfall;
        r.OffsetRect(vertical ? 0 : shortfall, vertical ? shortfall : 0);
      }
      place(w, r);
    }
  };
  const int e = m_nSizingEdge;
  const bool top = e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT;
  const bool bottom = e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT;
  const bool left = e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT;
  const bool right = e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT;
  if (top && d.top != 0) {
    eachLinked(m_edges[TOP], [&](HWND w, CRect r) {
      r.bottom -= d.top;
      if (r.Height() <= cyMin) {
        const int shortfall = cyMin - r.Height();
        d.top -= shortfall;
        hold.top += shortfall;
        r.bottom = r.top + cyMin;
      }
      place(w, r);
    });
    shiftOthers(m_edges[TOP], true);
  }
  if (bottom && d.bottom != 0)
    eachLinked(m_edges[BOTTOM], [&](HWND w, CRect r) {
      r.bottom += d.bottom;
      if (r.Height() <= cyMin) {
        const int shortfall = cyMin - r.Height();
        d.bottom += shortfall;
        hold.bottom -= shortfall;
        r.bottom = r.top + cyMin;
      }
      place(w, r);
    });
  if (left && d.left != 0) {
    eachLinked(m_edges[LEFT], [&](HWND w, CRect r) {
      r.right -= d.left;
      if (r.Width() <= cxMin) {
        const int shortfall = cxMin - r.Width();
        d.left -= shortfall;
        hold.left += shortfall;
        r.right = r.left + cxMin;
      }
      place(w, r);
    });
    shiftOthers(m_edges[LEFT], false);
  }
  if (right && d.right != 0)
    eachLinked(m_edges[RIGHT], [&](HWND w, CRect r) {
      r.right += d.right;
      if (r.Width() <= cxMin) {
        const int shortfall = cxMin - r.Width();
        d.right += shortfall;
        hold.right -= shortfall;
        r.right = r.left + cxMin;
      }
      place(w, r);
    });
}

BOOL CKxUIChildLinker::HoldBack(CWnd* frame, UINT edge, RECT* proposed, BOOL remember) {
  if (!m_bTracking || !proposed || !frame) return FALSE;
  CRect d(proposed->left - m_rcStartFrame.left, proposed->top - m_rcStartFrame.top,
          proposed->right - m_rcStartFrame.right, proposed->bottom - m_rcStartFrame.bottom);
  if (d.IsRectNull()) return FALSE;
  if (remember) m_nSizingEdge = int(edge);
  CRect hold(0, 0, 0, 0);
  RunEdgeRoutines(frame, d, hold, false);
  proposed->left -= hold.left;
  proposed->top -= hold.top;
  proposed->right -= hold.right;
  proposed->bottom -= hold.bottom;
  return TRUE;
}

void CKxUIChildLinker::ApplyFrameSize(CWnd* frame) {
  if (!m_bTracking || !frame) return;
  CRect now;
  frame->GetWindowRect(now);
  CRect d(now.left - m_rcStartFrame.left, now.top - m_rcStartFrame.top, now.right - m_rcStartFrame.right,
          now.bottom - m_rcStartFrame.bottom);
  if (!d.IsRectNull()) {
    CRect hold(0, 0, 0, 0);
    RunEdgeRoutines(frame, d, hold, true);
  }
  m_rcStartFrame = now;
}
