// SHBrowseForFolderW, item lists and the known folders.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/dos_path.h"
#include "base/text.h"
#include "browser.h"
#include "shell_calls.h"
#include "win32/file.h"

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
  if (!path || !*path) return nullptr;
  // One item holding the path with its NUL, then the empty item that ends the list.
  const size_t bytes = (std::char_traits<char16_t>::length(path) + 1) * sizeof(WCHAR);
  const size_t itemSize = sizeof(USHORT) + bytes;
  if (itemSize > 0xFFFF) return nullptr;
  auto* list = static_cast<BYTE*>(CoTaskMemAlloc(itemSize + sizeof(USHORT)));
  const USHORT cb = USHORT(itemSize), end = 0;
  std::memcpy(list, &cb, sizeof cb);
  std::memcpy(list + sizeof cb, path, bytes);
  std::memcpy(list + itemSize, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(list);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!list || !path) return FALSE;
  USHORT cb;
  std::memcpy(&cb, list, sizeof cb);
  const size_t chars = cb > sizeof cb ? (cb - sizeof cb) / sizeof(WCHAR) : 0;
  if (chars == 0 || chars > MAX_PATH) {
    path[0] = 0;
    return FALSE;
  }
  std::memcpy(path, reinterpret_cast<const BYTE*>(list) + sizeof cb, chars * sizeof(WCHAR));
  path[chars - 1] = 0;
  return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  std::u16string result;
  const bool create = folder & CSIDL_FLAG_CREATE;
  switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PERSONAL: {
      const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
      const char* home = std::getenv("HOME");
      std::filesystem::path host = documents && *documents ? std::filesystem::path(documents)
                                   : home && *home          ? std::filesystem::path(home) / "Documents"
                                                            : std::filesystem::path();
      if (host.empty()) return E_FAIL;
      std::error_code error;
      if (create) std::filesystem::create_directories(host, error);
      result = jov::HostToDosPath(host);
      break;
    }
    case CSIDL_PROGRAM_FILES: {
      result = jov::dialogs::Environment(u"ProgramFiles");
      if (result.empty()) result = u"C:\\Program Files";
      if (create) CreateDirectoryW(result.c_str(), nullptr);
      break;
    }
    case CSIDL_COMMON_APPDATA: {
      result = jov::dialogs::Environment(u"ProgramData");
      if (result.empty()) result = u"C:\\ProgramData";
      if (create) CreateDirectoryW(result.c_str(), nullptr);
      break;
    }
    default:
      return E_INVALIDARG;
  }
  if (result.empty() || result.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(path, result.c_str(), (result.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  return SHGetFolderPathW(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path) == S_OK;
}

namespace jov::dialogs {
namespace {

class FolderDialog {
 public:
  explicit FolderDialog(BROWSEINFOW* info) : info_(info), browser_(nullptr, false) {}

  PIDLIST_ABSOLUTE Run() {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    if (info_->ulFlags & BIF_NEWDIALOGSTYLE) style |= WS_THICKFRAME;
    std::vector<WORD> t = EmptyTemplate(style, info_->hwndOwner ? 0 : WS_EX_TOPMOST);
    const INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(t.data()),
                                                   info_->hwndOwner, &FolderDialog::Proc, LPARAM(this));
    if (result != IDOK) return nullptr;
    if (info_->pszDisplayName) {
      const std::u16string name = DisplayName(chosen_).substr(0, MAX_PATH - 1);
      std::memcpy(info_->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    }
    return ILCreateFromPathW(chosen_.c_str());
  }

 private:
  static INT_PTR Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      reinterpret_cast<FolderDialog*>(lParam)->Init(hwnd);
      return FALSE;
    }
    auto* self = reinterpret_cast<FolderDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
      case WM_COMMAND:
        return self->Command(LOWORD(wParam), HIWORD(wParam));
      case WM_SIZE:
        self->Layout(LOWORD(lParam), HIWORD(lParam));
        return TRUE;
      case BFFM_ENABLEOK:
        EnableWindow(GetDlgItem(hwnd, IDOK), lParam != 0);
        return TRUE;
      case BFFM_SETOKTEXT:
        if (lParam) SetDlgItemTextW(hwnd, IDOK, reinterpret_cast<LPCWSTR>(lParam));
        return TRUE;
      case BFFM_SETSTATUSTEXTW:
        return TRUE;
      case BFFM_SETSELECTIONW: {
        if (!lParam) return TRUE;
        WCHAR path[MAX_PATH] = {};
        if (wParam) std::u16string(reinterpret_cast<LPCWSTR>(lParam)).copy(path, MAX_PATH - 1);
        else SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
        self->SelectPath(path);
        return TRUE;
      }
    }
    return FALSE;
  }

  void Init(HWND hwnd) {
    dialog_ = hwnd;
    browser_ = Browser(hwnd, false);
    SetWindowTextW(hwnd, u"Browse For Folder");
    AddControl(hwnd, u"Static", info_->lpszTitle ? info_->lpszTitle : u"", SS_LEFT, 12, 10, 346, 44, kFolderDialogTitle);
    const bool newFolder = (info_->ulFlags & BIF_NEWDIALOGSTYLE) && !(info_->ulFlags & BIF_NONEWFOLDERBUTTON);
    browser_.Create(72, 186, 12, 94, 346, 190, newFolder);
    if (newFolder)
      AddControl(hwnd, u"Button", u"&Make New Folder", BS_PUSHBUTTON | WS_TABSTOP, 12, 296, 120, 23,
                 kFolderDialogNewFolder);
    AddControl(hwnd, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 190, 296, 80, 23, IDOK);
    AddControl(hwnd, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 278, 296, 80, 23, IDCANCEL);
    // The browsing row has its own new-folder button only in the file dialogs.
    if (HWND small = GetDlgItem(hwnd, kFileDialogNewFolder)) DestroyWindow(small);
    PlaceDialog(hwnd, 370, 330);
    WCHAR start[MAX_PATH] = {};
    if (!info_->pidlRoot || !SHGetPathFromIDListW(info_->pidlRoot, start))
      if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, start) != S_OK) start[0] = 0;
    if (!browser_.Go(start)) browser_.Go(CurrentFolder());
    if (info_->lpfn) info_->lpfn(hwnd, BFFM_INITIALIZED, 0, info_->lParam);
    SelectionChanged();
  }

  void Layout(int cx, int cy) {
    if (!GetDlgItem(dialog_, IDOK)) return;
    Move(dialog_, kFolderDialogTitle, 12, 10, cx - 24, 44);
    browser_.Layout(72, std::max(cx - 72 - 12 - 50, 60), 12, 94, cx - 24, std::max(cy - 94 - 46, 40));
    Move(dialog_, kFolderDialogNewFolder, 12, cy - 34, 120, 23);
    Move(dialog_, IDOK, cx - 180, cy - 34, 80, 23);
    Move(dialog_, IDCANCEL, cx - 92, cy - 34, 80, 23);
  }

  // The selection: the folder of the list entry chosen, else the folder shown.
  std::u16string Selection() const {
    std::u16string name;
    Browser::Kind kind;
    if (browser_.Current(&name, &kind) && kind == Browser::kFolder) return Join(browser_.Folder(), name);
    return browser_.Folder();
  }

  void SelectionChanged() {
    const std::u16string selection = Selection();
    EnableWindow(GetDlgItem(dialog_, IDOK), !(info_->ulFlags & BIF_RETURNONLYFSDIRS) || IsFolder(selection));
    if (!info_->lpfn) return;
    PIDLIST_ABSOLUTE list = ILCreateFromPathW(selection.c_str());
    info_->lpfn(dialog_, BFFM_SELCHANGED, LPARAM(list), info_->lParam);
    CoTaskMemFree(list);
  }

  // Shows the folder holding `path` with `path` selected (a drive root is shown itself).
  void SelectPath(const std::u16string& path) {
    std::u16string target = path;
    while (target.size() > 3 && target.back() == u'\\') target.pop_back();
    const std::u16string parent = Parent(target);
    if (parent.empty() ? browser_.Go(target) : browser_.Go(parent) && browser_.Select(LastName(target)))
      SelectionChanged();
  }

  INT_PTR Command(int id, int code) {
    bool opened = false;
    if (browser_.OnCommand(id, code, &opened)) {
      if (opened || (id == kFileDialogList && code == LBN_SELCHANGE)) SelectionChanged();
      return TRUE;
    }
    switch (id) {
      case kFolderDialogNewFolder:
        if (browser_.NewFolder()) SelectionChanged();
        return TRUE;
      case IDOK:
        if (!IsWindowEnabled(GetDlgItem(dialog_, IDOK))) return TRUE;
        chosen_ = Selection();
        EndDialog(dialog_, IDOK);
        return TRUE;
      case IDCANCEL:
        EndDialog(dialog_, IDCANCEL);
        return TRUE;
    }
    return FALSE;
  }

  BROWSEINFOW* info_;
  HWND dialog_ = nullptr;
  Browser browser_;
  std::u16string chosen_;
};

}  // namespace
}  // namespace jov::dialogs

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
  if (!info || (info->hwndOwner && !IsWindow(info->hwndOwner))) return nullptr;
  InitCommonControls();
  return jov::dialogs::FolderDialog(info).Run();
}
