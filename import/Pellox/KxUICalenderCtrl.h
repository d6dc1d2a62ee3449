// The skinned date field and its pop-up month calendar.
//
// CKxUICalenderCtrl shows one date in the user's short date format with a drop-down button at its
// right edge; a click opens the system month calendar as a pop-up below the field, and picking a day
// there sets the field's date. CKxUIMonthCalCtrl is that pop-up: it reports the pick to the field
// (message 0x8BC2) and closes itself when it loses the focus.
#pragma once

#include "KxUICustomNCPainter.h"
#include "ui/mfc.h"
#include "ui/mfc_controls.h"

class CKxUIMonthCalCtrl : public CMonthCalCtrl {
 public:
  // The window told of a pick and given the focus back; the parent when none is set.
  void SetOwner(CWnd* owner) { m_hOwner = owner ? owner->m_hWnd : nullptr; }
  CWnd* GetOwnerOrParent() const;

 protected:
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnDestroy();
  afx_msg void OnSelect(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  HWND m_hOwner = nullptr;
};

class CKxUICalenderCtrl : public CStatic {
  DECLARE_DYNAMIC(CKxUICalenderCtrl)
 public:
  static constexpr UINT WM_KXUI_CALSELECT = 0x8BC2;
  enum ButtonImage { BUTTON_NORMAL = 0, BUTTON_PRESSED = 1, BUTTON_HOVER = 2 };

  CKxUICalenderCtrl();
  ~CKxUICalenderCtrl() override;
  CTime GetTime() const { return m_time; }
  void SetTime(const CTime& time);
  // Applies to the next calendar opened.
  void SetRange(const CTime& min, const CTime& max);
  BOOL EnableWindow(BOOL enable);
  void PreSubclassWindow() override;
  BOOL IsMonthCalenderCtrlShowed() const { return m_calendar.m_hWnd && ::IsWindow(m_calendar.m_hWnd); }
  CKxUIMonthCalCtrl& GetCalendar() { return m_calendar; }
  ButtonImage GetButtonImage() const { return m_buttonImage; }
  CString GetDateString() const;
  CRect GetButtonRect() const;
  // The bitmaps all date fields share: loaded with the first living field, deleted with the last.
  static CBitmap* GetSharedButtonBitmap(int index) { return &m_bmpButton[index]; }

 protected:
  afx_msg LRESULT OnCalSelect(WPARAM, LPARAM);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg void OnNcDestroy();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL LoadButtonImage();
  void DestroyButtonImage();
  BOOL CreateMonthCalenderCtrl();
  void DestroyMonthCalenderCtrl();
  BOOL IsFocused() const;
  CRect GetTextRect() const;
  BOOL HitTestButton(const CPoint& point) const;
  void SetButtonImage(ButtonImage image);
  CBitmap* GetCurrentBitmap();
  // Counts this field among the living ones once it has a window; Release uncounts it.
  void Attach();
  void Release();

  CTime m_time;
  BOOL m_bRange = FALSE;
  BOOL m_bTracking = FALSE;
  BOOL m_bHover = FALSE;
  CTime m_timeMin, m_timeMax;
  CKxUICustomNCPainter m_painter;
  ButtonImage m_buttonImage = BUTTON_NORMAL;
  CKxUIMonthCalCtrl m_calendar;
  bool m_bCounted = false;

  // Normal, pressed, hover, disabled.
  static CBitmap m_bmpButton[4];
  static CSize m_szButton;
  static int m_nLiving;
};
