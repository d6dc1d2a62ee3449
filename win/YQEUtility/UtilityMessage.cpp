#include "UtilityMessage.h"

#include "Util.h"
#include "YQEMessageBoxImpl.h"

namespace UtilityMessage {

namespace {
constexpr UINT kNoteId = 392;  // "Check that another program is not using a file on the volume."
constexpr UINT kQuestionStyle = MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2;
}  // namespace

CString text(UINT id) {
  CString loaded;
  loaded.LoadString(id);
  return loaded;
}

INT_PTR show(CWnd* parent, const CString& text, UINT captionId, UINT style, const CString& note) {
  YQEMessageBoxImpl box(parent);
  box.m_style = style;
  box.m_captionId = captionId;
  box.m_message = text.str();
  box.m_subMessage = note.str();
  return box.DoModal();
}

INT_PTR show(CWnd* parent, UINT textId, UINT captionId, UINT style) {
  return show(parent, text(textId), captionId, style);
}

bool askQuestion(CWnd* parent, UINT textId, UINT captionId) {
  return show(parent, text(textId), captionId, kQuestionStyle, text(kNoteId)) == IDYES;
}

void showError(CWnd* parent, unsigned kind, uint32_t result, UINT captionId) {
  CString message;
  UINT icon = MB_ICONEXCLAMATION;
  Util::getErrorMessage(kind, result, message, icon);
  show(parent, message, captionId, icon);
}

}  // namespace UtilityMessage
