// The folder dialog of the Utility's cache folder choice: one call that shows a modal folder dialog in
// a given user-interface language, starting at a given folder, and gives the folder the user confirms.
#pragma once

#include <string>

#include "base/types.h"
#include "win32/desktop.h"

// Shows the folder dialog over the calling thread's active window, with `title` above the folder tree
// and `initialFolder` selected (when it exists); true with the chosen folder in `chosenFolder` when the
// user confirms, false (chosenFolder unchanged) when the user cancels.
bool JOVQFileDialogFunc(LANGID language, const std::u16string& title, const std::u16string& initialFolder,
                        std::u16string& chosenFolder);
