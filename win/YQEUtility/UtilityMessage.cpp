#include "UtilityMessage.h"

#include "Util.h"
#include "YQEMessageBoxImpl.h"

namespace UtilityMessage {

INT_PTR show(CWnd* parent, const CString& text, UINT captionId, UINT style) {
  YQEMessageBoxImpl box(parent);
  box.m_style = style;
  box.m_captionId = captionId;
  box.m_message = text.str();
  return box.DoModal();
}

INT_PTR show(CWnd* parent, UINT textId, UINT captionId, UINT style) {
  CString text;
  text.LoadString(textId);
  return show(parent, text, captionId, style);
}

void showError(CWnd* parent, unsigned kind, uint32_t result, UINT captionId) {
  CString text;
  UINT icon = MB_ICONEXCLAMATION;
  Util::getErrorMessage(kind, result, text, icon);
  show(parent, text, captionId, icon);
}

}  // namespace UtilityMessage
