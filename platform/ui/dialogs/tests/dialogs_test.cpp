// The common dialogs on real windows (offscreen), driven step by step from a timer of their own
// modal loop over a folder tree on drive T:: the open dialog's multiple selection and its result's
// layout, cancel, a buffer too small, the save dialog's prompts, the folder dialog's callback, the
// known folders and item lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "ui/dialogs.h"
#include "ui/mfc.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;

// Steps run one by one from the dialog's own loop; each waits (answers false) until its window is there.
std::deque<std::function<bool()>> steps;
void Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (!steps.empty() && steps.front()()) steps.pop_front();
}

// The visible dialog of that title that has the list (its message boxes have the same title).
HWND Dialog(LPCWSTR title) {
  struct Search {
    LPCWSTR title;
    HWND found;
  } search{title, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        WCHAR text[100] = {};
        GetWindowTextW(w, text, 100);
        if (IsWindowVisible(w) && GetDlgItem(w, kFileDialogList) && std::u16string(text) == s->title) s->found = w;
        return !s->found;
      },
      LPARAM(&search));
  return search.found;
}

// The message box over the dialog, once it is there.
HWND Box(LPCWSTR title) {
  HWND d = Dialog(title);
  HWND popup = d ? GetLastActivePopup(d) : nullptr;
  return popup && popup != d && IsWindowVisible(popup) ? popup : nullptr;
}

void Type(LPCWSTR title, std::u16string text) {
  steps.push_back([=] {
    HWND d = Dialog(title);
    return d && !Box(title) && SetDlgItemTextW(d, kFileDialogName, text.c_str());
  });
}

void Press(LPCWSTR title, int id) {
  steps.push_back([=] {
    HWND d = Dialog(title);
    return d && !Box(title) && PostMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(d, id)));
  });
}

// Answers the message box over the dialog with `id`; `text` receives its text.
void Answer(LPCWSTR title, int id, std::u16string* text = nullptr) {
  steps.push_back([=] {
    HWND box = Box(title);
    if (!box) return false;
    if (text) {
      text->clear();
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        WCHAR t[400] = {};
        GetWindowTextW(c, t, 400);
        if (GetDlgCtrlID(c) == 0xFFFF) *text = t;
      }
    }
    return PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) != 0;
  });
}

// Selects the list's entries `names` (as the user would with Ctrl and the mouse).
void Select(LPCWSTR title, std::vector<std::u16string> names) {
  steps.push_back([=] {
    HWND d = Dialog(title);
    if (!d || Box(title)) return false;
    HWND list = GetDlgItem(d, kFileDialogList);
    const bool multi = GetWindowLongW(list, GWL_STYLE) & LBS_EXTENDEDSEL;
    if (multi) SendMessageW(list, LB_SETSEL, FALSE, -1);
    for (const std::u16string& n : names) {
      const LRESULT at = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(n.c_str()));
      if (at < 0) return false;
      SendMessageW(list, multi ? LB_SETSEL : LB_SETCURSEL, multi ? TRUE : WPARAM(at), multi ? at : 0);
    }
    return PostMessageW(d, WM_COMMAND, MAKEWPARAM(kFileDialogList, LBN_SELCHANGE), LPARAM(list)) != 0;
  });
}

// Reads the list's entries in order.
void ReadList(LPCWSTR title, std::vector<std::u16string>* entries) {
  steps.push_back([=] {
    HWND d = Dialog(title);
    if (!d) return false;
    HWND list = GetDlgItem(d, kFileDialogList);
    entries->clear();
    for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
      WCHAR t[MAX_PATH] = {};
      SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(t));
      entries->push_back(t);
    }
    return true;
  });
}

class DialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  fs::path root;
  UINT_PTR timer = 0;
  void SetUp() override {
    root = fs::path(testing::TempDir()) / ("jov-test-dialogs-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "docs" / "sub");
    fs::create_directories(root / "docs" / "empty");
    fs::create_directories(root / "docs" / "full");
    for (const char* f : {"docs/a.txt", "docs/b.txt", "docs/c.cab", "docs/file10.cab", "docs/file9.cab",
                          "docs/readonly.cab", "docs/full/x.txt"})
      std::ofstream(root / f) << "data";
    chmod((root / "docs/readonly.cab").c_str(), 0444);
    jov::SetDriveRoot(u'T', root);
    steps.clear();
    timer = SetTimer(nullptr, 0, 5, &Tick);
  }
  void TearDown() override {
    KillTimer(nullptr, timer);
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps not run";
    jov::SetDriveRoot(u'T', {});
    fs::remove_all(root);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  static OPENFILENAMEW Open(std::vector<WCHAR>& buffer, LPCWSTR filter, DWORD flags) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = DWORD(buffer.size());
    ofn.lpstrInitialDir = u"T:\\docs";
    ofn.Flags = flags;
    return ofn;
  }
  // The result's strings up to the empty one.
  static std::vector<std::u16string> Strings(const WCHAR* buffer) {
    std::vector<std::u16string> out;
    for (const WCHAR* p = buffer; *p; p += out.back().size() + 1) out.emplace_back(p);
    return out;
  }
};

// The helper instance's flags for several files.
constexpr DWORD kMultiFlags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST |
                              OFN_FILEMUSTEXIST | OFN_NONETWORKBUTTON | OFN_EXPLORER;

TEST_F(DialogsTest, OpenDialogReturnsSeveralFilesInTheExplorerLayout) {
  // The helper's buffer of 62,640,001 characters.
  std::vector<WCHAR> buffer(62'640'001);
  OPENFILENAMEW ofn = Open(buffer, u"All Files\0*.*\0\0", kMultiFlags);
  std::vector<std::u16string> entries;
  ReadList(u"Open", &entries);
  Select(u"Open", {u"a.txt", u"c.cab"});
  Press(u"Open", IDOK);
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // Folders first, then files in natural order.
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"[..]", u"[empty]", u"[full]", u"[sub]", u"a.txt", u"b.txt",
                                                  u"c.cab", u"file9.cab", u"file10.cab", u"readonly.cab"}));
  EXPECT_EQ(Strings(buffer.data()), (std::vector<std::u16string>{u"T:\\docs", u"a.txt", u"c.cab"}));
  EXPECT_EQ(ofn.nFileOffset, 8);
  EXPECT_EQ(buffer[8 + 6 + 6], 0);  // the final NUL after "c.cab"

  // One file of a multiple selection: its path alone, then two NULs.
  buffer[0] = 0;
  ofn = Open(buffer, u"All Files\0*.*\0\0", kMultiFlags);
  Type(u"Open", u"\"b.txt\"");
  Press(u"Open", IDOK);
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(Strings(buffer.data()), std::vector<std::u16string>{u"T:\\docs\\b.txt"});
  EXPECT_EQ(ofn.nFileOffset, 8);
}

