// The control classes: their run-time classes and the owner-drawn items reflected to them.
#include <algorithm>

#include "ui/mfc.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CMonthCalCtrl, CWnd)

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
  if (pResult) *pResult = TRUE;
  return TRUE;
}

BOOL CStatic::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
  if (pResult) *pResult = TRUE;
  return TRUE;
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT result = TRUE;
  switch (message) {
    case WM_DRAWITEM: DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); break;
    case WM_MEASUREITEM: MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)); break;
    case WM_COMPAREITEM: result = CompareItem(reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)); break;
    case WM_DELETEITEM: DeleteItem(reinterpret_cast<DELETEITEMSTRUCT*>(lParam)); break;
    default: return CWnd::OnChildNotify(message, wParam, lParam, pResult);
  }
  if (pResult) *pResult = result;
  return TRUE;
}

namespace {

// An item's text by its length message and its text message (LB_ or CB_); empty for a bad index.
CString ItemText(const CWnd& control, UINT lengthMessage, UINT textMessage, int index) {
  const int n = int(control.SendMessage(lengthMessage, WPARAM(index)));
  if (n < 0) return CString();
  std::u16string s(size_t(n) + 1, u'\0');
  s.resize(size_t(std::max<LRESULT>(0, control.SendMessage(textMessage, WPARAM(index), LPARAM(s.data())))));
  return CString(s);
}

}  // namespace

void CListBox::GetText(int index, CString& text) const { text = ItemText(*this, LB_GETTEXTLEN, LB_GETTEXT, index); }

void CComboBox::GetLBText(int index, CString& text) const {
  text = ItemText(*this, CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

CString CListCtrl::GetItemText(int index, int sub) const {
  // Texts longer than the buffer are asked again with room for them.
  for (size_t room = 260;; room *= 4) {
    std::u16string s(room, u'\0');
    LVITEMW item{LVIF_TEXT, index, sub, 0, 0, s.data(), int(room)};
    if (!GetItem(&item)) return CString();
    s.resize(std::char_traits<char16_t>::length(s.data()));
    if (s.size() + 1 < room) return CString(s);
  }
}
