// GetOpenFileNameW and GetSaveFileNameW.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "browser.h"
#include "win32/file.h"

namespace jov::dialogs {
namespace {

thread_local DWORD lastError = 0;

struct Filter {
  std::u16string description;
  std::u16string patterns;
};

std::vector<Filter> Filters(LPCWSTR filter) {
  std::vector<Filter> filters;
  for (LPCWSTR p = filter; p && *p;) {
    Filter f{p, u""};
    p += f.description.size() + 1;
    if (!*p) break;
    f.patterns = p;
    p += f.patterns.size() + 1;
    filters.push_back(f);
  }
  return filters;
}

// The names of the file-name field: one name, or several in double quotes.
std::vector<std::u16string> Names(const std::u16string& text) {
  std::vector<std::u16string> names;
  if (text.empty() || text[0] != u'"') {
    if (!text.empty()) names.push_back(text);
    return names;
  }
  size_t at = 0;
  while ((at = text.find(u'"', at)) != std::u16string::npos) {
    const size_t end = text.find(u'"', at + 1);
    if (end == std::u16string::npos) break;
    if (end > at + 1) names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

std::u16string Trim(std::u16string s) {
  s.erase(0, s.find_first_not_of(u' '));
  s.erase(s.find_last_not_of(u' ') + 1);
  return s;
}

class FileDialog {
 public:
  FileDialog(OPENFILENAMEW* ofn, bool save) : ofn_(ofn), save_(save), browser_(nullptr, false) {}

  BOOL Run() {
    lastError = 0;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    std::vector<WORD> t = EmptyTemplate(style, ofn_->hwndOwner ? 0 : WS_EX_TOPMOST);
    const INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()),
                                                   ofn_->hwndOwner, &FileDialog::Proc, LPARAM(this));
    return result == IDOK;
  }

 private:
  static INT_PTR Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      reinterpret_cast<FileDialog*>(lParam)->Init(hwnd);
      return FALSE;
    }
    auto* self = reinterpret_cast<FileDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self && message == WM_COMMAND) return self->Command(LOWORD(wParam), HIWORD(wParam));
    return FALSE;
  }

  bool Multi() const { return ofn_->Flags & OFN_ALLOWMULTISELECT; }

  void Init(HWND hwnd) {
    dialog_ = hwnd;
    browser_ = Browser(hwnd, Multi());
    SetWindowTextW(hwnd, ofn_->lpstrTitle ? ofn_->lpstrTitle : save_ ? u"Save As" : u"Open");
    const bool readOnlyBox = !(ofn_->Flags & OFN_HIDEREADONLY);
    browser_.Create(96, 240, 12, 44, 436, 190, true);
    AddControl(hwnd, u"Static", u"File &name:", SS_LEFT, 12, 250, 84, 16, -1);
    AddControl(hwnd, u"Edit", nullptr, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 96, 246, 250, 23, kFileDialogName,
               WS_EX_CLIENTEDGE);
    AddControl(hwnd, u"Static", u"Files of &type:", SS_LEFT, 12, 280, 84, 16, -1);
    AddControl(hwnd, u"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 96, 276, 250, 160,
               kFileDialogTypes);
    AddControl(hwnd, u"Button", save_ ? u"&Save" : u"&Open", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 366, 246, 82,
               23, IDOK);
    AddControl(hwnd, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 366, 276, 82, 23, IDCANCEL);
    if (readOnlyBox)
      AddControl(hwnd, u"Button", u"Open as &read-only", BS_AUTOCHECKBOX | WS_TABSTOP, 96, 306, 200, 18,
                 kFileDialogReadOnly);
    PlaceDialog(hwnd, 460, readOnlyBox ? 334 : 312);

    filters_ = Filters(ofn_->lpstrFilter);
    HWND types = GetDlgItem(hwnd, kFileDialogTypes);
    for (const Filter& f : filters_) SendMessageW(types, CB_ADDSTRING, 0, LPARAM(f.description.c_str()));
    int index = ofn_->nFilterIndex ? int(ofn_->nFilterIndex) - 1 : 0;
    if (index >= int(filters_.size())) index = 0;
    SendMessageW(types, CB_SETCURSEL, WPARAM(index), 0);
    browser_.SetPatterns(filters_.empty() ? u"*.*" : filters_[size_t(index)].patterns);

    // The first folder: the one of a path in lpstrFile, the initial folder, the current folder.
    // The initial name, read no further than the buffer's size even when the caller left no NUL.
    const std::u16string_view buffer(ofn_->lpstrFile, ofn_->nMaxFile);
    std::u16string initial(buffer.substr(0, std::min(buffer.find(u'\0'), buffer.size())));
    std::u16string name = initial;
    std::u16string folder;
    if (const size_t slash = initial.find_last_of(u'\\'); slash != std::u16string::npos) {
      folder = initial.substr(0, slash ? slash : 1);
      if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
      name = initial.substr(slash + 1);
    }
    if (folder.empty() || !IsFolder(folder)) folder = ofn_->lpstrInitialDir ? ofn_->lpstrInitialDir : u"";
    if (folder.empty() || !IsFolder(folder)) folder = CurrentFolder();
    if (!browser_.Go(folder)) browser_.Go(u"C:\\");
    SetDlgItemTextW(hwnd, kFileDialogName, name.c_str());
    SetFocus(GetDlgItem(hwnd, kFileDialogName));
  }

  INT_PTR Command(int id, int code) {
    bool opened = false;
    if (browser_.OnCommand(id, code, &opened)) {
      if (opened) SetDlgItemTextW(dialog_, kFileDialogName, u"");
      if (id == kFileDialogList && code == LBN_SELCHANGE) ShowSelection();
      if (id == kFileDialogList && code == LBN_DBLCLK && !opened) Accept();
      return TRUE;
    }
    if (id == kFileDialogTypes && code == CBN_SELCHANGE) {
      const LRESULT at = SendMessageW(GetDlgItem(dialog_, kFileDialogTypes), CB_GETCURSEL, 0, 0);
      if (at >= 0 && size_t(at) < filters_.size()) browser_.SetPatterns(filters_[size_t(at)].patterns);
      browser_.Refresh();
      return TRUE;
    }
    if (id == IDOK) {
      Accept();
      return TRUE;
    }
    if (id == IDCANCEL) {
      EndDialog(dialog_, IDCANCEL);
      return TRUE;
    }
    return FALSE;
  }

  // The selected files go into the file-name field (several in double quotes).
  void ShowSelection() {
    const std::vector<std::u16string> files = browser_.Selected(Browser::kFile);
    if (files.empty()) return;
    std::u16string text = files.size() == 1 ? files[0] : u"";
    if (files.size() > 1)
      for (const std::u16string& f : files) text += (text.empty() ? u"\"" : u" \"") + f + u"\"";
    SetDlgItemTextW(dialog_, kFileDialogName, text.c_str());
  }

  std::u16string FieldText() const {
    const int length = GetWindowTextLengthW(GetDlgItem(dialog_, kFileDialogName));
    std::u16string text(size_t(length) + 1, u'\0');
    GetDlgItemTextW(dialog_, kFileDialogName, text.data(), length + 1);
    text.resize(size_t(length));
    return Trim(text);
  }

  // The file the user named, checked as the flags ask; empty when the dialog stays.
  std::u16string Check(std::u16string path) {
    const std::u16string name = LastName(path);
    if (ofn_->lpstrDefExt && *ofn_->lpstrDefExt && name.find(u'.') == std::u16string::npos &&
        (save_ || !Exists(path)))
      path += u"." + std::u16string(ofn_->lpstrDefExt);
    const std::u16string folder = Parent(path);
    const bool mustExist = (ofn_->Flags & OFN_FILEMUSTEXIST) && !save_;
    if ((ofn_->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsFolder(folder)) {
      Ask(dialog_, path + u"\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
      return u"";
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && mustExist) {
      Ask(dialog_, path + u"\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
      return u"";
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) && (ofn_->Flags & OFN_NOREADONLYRETURN)) {
      Ask(dialog_, path + u"\nThis file is set to read-only.\nTry again with a different file name.",
          MB_OK | MB_ICONWARNING);
      return u"";
    }
    if (exists && save_ && (ofn_->Flags & OFN_OVERWRITEPROMPT) &&
        Ask(dialog_, path + u" already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES)
      return u"";
    if (!exists && (ofn_->Flags & OFN_CREATEPROMPT) &&
        Ask(dialog_, path + u"\nThis file does not exist.\nDo you want to create it?", MB_YESNO | MB_ICONQUESTION) !=
            IDYES)
      return u"";
    return path;
  }

  void Accept() {
    const std::u16string text = FieldText();
    if (text.empty()) {
      // OK on a folder of the list enters it.
      browser_.OpenCurrent();
      return;
    }
    std::vector<std::u16string> names = Names(text);
    if (names.size() > 1 && !Multi()) names.resize(1);
    if (names.size() == 1) {
      const std::u16string path = Resolve(browser_.Folder(), names[0]);
      if (names[0].find_first_of(u"*?") != std::u16string::npos) {
        // A pattern filters the list.
        if (IsFolder(Parent(path)) && browser_.Go(Parent(path))) {
          browser_.SetPatterns(LastName(path));
          browser_.Refresh();
        }
        return;
      }
      if (IsFolder(path)) {
        browser_.Go(path);
        SetDlgItemTextW(dialog_, kFileDialogName, u"");
        return;
      }
    }
    std::vector<std::u16string> paths;
    for (const std::u16string& n : names) {
      const std::u16string checked = Check(Resolve(browser_.Folder(), n));
      if (checked.empty()) {
        // Refused: the user corrects the name where it was typed.
        HWND field = GetDlgItem(dialog_, kFileDialogName);
        SetFocus(field);
        SendMessageW(field, EM_SETSEL, 0, -1);
        return;
      }
      paths.push_back(checked);
    }
    Finish(paths);
  }

  void Finish(const std::vector<std::u16string>& paths) {
    // One file: its path. Several (all in one folder): the folder, then each name, NUL-separated.
    std::u16string result;
    WORD offset;
    const std::u16string folder = Parent(paths[0]);
    bool oneFolder = paths.size() > 1;
    for (const std::u16string& p : paths) oneFolder = oneFolder && Parent(p) == folder;
    if (oneFolder) {
      result = folder + u'\0';
      offset = WORD(result.size());
      for (const std::u16string& p : paths) result += LastName(p) + u'\0';
    } else {
      result = paths[0] + u'\0';
      offset = WORD(paths[0].size() - LastName(paths[0]).size());
    }
    if (Multi()) result += u'\0';
    if (result.size() > ofn_->nMaxFile) {
      lastError = FNERR_BUFFERTOOSMALL;
      if (ofn_->nMaxFile >= 1) ofn_->lpstrFile[0] = char16_t(std::min<size_t>(result.size(), 0xFFFF));
      EndDialog(dialog_, IDABORT);
      return;
    }
    std::memcpy(ofn_->lpstrFile, result.data(), result.size() * sizeof(WCHAR));
    if (result.size() < ofn_->nMaxFile) ofn_->lpstrFile[result.size()] = 0;
    ofn_->nFileOffset = offset;
    if (oneFolder) {
      ofn_->nFileExtension = 0;
    } else {
      const size_t dot = paths[0].find_last_of(u'.');
      ofn_->nFileExtension = WORD(dot != std::u16string::npos && dot > offset ? dot + 1 : paths[0].size());
    }
    if (ofn_->lpstrFileTitle && ofn_->nMaxFileTitle) {
      const std::u16string title = LastName(paths[0]).substr(0, ofn_->nMaxFileTitle - 1);
      std::memcpy(ofn_->lpstrFileTitle, title.c_str(), (title.size() + 1) * sizeof(WCHAR));
    }
    const LRESULT type = SendMessageW(GetDlgItem(dialog_, kFileDialogTypes), CB_GETCURSEL, 0, 0);
    if (type >= 0) ofn_->nFilterIndex = DWORD(type + 1);
    if (HWND box = GetDlgItem(dialog_, kFileDialogReadOnly)) {
      if (SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) ofn_->Flags |= OFN_READONLY;
      else ofn_->Flags &= ~OFN_READONLY;
    }
    if (!(ofn_->Flags & OFN_NOCHANGEDIR)) ChangeFolder(folder);
    EndDialog(dialog_, IDOK);
  }

  OPENFILENAMEW* ofn_;
  bool save_;
  HWND dialog_ = nullptr;
  Browser browser_;
  std::vector<Filter> filters_;
};

BOOL Run(LPOPENFILENAMEW ofn, bool save) {
  lastError = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    lastError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    lastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (ofn->hwndOwner && !IsWindow(ofn->hwndOwner)) {
    lastError = CDERR_INITIALIZATION;
    return FALSE;
  }
  InitCommonControls();
  FileDialog dialog(ofn, save);
  const BOOL ok = dialog.Run();
  return ok && lastError == 0;
}

}  // namespace
}  // namespace jov::dialogs

BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return jov::dialogs::Run(ofn, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return jov::dialogs::Run(ofn, true); }
DWORD CommDlgExtendedError() { return jov::dialogs::lastError; }
