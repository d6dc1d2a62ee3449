// The result messages and questions of the Utility's panes and dialogs, shown in its own message box.
#pragma once

#include <cstdint>

#include "ui/mfc.h"

namespace UtilityMessage {

// The box with `text` (or string `textId`), the title of string `captionId` and the message-box style;
// the command id it ends with.
INT_PTR show(CWnd* parent, const CString& text, UINT captionId, UINT style);
INT_PTR show(CWnd* parent, UINT textId, UINT captionId, UINT style);
// The user's message of the result code for the operation kind, with its error-code line and icon.
void showError(CWnd* parent, unsigned kind, uint32_t result, UINT captionId);

}  // namespace UtilityMessage
