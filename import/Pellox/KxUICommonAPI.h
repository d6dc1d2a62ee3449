// The library's shared helpers: rectangle arithmetic, fonts, key states, waiting for a double
// click, simple bitmap drawing, bitmaps of the library's own module, and the preparation of popup
// menus before they open.
#pragma once

#include "KxUIImage.h"

// The library's notification record: the standard header followed by the key states when it was
// made (bit 0 Shift, bit 1 Ctrl, bit 2 Alt).
struct tagQYUI_NMHDR {
  NMHDR hdr;
  UINT uKeyFlags;
};

// A child window's place as the layout of the library keeps it: its first four ints are x, y, cx, cy.
struct _tagQyUIChildWndState {
  int x;
  int y;
  int cx;
  int cy;
};

class CStaticBitmapEx;

class CKxUICommonAPI {
 public:
  static void GetRect(const _tagQyUIChildWndState& state, CRect& rect);
  // Grows `rect` to hold `other` (empty rectangles included).
  static void MixRect(CRect& rect, const RECT& other);
  // A fixed-pitch font of the modern family, character set 0; the face's first 31 characters.
  static BOOL CreateFontW(CFont& font, LPCWSTR face, int height, int width, int weight);
  // The system's message-box font, unless the font holds one already.
  static BOOL CreateSystemFont(CFont& font);
  // "MS Sans Serif", height 8, made on first use; null when it cannot be made.
  static CFont* GetDefaultFont();
  static BOOL IsShiftKeyPress();
  static BOOL IsCtrlKeyPress();
  static BOOL IsAltKeyPress();
  static BOOL IsShiftKeyPress(const tagQYUI_NMHDR* header);
  static BOOL IsCtrlKeyPress(const tagQYUI_NMHDR* header);
  static BOOL IsAltKeyPress(const tagQYUI_NMHDR* header);
  // Bit 0 Shift, bit 1 Ctrl, bit 2 Alt, from the keyboard state.
  static UINT GetShiftKeyState();
  static tagQYUI_NMHDR* CastToNMHDR(void* header) { return static_cast<tagQYUI_NMHDR*>(header); }
  // Captures the mouse for `wnd` and waits up to `timeout` ms for a double click: 1 with the cursor
  // position (screen) when one came. Escape, a right click or the capture moving away end the wait;
  // a WM_QUIT ends it too and is posted again for the program's own loop.
  static BOOL WaitForDoubleClick(CWnd* wnd, DWORD timeout, CPoint& point);
  static BOOL DrawBitmap(CDC* dc, CBitmap* bitmap, int x, int y);
  // Fills the rectangle, then draws the corner bitmaps that exist: top-left, bottom-left,
  // bottom-right, top-right.
  static BOOL DrawRect(CDC* dc, const RECT& rect, COLORREF color, CBitmap* corners);
  static BOOL IsDigitString(const CString& text);
  // A bitmap of the library's own resource module.
  static BOOL LoadBitmapFromCommUIEx(CBitmap& bitmap, UINT id);
  static BOOL LoadBitmapFromCommUIEx(CStaticBitmapEx& bitmap, UINT id);
  static void SetControlHeight(CWnd* wnd, int height);
  // Before a popup menu opens: makes its items owner-drawn (once per menu) and updates its commands
  // through the owner. 0 for the system menu or a null argument.
  static BOOL InitPopupMenu(CWnd* owner, CMenu* menu, UINT index, BOOL systemMenu, BOOL disableIfNoHandler);
  // The major version of the system the library runs on.
  static DWORD WindowsMajorVersion();

 private:
  static CFont m_defaultFont;
};

// The owner-drawn form of a popup menu: every item measures as the widest and tallest text of the
// menu; the object goes when the last item was measured. Drawing is the skinned menu window's.
class COwnerDrawMenu : public CMenu {
 public:
  ~COwnerDrawMenu() override;
  void MeasureItem(MEASUREITEMSTRUCT* item) override;
  int m_nMaxWidth = 0;
  int m_nMaxHeight = 0;
  int m_nRef = 0;
};