TEST_F(DialogsTest, CancelAndErrorsAnswerFalse) {
  std::vector<WCHAR> buffer(MAX_PATH);
  OPENFILENAMEW ofn = Open(buffer, nullptr, kMultiFlags);
  Press(u"Open", IDCANCEL);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);

  // A missing file is refused with a message and the dialog stays.
  std::u16string message;
  ofn = Open(buffer, nullptr, kMultiFlags);
  Type(u"Open", u"missing.txt");
  Press(u"Open", IDOK);
  Answer(u"Open", IDOK, &message);
  Press(u"Open", IDCANCEL);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(message, u"T:\\docs\\missing.txt\nFile not found.\nCheck the file name and try again.");

  // "T:\docs\a.txt" needs 14 characters (15 with multiple selection's final NUL).
  std::vector<WCHAR> small(10);
  ofn = Open(small, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST);
  Type(u"Open", u"a.txt");
  Press(u"Open", IDOK);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(small[0], 14);

  // An initial name that fills the buffer without its NUL is read no further than the buffer.
  std::vector<WCHAR> full(4, u'x');
  ofn = Open(full, nullptr, OFN_HIDEREADONLY);
  std::u16string initialName;
  steps.push_back([&] {
    HWND d = Dialog(u"Open");
    if (!d) return false;
    WCHAR text[20] = {};
    GetDlgItemTextW(d, kFileDialogName, text, 20);
    initialName = text;
    return true;
  });
  Press(u"Open", IDCANCEL);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(initialName, u"xxxx");

  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(DialogsTest, SaveDialogPromptsAsItsFlagsAsk) {
  // The helper's log-cabinet dialog.
  constexpr DWORD flags =
      OFN_OVERWRITEPROMPT | OFN_CREATEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_NONETWORKBUTTON;
  std::vector<WCHAR> buffer(MAX_PATH);
  std::u16string(u"jov_20261215.cab").copy(buffer.data(), MAX_PATH);
  OPENFILENAMEW ofn = Open(buffer, u"cab file(*.cab)\0*.cab\0\0", flags);
  ofn.lpstrDefExt = u"cab";
  std::vector<std::u16string> entries;
  std::u16string overwrite, readOnly, create;
  ReadList(u"Save As", &entries);
  Type(u"Save As", u"c");  // the default extension makes it c.cab, which exists
  Press(u"Save As", IDOK);
  Answer(u"Save As", IDNO, &overwrite);
  Type(u"Save As", u"readonly");
  Press(u"Save As", IDOK);
  Answer(u"Save As", IDOK, &readOnly);
  Type(u"Save As", u"sub\\new");
  Press(u"Save As", IDOK);
  Answer(u"Save As", IDYES, &create);
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"[..]", u"[empty]", u"[full]", u"[sub]", u"c.cab", u"file9.cab",
                                                  u"file10.cab", u"readonly.cab"}));
  EXPECT_EQ(overwrite, u"T:\\docs\\c.cab already exists.\nDo you want to replace it?");
  EXPECT_EQ(readOnly, u"T:\\docs\\readonly.cab\nThis file is set to read-only.\nTry again with a different file name.");
  EXPECT_EQ(create, u"T:\\docs\\sub\\new.cab\nThis file does not exist.\nDo you want to create it?");
  EXPECT_EQ(std::u16string(buffer.data()), u"T:\\docs\\sub\\new.cab");
  EXPECT_EQ(ofn.nFileOffset, 12);
  EXPECT_EQ(ofn.nFileExtension, 16);
  EXPECT_EQ(ofn.nFilterIndex, 1u);
}

TEST_F(DialogsTest, FileDialogClassWalksTheChosenFiles) {
  CFileDialog dialog(TRUE, nullptr, nullptr, kMultiFlags, u"All Files|*.*||");
  std::vector<WCHAR> buffer(1 << 16);
  dialog.m_ofn.lpstrFile = buffer.data();
  dialog.m_ofn.nMaxFile = DWORD(buffer.size());
  dialog.m_ofn.lpstrInitialDir = u"T:\\docs";
  Select(u"Open", {u"b.txt", u"file9.cab", u"file10.cab"});
  Press(u"Open", IDOK);
  ASSERT_EQ(dialog.DoModal(), IDOK);
  std::vector<std::u16string> paths;
  for (POSITION pos = dialog.GetStartPosition(); pos;) paths.push_back(dialog.GetNextPathName(pos).str());
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"T:\\docs\\b.txt", u"T:\\docs\\file9.cab", u"T:\\docs\\file10.cab"}));

  CFileDialog save(FALSE, u"cab", u"T:\\docs\\log", OFN_HIDEREADONLY, u"cab file(*.cab)|*.cab||");
  Press(u"Save As", IDOK);
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), u"T:\\docs\\log.cab");
  EXPECT_EQ(save.GetFileName(), u"log.cab");
  EXPECT_EQ(save.GetFileExt(), u"cab");
  EXPECT_EQ(save.GetFolderPath(), u"T:\\docs");
}

