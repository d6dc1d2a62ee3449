// Child dialogs made from a template of the resource chain: what form views and dialog bars are.
#pragma once

#include "ui/mfc.h"

// Creates `wnd` as a child dialog of `parent` from the template `name`, whatever the template's own
// style says (a popup's template gives a child without caption or frame). `bound` tells whether the
// object was bound to a window at all (when not, it never saw WM_NCDESTROY).
HWND AfxCreateChildDialog(CWnd* wnd, LPCWSTR name, CWnd* parent, bool* bound);
