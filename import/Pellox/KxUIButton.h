// The skinned push button: an owner-drawn button whose face is a skin bitmap chosen by button style,
// size, on/off control state and the momentary state (normal, hover, pressed, disabled), with hover
// tracking, toggle styles, optional icon images from image files and the dialog default-button swap
// on focus. CKxUICusButton is the small image-only close button of the library's tab control.
#pragma once

#include "KxUIImage.h"
#include "ui/mfc_controls.h"

enum KX_BUTTON_STYLE : int { KX_BUTTON_STYLE_0 = 0, KX_BUTTON_STYLE_TOGGLE = 1, KX_BUTTON_STYLE_2 = 2, KX_BUTTON_STYLE_TOGGLE_3 = 3 };
// Window size and bitmap row: 0 64 x 26, 1 64 x 38, 2 64 x 52, 3 180 x 26, 4 the client width x 26
// with the row-0 face stretched from its ends.
enum KX_BUTTON_SIZE : int { KX_BUTTON_SIZE_SMALL = 0, KX_BUTTON_SIZE_MEDIUM = 1, KX_BUTTON_SIZE_LARGE = 2, KX_BUTTON_SIZE_WIDE = 3, KX_BUTTON_SIZE_FIT = 4 };
enum KX_CONTROL_STATE : int { KX_CONTROL_OFF = 0, KX_CONTROL_ON = 1 };
// 0 text only, 1 icon only, any other value the icon followed by the text.
enum ButtonIconStyle : int { BUTTON_ICON_NONE = 0, BUTTON_ICON_ONLY = 1, BUTTON_ICON_TEXT = 2 };

class CKxUIButton : public CButton {
  DECLARE_DYNAMIC(CKxUIButton)
 public:
  CKxUIButton() = default;
  ~CKxUIButton() override;
  using CButton::Create;
  BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id, KX_BUTTON_STYLE buttonStyle,
              KX_BUTTON_SIZE size);
  void SetButtonStyle(KX_BUTTON_STYLE style);
  void UpdateControlState(KX_CONTROL_STATE state);
  KX_CONTROL_STATE GetControlState() const { return m_controlState; }
  BOOL GetHOver() const { return m_bHover; }
  // Icon images by file (hover, pressed and disabled default to the normal one), premultiplied for
  // AlphaBlend; a file that does not load switches the icon off.
  void SetCustomBmp(ButtonIconStyle iconStyle, LPCWSTR normalFile, LPCWSTR hoverFile, LPCWSTR pressedFile,
                    LPCWSTR disabledFile);
  ButtonIconStyle GetIconStyle() const { return m_iconStyle; }
  void PreSubclassWindow() override;
  void DrawItem(DRAWITEMSTRUCT* item) override;

  // The face bitmap of a style, size row, control state and draw state; null where the skin has none.
  static CBitmap* FaceBitmap(int style, int size, int controlState, int drawState);
  // The premultiplied 32-bit bitmap of an image file (no alpha counts as opaque); null when it does not load.
  static HBITMAP LoadPremultipliedImage(LPCWSTR file);

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg void OnSetFocus(CWnd* old);
  afx_msg void OnKillFocus(CWnd* next);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC*) { return 1; }
  DECLARE_MESSAGE_MAP()

  // Owner-draw style, the size by m_size (size 4 keeps `width`) and the default font.
  void SetUp(int width);
  int ClientWidth() const;
  BOOL TryToCreateCompatibleDC();
  void Draw(CBitmap* bitmap, int x, int y, int cx, int cy);
  CDialog* DefaultOwner() const;

  CDC m_memDC;
  CBitmap m_memBitmap;
  UINT m_nSavedDefId = 0;
  KX_BUTTON_STYLE m_style = KX_BUTTON_STYLE_0;
  KX_BUTTON_SIZE m_size = KX_BUTTON_SIZE_FIT;
  KX_CONTROL_STATE m_controlState = KX_CONTROL_OFF;
  BOOL m_bHover = FALSE;
  BOOL m_bTracking = FALSE;
  BOOL m_bToggle = FALSE;
  BOOL m_bPressed = FALSE;
  CBitmap m_customBmp[4];
  ButtonIconStyle m_iconStyle = BUTTON_ICON_NONE;
  int m_nCreateWidth = 0;
};

// The tab close button: bitmaps 615 normal, 613 hover, 614 pressed (627 loaded, never drawn);
// a click inside sends message 500 to the parent.
class CKxUICusButton : public CKxUIButton {
 public:
  static constexpr UINT kId = 50005;
  static constexpr UINT kCloseMessage = 500;
  CKxUICusButton();
  ~CKxUICusButton() override;
  BOOL Create(CWnd* tab, const RECT& rect);
  void DrawItem(DRAWITEMSTRUCT* item) override;

 protected:
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  CBitmap m_closeBmp[4];
};
