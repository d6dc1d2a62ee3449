// Paths, folder listings, the dialogs' windows and the browsing controls shared by the dialogs.
#include "browser.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "base/dos_path.h"
#include "base/text.h"
#include "shell_calls.h"
#include "win32/file.h"

namespace jov::dialogs {

namespace {

bool IsDriveRoot(const std::u16string& path) { return path.size() == 3 && path[1] == u':' && path[2] == u'\\'; }

char16_t Upper(char16_t c) { return char16_t(std::towupper(wint_t(c))); }

bool WildMatch(std::u16string_view name, std::u16string_view pattern) {
  size_t n = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  return folder.back() == u'\\' ? folder + name : folder + u'\\' + name;
}

std::u16string Parent(const std::u16string& path) {
  if (IsDriveRoot(path) || path.size() < 3) return u"";
  const size_t slash = path.find_last_of(u'\\');
  if (slash == std::u16string::npos) return u"";
  return slash == 2 ? path.substr(0, 3) : path.substr(0, slash);
}

std::u16string LastName(const std::u16string& path) {
  if (IsDriveRoot(path)) return path;
  const size_t slash = path.find_last_of(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string Resolve(const std::u16string& folder, const std::u16string& text) {
  std::u16string t = text;
  std::replace(t.begin(), t.end(), u'/', u'\\');
  if (t.size() >= 2 && t[1] == u':') return t.size() == 2 ? t + u'\\' : t;
  if (t.rfind(u"\\\\", 0) == 0) return t;
  if (!t.empty() && t[0] == u'\\') return folder.substr(0, 2) + t;
  // Relative: "." and ".." components step through the folders.
  std::u16string result = folder;
  size_t start = 0;
  while (start <= t.size()) {
    const size_t end = std::min(t.find(u'\\', start), t.size());
    const std::u16string part = t.substr(start, end - start);
    if (part == u"..") {
      if (std::u16string up = Parent(result); !up.empty()) result = up;
    } else if (!part.empty() && part != u".") {
      result = Join(result, part);
    }
    start = end + 1;
  }
  return result;
}

bool IsFolder(const std::u16string& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::u16string CurrentFolder() {
  std::error_code error;
  std::u16string here = HostToDosPath(std::filesystem::current_path(error));
  return here.empty() ? u"C:\\" : here;
}

void ChangeFolder(const std::u16string& folder) {
  std::filesystem::path host;
  std::error_code error;
  if (DosPathToHost(folder, &host) == DosPathResult::Ok) std::filesystem::current_path(host, error);
}

bool Matches(const std::u16string& name, const std::u16string& patterns) {
  size_t start = 0;
  while (start < patterns.size()) {
    const size_t end = std::min(patterns.find(u';', start), patterns.size());
    std::u16string p = patterns.substr(start, end - start);
    p.erase(0, p.find_first_not_of(u' '));
    if (p == u"*.*" || (!p.empty() && WildMatch(name, p))) return true;
    start = end + 1;
  }
  return false;
}

std::vector<Entry> List(const std::u16string& folder, const std::u16string& patterns) {
  std::vector<Entry> folders, files;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Join(folder, u"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {};
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back({name, true});
    else if (Matches(name, patterns)) files.push_back({name, false});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  auto natural = [](const Entry& a, const Entry& b) { return NaturalLess(a.name, b.name); };
  std::sort(folders.begin(), folders.end(), natural);
  std::sort(files.begin(), files.end(), natural);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

// ---- the dialog's window -------------------------------------------------------------------------

std::vector<WORD> EmptyTemplate(DWORD style, DWORD exStyle) {
  // DLGTEMPLATE, then no menu, the dialog class and an empty title (the procedure sets the title).
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  DLGTEMPLATE head{style, exStyle, 0, 0, 0, 200, 100};
  std::memcpy(t.data(), &head, sizeof head);
  return t;
}

HWND AddControl(HWND dialog, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int cx, int cy, int id,
                DWORD exStyle) {
  HWND control = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                                 reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
  if (control) SendMessageW(control, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return control;
}

void PlaceDialog(HWND dialog, int cx, int cy) {
  RECT r{0, 0, cx, cy};
  AdjustWindowRectEx(&r, DWORD(GetWindowLongW(dialog, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(dialog, GWL_EXSTYLE)));
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (HWND owner = GetWindow(dialog, GW_OWNER)) GetWindowRect(owner, &area);
  SetWindowPos(dialog, nullptr, std::max<int>(0, (area.left + area.right - w) / 2),
               std::max<int>(0, (area.top + area.bottom - h) / 2), w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!GetWindow(dialog, GW_OWNER)) SetForegroundWindow(dialog);
}

void Move(HWND dialog, int id, int x, int y, int cx, int cy) {
  if (HWND c = GetDlgItem(dialog, id)) SetWindowPos(c, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

int Ask(HWND dialog, const std::u16string& text, UINT type) {
  WCHAR title[128] = {};
  GetWindowTextW(dialog, title, 128);
  return MessageBoxW(dialog, text.c_str(), title, type);
}

// ---- browsing ------------------------------------------------------------------------------------

HWND Browser::List() const { return GetDlgItem(dialog_, kFileDialogList); }

void Browser::Create(int comboX, int comboW, int listX, int listY, int listW, int listH, bool newFolderButton) {
  AddControl(dialog_, u"Static", u"Look &in:", SS_LEFT, listX, listY - 28, comboX - listX - 4, 16, -1);
  AddControl(dialog_, u"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, comboX, listY - 32, comboW,
             240, kFileDialogLookIn);
  AddControl(dialog_, u"Button", u"Up", BS_PUSHBUTTON | WS_TABSTOP, comboX + comboW + 6, listY - 32, 44, 23,
             kFileDialogUp);
  if (newFolderButton)
    AddControl(dialog_, u"Button", u"New", BS_PUSHBUTTON | WS_TABSTOP, comboX + comboW + 54, listY - 32, 44, 23,
               kFileDialogNewFolder);
  AddControl(dialog_, u"ListBox", nullptr,
             LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP |
                 (multi_ ? LBS_EXTENDEDSEL : 0),
             listX, listY, listW, listH, kFileDialogList, WS_EX_CLIENTEDGE);
}

void Browser::Layout(int comboX, int comboW, int listX, int listY, int listW, int listH) {
  // The combo box keeps its height (its list's when dropped).
  RECT combo{};
  GetWindowRect(GetDlgItem(dialog_, kFileDialogLookIn), &combo);
  Move(dialog_, kFileDialogLookIn, comboX, listY - 32, comboW, combo.bottom - combo.top);
  Move(dialog_, kFileDialogUp, comboX + comboW + 6, listY - 32, 44, 23);
  Move(dialog_, kFileDialogNewFolder, comboX + comboW + 54, listY - 32, 44, 23);
  Move(dialog_, kFileDialogList, listX, listY, listW, listH);
}

bool Browser::Go(const std::u16string& folder) {
  if (!IsFolder(folder)) return false;
  folder_ = folder;
  HWND list = List();
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const std::vector<Entry> entries = dialogs::List(folder, patterns_);
  SendMessageW(list, LB_INITSTORAGE, entries.size() + 1, 0);
  kinds_.clear();
  auto add = [&](const std::u16string& text, Kind kind) {
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(text.c_str()));
    kinds_.push_back(kind);
  };
  if (!Parent(folder).empty()) add(u"[..]", kUp);
  for (const Entry& e : entries) add(e.folder ? u"[" + e.name + u"]" : e.name, e.folder ? kFolder : kFile);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  FillLookIn();
  return true;
}

void Browser::FillLookIn() {
  // The drives, and below the current folder's drive the folders leading to it.
  lookIn_.clear();
  std::vector<std::u16string> chain;
  for (std::u16string f = folder_; !f.empty(); f = Parent(f)) chain.insert(chain.begin(), f);
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const std::u16string root = std::u16string(1, char16_t(u'A' + i)) + u":\\";
    const bool current = !chain.empty() && Upper(chain.front()[0]) == root[0];
    if (!(drives & (1u << i)) && !current) continue;
    if (current) lookIn_.insert(lookIn_.end(), chain.begin(), chain.end());
    else lookIn_.push_back(root);
  }
  HWND combo = GetDlgItem(dialog_, kFileDialogLookIn);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  int selected = 0;
  for (size_t i = 0; i < lookIn_.size(); ++i) {
    // Folders below the root are indented by their depth.
    const size_t depth = size_t(std::count(lookIn_[i].begin(), lookIn_[i].end(), u'\\')) - (IsDriveRoot(lookIn_[i]) ? 1 : 0);
    const std::u16string text = std::u16string(depth * 2, u' ') + (IsDriveRoot(lookIn_[i]) ? lookIn_[i] : LastName(lookIn_[i]));
    SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(text.c_str()));
    if (lookIn_[i] == folder_) selected = int(i);
  }
  SendMessageW(combo, CB_SETCURSEL, WPARAM(selected), 0);
}

std::vector<std::u16string> Browser::Selected(Kind kind) const {
  HWND list = List();
  std::vector<std::u16string> names;
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const bool on = multi_ ? SendMessageW(list, LB_GETSEL, WPARAM(i), 0) > 0 : SendMessageW(list, LB_GETCURSEL, 0, 0) == i;
    if (!on || KindAt(i) != kind) continue;
    WCHAR text[MAX_PATH + 3] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
    std::u16string name = text;
    if (kind == kFolder) name = name.substr(1, name.size() - 2);
    names.push_back(name);
  }
  return names;
}

bool Browser::Current(std::u16string* name, Kind* kind) const {
  HWND list = List();
  const LRESULT at = multi_ ? SendMessageW(list, LB_GETCARETINDEX, 0, 0) : SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (at < 0 || at >= SendMessageW(list, LB_GETCOUNT, 0, 0)) return false;
  if (multi_ && SendMessageW(list, LB_GETSEL, WPARAM(at), 0) <= 0) return false;
  WCHAR text[MAX_PATH + 3] = {};
  SendMessageW(list, LB_GETTEXT, WPARAM(at), LPARAM(text));
  *kind = KindAt(at);
  *name = text;
  if (*kind != kFile) *name = name->substr(1, name->size() - 2);
  return true;
}

bool Browser::Select(const std::u16string& name) {
  HWND list = List();
  const int count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    WCHAR text[MAX_PATH + 3] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
    const bool folder = KindAt(i) == kFolder;
    if ((folder ? u"[" + name + u"]" : name) != text) continue;
    if (multi_) {
      SendMessageW(list, LB_SETSEL, FALSE, -1);
      SendMessageW(list, LB_SETSEL, TRUE, i);
      SendMessageW(list, LB_SETCARETINDEX, WPARAM(i), FALSE);
    } else {
      SendMessageW(list, LB_SETCURSEL, WPARAM(i), 0);
    }
    return true;
  }
  return false;
}

bool Browser::NewFolder() {
  std::u16string name = u"New Folder";
  for (int n = 2; Exists(Join(folder_, name)); ++n) name = u"New Folder (" + Utf8ToUtf16(std::to_string(n)) + u")";
  if (!CreateDirectoryW(Join(folder_, name).c_str(), nullptr)) {
    Ask(dialog_, Join(folder_, name) + u"\nThe folder cannot be created.", MB_OK | MB_ICONERROR);
    return false;
  }
  Refresh();
  return Select(name);
}

bool Browser::OpenCurrent() {
  std::u16string name;
  Kind kind;
  if (!Current(&name, &kind) || kind == kFile) return false;
  return Go(kind == kUp ? Parent(folder_) : Join(folder_, name));
}

bool Browser::OnCommand(int id, int code, bool* opened) {
  *opened = false;
  switch (id) {
    case kFileDialogLookIn:
      if (code == CBN_SELCHANGE) {
        const LRESULT at = SendMessageW(GetDlgItem(dialog_, kFileDialogLookIn), CB_GETCURSEL, 0, 0);
        if (at >= 0 && size_t(at) < lookIn_.size()) {
          const std::u16string to = lookIn_[size_t(at)];
          *opened = Go(to);
          if (!*opened) {
            Ask(dialog_, to + u"\nThe folder cannot be read.", MB_OK | MB_ICONERROR);
            FillLookIn();
          }
        }
      }
      return true;
    case kFileDialogUp:
      if (code == BN_CLICKED && !Parent(folder_).empty()) *opened = Go(Parent(folder_));
      return true;
    case kFileDialogNewFolder:
      if (code == BN_CLICKED) NewFolder();
      return true;
    case kFileDialogList:
      if (code == LBN_DBLCLK) *opened = OpenCurrent();
      return true;
  }
  return false;
}

}  // namespace jov::dialogs