// The helper's folder callback: only empty folders may be chosen.
struct FolderCallback {
  std::vector<std::u16string> changes;
  static int Proc(HWND hwnd, UINT message, LPARAM lParam, LPARAM data) {
    auto* self = reinterpret_cast<FolderCallback*>(data);
    if (message == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, LPARAM(u"T:\\docs\\full"));
    if (message == BFFM_SELCHANGED) {
      WCHAR path[MAX_PATH];
      BOOL ok = SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
      self->changes.push_back(path);
      std::error_code error;
      std::filesystem::path host;
      const bool empty = ok && jov::DosPathToHost(path, &host) == jov::DosPathResult::Ok &&
                         std::filesystem::is_empty(host, error);
      SendMessageW(hwnd, BFFM_ENABLEOK, 0, empty);
    }
    return 0;
  }
};

TEST_F(DialogsTest, FolderDialogTakesItsCallbacksAnswers) {
  FolderCallback callback;
  WCHAR display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.pszDisplayName = display;
  info.lpszTitle = u"Please select an empty folder.";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &FolderCallback::Proc;
  info.lParam = LPARAM(&callback);
  constexpr LPCWSTR title = u"Browse For Folder";
  bool okAtFull = true, okAtEmpty = false, resizable = false, newFolderButton = false, topmost = false;
  steps.push_back([&] {
    HWND d = Dialog(title);
    if (!d) return false;
    okAtFull = IsWindowEnabled(GetDlgItem(d, IDOK));
    resizable = GetWindowLongW(d, GWL_STYLE) & WS_THICKFRAME;
    topmost = GetWindowLongW(d, GWL_EXSTYLE) & WS_EX_TOPMOST;  // no owner: on top of every window
    newFolderButton = GetDlgItem(d, kFolderDialogNewFolder) != nullptr;
    return true;
  });
  Press(title, IDOK);  // refused: OK is disabled
  Select(title, {u"[empty]"});
  steps.push_back([&] {
    okAtEmpty = IsWindowEnabled(GetDlgItem(Dialog(title), IDOK));
    return true;
  });
  Press(title, IDOK);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  ASSERT_NE(chosen, nullptr);
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
  CoTaskMemFree(chosen);
  EXPECT_EQ(std::u16string(path), u"T:\\docs\\empty");
  EXPECT_EQ(std::u16string(display), u"empty");
  EXPECT_FALSE(okAtFull);
  EXPECT_TRUE(okAtEmpty);
  EXPECT_TRUE(resizable);
  EXPECT_TRUE(topmost);
  EXPECT_TRUE(newFolderButton);
  ASSERT_GE(callback.changes.size(), 2u);
  EXPECT_EQ(callback.changes[callback.changes.size() - 2], u"T:\\docs\\full");
  EXPECT_EQ(callback.changes.back(), u"T:\\docs\\empty");

  // Without the new dialog style: no new-folder button, a fixed frame; cancel gives nothing.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON | BIF_NEWDIALOGSTYLE;
  info.lpfn = nullptr;
  steps.push_back([&] {
    HWND d = Dialog(title);
    if (!d) return false;
    newFolderButton = GetDlgItem(d, kFolderDialogNewFolder) != nullptr;
    return true;
  });
  Press(title, IDCANCEL);
  EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
  EXPECT_FALSE(newFolderButton);
}

TEST_F(DialogsTest, KnownFoldersAndItemLists) {
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  setenv("HOME", root.c_str(), 1);
  unsetenv("XDG_DOCUMENTS_DIR");
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::u16string(path), u"T:\\Documents");
  EXPECT_TRUE(fs::is_directory(root / "Documents"));
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path), S_OK);
  EXPECT_EQ(path[1], u':');
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7777, nullptr, 0, path), E_INVALIDARG);
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x7777, FALSE));

  PIDLIST_ABSOLUTE list = ILCreateFromPathW(u"T:\\docs\\sub");
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::u16string(path), u"T:\\docs\\sub");
  CoTaskMemFree(list);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

}  // namespace
