// The skinned controls that take the place of a dialog template's plain check boxes and combo boxes.
#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "Util.h"

namespace {
// The parent's control of that id and its rectangle in the parent's client coordinates.
CWnd* templateControl(CWnd* parent, UINT id, CRect& rect) {
  CWnd* control = parent->GetDlgItem(int(id));
  if (control == nullptr) return nullptr;
  control->GetWindowRect(&rect);
  parent->ScreenToClient(&rect);
  return control;
}
}  // namespace

bool Util::replaceCheckBox(CWnd* parent, UINT id, CKxUICheckBox& checkBox) {
  CRect rect;
  CWnd* control = templateControl(parent, id, rect);
  if (control == nullptr) return false;
  CString text;
  control->GetWindowText(text);
  control->DestroyWindow();
  return checkBox.Create(text, rect.left, rect.top, parent, id, CKxUICheckBox::kAlignLeft) != FALSE;
}

bool Util::replaceComboBox(CWnd* parent, UINT id, CKxUIComboBox& comboBox) {
  CRect rect;
  CWnd* control = templateControl(parent, id, rect);
  if (control == nullptr) return false;
  const DWORD style = control->GetStyle() | WS_VSCROLL | CBS_DROPDOWNLIST;
  control->DestroyWindow();
  return comboBox.Create(style, rect, parent, id, KX_COMBOBOX_SIZE_0) != FALSE;
}
