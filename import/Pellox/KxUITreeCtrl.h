// The skinned tree control: every item drawn by the library through custom draw on a dark ground with
// white text, whole-row selection colours by focus, dotted white lines, and expand buttons from the
// skin's tree glyphs with hover and pressed looks. The native tree keeps layout, scrolling,
// selection, expansion, hit testing and keys; the library paints and tracks the pointer over the
// buttons it painted. An embedded non-client painter draws the border and scroll bars.
#pragma once

#include <set>
#include <tuple>

#include "KxUICustomNCPainter.h"
#include "ui/mfc.h"
#include "ui/mfc_controls.h"

class CKxUITreeCtrl : public CTreeCtrl {
 public:
  static constexpr int kGlyphSize = 11;

  CKxUITreeCtrl() = default;
  ~CKxUITreeCtrl() override;
  // Colours: 0 normal, 1 selected with focus (and drop-highlighted), 2 selected without focus.
  COLORREF SetTextColor(int index, COLORREF color);
  COLORREF GetTextColor(int index) const;
  COLORREF SetBackgroundColor(int index, COLORREF color);
  COLORREF GetBackgroundColor(int index) const;
  void SetSelectedImageList(CImageList* focused, CImageList* unfocused, int);
  void SetIconPaintUseMask(BOOL useMask) { m_bIconPaintUseMask = useMask; }
  void PreSubclassWindow() override;

  virtual BOOL DrawViewItem(NMTVCUSTOMDRAW* draw);
  virtual BOOL DrawItemText(CDC* dc, const CRect& rect, LPWSTR text, COLORREF color);
  virtual BOOL DrawItemImage(CDC* dc, const CRect& label, int image, const TVITEMW& item);
  virtual BOOL DrawTreeLine(CDC* dc, HTREEITEM item);
  virtual BOOL DrawButtons(CDC* dc, const CRect& button, BOOL expanded);

  // The buttons painted since the last erase, and the one under the pointer.
  size_t GetButtonCount() const { return m_buttons.size(); }
  BOOL IsHot() const { return m_bHot; }
  BOOL IsPressed() const { return m_bPressed; }
  const CRect& GetHotRect() const { return m_rcHot; }

 protected:
  BOOL SetDefaultColor();
  CImageList* GetImageListEx(const TVITEMW& item) const;
  // The native normal image list, through an object that does not own it; null without one.
  CImageList* NativeNormalList() const;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg UINT OnGetDlgCode() { return DLGC_WANTARROWS; }
  afx_msg void CustumDraw(NMHDR* header, LRESULT* result);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()

  struct RectLess {
    bool operator()(const CRect& a, const CRect& b) const {
      return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    }
  };

  CKxUICustomNCPainter m_ncPainter;
  COLORREF m_clrText[3] = {};
  COLORREF m_clrBackground[3] = {};
  CImageList m_expanderImages;
  CImageList* m_pSelectedImageList[2] = {};
  mutable CImageList m_nativeNormal;
  CPoint m_ptPointer{-1, -1};
  CRect m_rcHot;
  BOOL m_bHot = FALSE;
  BOOL m_bPressed = FALSE;
  std::set<CRect, RectLess> m_buttons;
  BOOL m_bIconPaintUseMask = TRUE;
};
