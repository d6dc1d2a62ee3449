#include "JOVQFileDialog.h"

#include "ui/dialogs.h"
#include "ui/resources.h"
#include "ui/user.h"

namespace {

// Selects the initial folder once the dialog is up.
int selectInitial(HWND dialog, UINT message, LPARAM, LPARAM data) {
  const auto* initial = reinterpret_cast<const std::u16string*>(data);
  if (message == BFFM_INITIALIZED && initial && !initial->empty()) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, LPARAM(initial->c_str()));
  }
  return 0;
}

}  // namespace

bool JOVQFileDialogFunc(LANGID language, const std::u16string& title, const std::u16string& initialFolder,
                        std::u16string& chosenFolder) {
  const LANGID previous = SetThreadUILanguage(language);
  WCHAR display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = GetActiveWindow();
  info.pszDisplayName = display;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &selectInitial;
  info.lParam = LPARAM(&initialFolder);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  SetThreadUILanguage(previous);
  if (!chosen) return false;
  WCHAR path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  if (ok) chosenFolder = path;
  return ok;
}
