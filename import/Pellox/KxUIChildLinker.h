// Snapping and linking of MDI child frames: with Shift held when a move or size of a child frame
// starts, the child snaps to the client's and the other children's edges within 15 pixels and the
// children whose edges touch the dragged edge follow it (never below the minimum window size); with
// Shift held when a border drag of the main frame starts, the children on that side of the client
// grow and shrink with the frame and the others keep their place on the screen. Moves and sizes
// started from the system menu are never linked.
#pragma once

#include "KxUICommonAPI.h"

class CKxUIChildLinker {
 public:
  enum Side { TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3, NONE = 4 };
  struct EdgeRecord {
    CList<CWnd*, CWnd*> first;
    CList<CWnd*, CWnd*> second;
    int side = NONE;
    void Empty() {
      first.RemoveAll();
      second.RemoveAll();
    }
  };

  CKxUIChildLinker();
  // Every message of the active child frame, before the child sees it.
  LRESULT OnChildMessage(CWnd* child, UINT message, WPARAM wParam, LPARAM lParam);
  // A border press of the main frame (hit-test code HTLEFT .. HTBOTTOMRIGHT): collects the children
  // to link; FALSE when none, or when one is maximised.
  BOOL OnFrameBorderDown(CWnd* frame, UINT hitTest);
  // The frame's WM_SIZING: the dragged edge held back so no linked child goes below its minimum.
  BOOL HoldBack(CWnd* frame, UINT edge, RECT* proposed, BOOL remember);
  // The frame's WM_SIZE (restored) while a border drag is linked: moves and sizes the children.
  void ApplyFrameSize(CWnd* frame);
  void Reset();
  // Whether linking is active for an operation starting now (Shift and the default).
  BOOL IsLinkActive() const;
  BOOL IsTracking() const { return m_bTracking; }
  BOOL IsMenuMove() const { return m_bMenuMove; }

  // The key state the linker reads (GetKeyState by default); the tests inject theirs.
  static SHORT (*s_pfnGetKeyState)(int key);

  int m_nSnapDistance = 15;
  BOOL m_bMenuMove = FALSE;
  BOOL m_bLinkByDefault = FALSE;
  BOOL m_bTracking = FALSE;
  EdgeRecord m_edges[4];
  CWnd* m_pMovingChild = nullptr;
  CPoint m_ptStartCursor{0, 0};
  CRect m_rcStartChild{0, 0, 0, 0};
  CRect m_rcStartFrame{0, 0, 0, 0};
  int m_nSizingEdge = 0;

 private:
  void ResetChild();
  void CollectChildLinks(CWnd* child);
  // Snaps the proposed rectangle (screen) of the moving child; `edge` 0 for a move.
  void Snap(CWnd* child, UINT edge, RECT* proposed);
  // Moves the linked siblings for the proposed rectangle (screen); holds the proposed edge back
  // where a sibling reached its minimum.
  void FollowLinked(CWnd* child, RECT* proposed);
  // The frame's edge routines: with `apply` the children are moved, else only the hold-back is
  // summed into `hold`.
  void RunEdgeRoutines(CWnd* frame, CRect& delta, CRect& hold, bool apply);
};
