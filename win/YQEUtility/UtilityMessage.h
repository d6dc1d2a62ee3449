// The result messages and questions of the media operations, shown in the Utility's message box.
#pragma once

#include <cstdint>

#include "ui/mfc.h"

namespace UtilityMessage {

// String `id` of the Utility's string table.
CString text(UINT id);

// The box with `text`, the title of string `captionId`, the message-box style and an optional grey
// second text; the command id it ends with.
INT_PTR show(CWnd* parent, const CString& text, UINT captionId, UINT style, const CString& note = CString());
INT_PTR show(CWnd* parent, UINT textId, UINT captionId, UINT style);
// Yes/No with the warning icon, "No" the default, and the note "Check that another program is not
// using a file on the volume."; true only for "Yes".
bool askQuestion(CWnd* parent, UINT textId, UINT captionId);
// The user's message of the result code for the operation kind, with its error-code line and icon.
void showError(CWnd* parent, unsigned kind, uint32_t result, UINT captionId);

}  // namespace UtilityMessage
