// The skinned tab control: the whole look drawn by the library (a dark body with a bevelled frame,
// tab backgrounds from skin bitmaps, grey texts), the tab geometry computed from the texts, tabs that
// can be disabled, optional close buttons on every tab, and the native scroll arrows taken over as a
// skinned scroller when the tabs do not fit.
//
// Tab rectangles are those the control reports (TCM_GETITEMRECT) shifted 9 pixels right and 2 down;
// GetItemRect reports them so.
#pragma once

#include <vector>

#include "KxUIButton.h"
#include "KxUIImage.h"
#include "KxUISliderCtrl.h"

class CKxUITabCtrl : public CTabCtrl {
 public:
  enum ColorMode { COLOR_MODE_BLACK = 0, COLOR_MODE_GREY = 1 };
  static constexpr int kShiftX = 9, kShiftY = 2, kTabHeight = 21, kTabPadding = 22, kFirstTabX = 3;
  static constexpr UINT WM_KXUI_CLOSETAB = CKxUICusButton::kCloseMessage;

  CKxUITabCtrl();
  ~CKxUITabCtrl() override;
  int InsertItem(int index, LPCWSTR text);
  int InsertItem(int index, LPCWSTR text, int image);
  int InsertItem(UINT mask, int index, LPCWSTR text, int image, LPARAM data);
  int InsertItem(int index, TCITEMW* item);
  BOOL DeleteItem(int index);
  BOOL DeleteAllItems();
  // The previous flag (FALSE for a tab that does not exist); a disabled current tab hands the
  // selection to the next enabled tab, or the first enabled one.
  BOOL EnableTab(int index, BOOL enable);
  BOOL IsTabEnabled(int index) const;
  // -1 for a disabled tab.
  int SetCurSel(int index);
  BOOL GetItemRect(int index, RECT* rect) const;
  BOOL GetItemString(int index, CString& text) const;
  virtual CImageList* GetImageListEx(int index);
  void SetClose(BOOL close) { m_bClose = close; }
  void CreateCloseButton();
  virtual void CloseTab();
  void SetColorMode(ColorMode mode) { m_colorMode = mode; }
  int GetScrollOffset() const { return m_nScrollOffset; }
  CKxUISpinCtrl& GetScroller() { return m_spin; }
  BOOL IsScrollerVisible() const;
  CWnd* GetCloseButton(int index) { return index >= 0 && size_t(index) < m_closeButtons.size() ? m_closeButtons[size_t(index)] : nullptr; }
  void PreSubclassWindow() override;

 protected:
  virtual int OnCreate(LPCREATESTRUCTW cs);
  virtual void OnLButtonDown(UINT flags, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg BOOL OnSelchange(NMHDR* header, LRESULT* result);
  afx_msg BOOL OnSelchanging(NMHDR* header, LRESULT* result);
  afx_msg void OnHScroll(UINT code, UINT pos, CWnd* bar);
  afx_msg LRESULT OnGetItemRect(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnHitTest(WPARAM wParam, LPARAM lParam);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT, CPoint) {}
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg LRESULT OnCloseTab(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void Draw(CDC* dc);
  void DrawTab(CDC* dc, int index, const CRect& client);
  void DrawImage(CDC* dc, int index, const CRect& r);
  CRect GetTabRect() const;
  void InsertItemCore();
  int FindLeftDownItem();
  void LoadTabImage();
  int TextWidth(int index) const;
  int ImageWidth() const;
  void InsertFlag(int index);

  ColorMode m_colorMode = COLOR_MODE_BLACK;
  std::vector<int> m_enabled;
  CPen m_pens[5];
  CKxUISpinCtrl m_spin;
  CSize m_szScroller;
  int m_nScrollerStart = 0;
  int m_nScrollerTop = 0;
  int m_nScrollOffset = 0;
  // Selected (colour modes 0 and 1), not selected (modes 0 and 1).
  CBitmap m_bmpTab[4];
  int m_nHoverIndex = -1;
  int m_nHotIndex = -1;
  int m_nHotState = 0;
  std::vector<CKxUICusButton*> m_closeButtons;
  BOOL m_bClose = FALSE;
  BOOL m_bHidden = FALSE;  // WS_VISIBLE removed between TCN_SELCHANGING and TCN_SELCHANGE

  static CStaticBitmapEx m_bmpSpinFocus, m_bmpSpinNormal;
};
