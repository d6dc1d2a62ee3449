// The frames' demonstration: a multiple-document frame with a tool bar and a status bar (dialog
// bars), a maximised child with a form view over a template and its document, the menu with its
// accelerators, and the common dialogs behind the commands.
//
// Usage: mfc_frame_demo <mode> [folder] <ready file>. Mode "frame" shows the frame; "open", "save"
// and "folder" open that dialog on the given folder (the current one by default) once the frame is
// up. The ready file is written when the frame, or the dialog, is on screen: one line per place a
// user would click ("<name> <x> <y>" in screen coordinates). Each dialog's answer is printed
// ("open=<path>" per file, "save=<path>", "folder=<path>", "cancel=<extended error>") and the
// program ends after it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/dos_path.h"
#include "base/text.h"
#include "ui/mfc.h"
#include "win32/file.h"

namespace {

constexpr UINT kOpen = 820, kSave = 821, kFolder = 822;
std::string mode = "frame";
std::u16string folder;
std::string readyFile;
bool endAfterDialog = false;

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Narrow(const std::u16string& s) { return jov::Utf16ToUtf8(s); }

void AddPlace(std::string& out, const std::string& name, HWND control) {
  RECT r;
  if (!control || !GetWindowRect(control, &r)) return;
  out += name + " " + std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2) + "\n";
}

void WriteReady(const std::string& places) {
  if (readyFile.empty()) return;
  std::ofstream(readyFile + ".tmp") << places;
  std::rename((readyFile + ".tmp").c_str(), readyFile.c_str());
  readyFile.clear();
}

// Once a common dialog is on screen: its buttons, name field and list entries for the ready file.
void DialogReady(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = nullptr;
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        if (!IsWindowVisible(w) || !GetDlgItem(w, kFileDialogList)) return TRUE;
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
      },
      LPARAM(&dialog));
  if (!dialog) return;
  KillTimer(nullptr, id);
  std::string places;
  AddPlace(places, "ok", GetDlgItem(dialog, IDOK));
  AddPlace(places, "cancel", GetDlgItem(dialog, IDCANCEL));
  AddPlace(places, "name", GetDlgItem(dialog, kFileDialogName));
  HWND list = GetDlgItem(dialog, kFileDialogList);
  for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) {
    WCHAR text[MAX_PATH] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
    RECT r;
    if (SendMessageW(list, LB_GETITEMRECT, WPARAM(i), LPARAM(&r)) == LB_ERR) continue;
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    RECT client;
    GetClientRect(list, &client);
    if (p.y >= client.bottom) break;
    ClientToScreen(list, &p);
    places += "item:" + Narrow(text) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
  }
  WriteReady(places);
}

class DemoDoc : public CDocument {
  DECLARE_DYNCREATE(DemoDoc)
};
IMPLEMENT_DYNCREATE(DemoDoc, CDocument)

class DemoView : public CFormView {
  DECLARE_DYNCREATE(DemoView)
 public:
  DemoView() : CFormView(801) {}
  CListCtrl list;
  CComboBox units;
  void OnInitialUpdate() override {
    CFormView::OnInitialUpdate();
    if (!list.m_hWnd) {
      list.SubclassDlgItem(830, this);
      units.SubclassDlgItem(832, this);
    }
    list.InsertColumn(0, u"Volume", LVCFMT_LEFT, 160);
    list.InsertColumn(1, u"Slot", LVCFMT_LEFT, 60);
    list.InsertColumn(2, u"Used", LVCFMT_LEFT, 120);
    for (int i = 0; i < 12; ++i) {
      CString name, slot, used;
      name.Format(u"ARCHIVE_%03d", i + 1);
      slot.Format(u"%d", i);
      used.Format(u"%d.%d GB", (i * 37) % 300, i % 10);
      list.InsertItem(i, name);
      list.SetItemText(i, 1, slot);
      list.SetItemText(i, 2, used);
    }
    units.AddString(u"unit0 (VMT-K12U)");
    units.AddString(u"unit1 (VMT-K12U)");
    units.SetCurSel(0);
    SetDlgItemText(831, u"mycart");
  }
};
IMPLEMENT_DYNCREATE(DemoView, CFormView)

class DemoChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(DemoChild)
 public:
  void ActivateFrame(int) override { CMDIChildWnd::ActivateFrame(SW_SHOWMAXIMIZED); }
};
IMPLEMENT_DYNCREATE(DemoChild, CMDIChildWnd)

class DemoFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(DemoFrame)
 public:
  CDialogBar toolbar;
  CDialogBar status;
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
    if (!toolbar.Create(this, 802, CBRS_TOP, AFX_IDW_TOOLBAR)) return -1;
    return status.Create(this, 803, CBRS_BOTTOM, AFX_IDW_STATUS_BAR) ? 0 : -1;
  }
  void SetStatus(const std::u16string& text) { status.SetDlgItemText(811, text.c_str()); }
  afx_msg void OnOpen();
  afx_msg void OnSave();
  afx_msg void OnFolder();
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(DemoFrame, CMDIFrameWnd)
BEGIN_MESSAGE_MAP(DemoFrame, CMDIFrameWnd)
  ON_WM_CREATE()
  ON_COMMAND(kOpen, OnOpen)
  ON_COMMAND(kSave, OnSave)
  ON_COMMAND(kFolder, OnFolder)
END_MESSAGE_MAP()

void Finished() {
  if (endAfterDialog) AfxGetMainWnd()->PostMessage(WM_CLOSE);
}

void DemoFrame::OnOpen() {
  CFileDialog dialog(TRUE, nullptr, nullptr,
                     OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                         OFN_NONETWORKBUTTON,
                     u"All Files|*.*||", this);
  std::vector<WCHAR> buffer(1 << 20);
  dialog.m_ofn.lpstrFile = buffer.data();
  dialog.m_ofn.nMaxFile = DWORD(buffer.size());
  dialog.m_ofn.lpstrInitialDir = folder.c_str();
  ::SetTimer(nullptr, 0, 50, &DialogReady);
  if (dialog.DoModal() != IDOK) {
    Print("cancel=" + std::to_string(CommDlgExtendedError()));
  } else {
    int count = 0;
    for (POSITION pos = dialog.GetStartPosition(); pos; ++count) Print("open=" + Narrow(dialog.GetNextPathName(pos).str()));
    SetStatus(u"Opened " + jov::Utf8ToUtf16(std::to_string(count)) + u" file(s)");
  }
  Finished();
}

void DemoFrame::OnSave() {
  CFileDialog dialog(FALSE, u"cab", u"jov_20261215.cab",
                     OFN_OVERWRITEPROMPT | OFN_CREATEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN |
                         OFN_NONETWORKBUTTON,
                     u"cab file(*.cab)|*.cab||", this);
  dialog.m_ofn.lpstrInitialDir = folder.c_str();
  ::SetTimer(nullptr, 0, 50, &DialogReady);
  if (dialog.DoModal() != IDOK) {
    Print("cancel=" + std::to_string(CommDlgExtendedError()));
  } else {
    Print("save=" + Narrow(dialog.GetPathName().str()));
    SetStatus(u"Log saved as " + dialog.GetPathName().str());
  }
  Finished();
}

// The folder dialog's callback: starts on the folder given, and only an empty folder may be chosen.
int FolderCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM) {
  if (message == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, LPARAM(folder.c_str()));
  if (message == BFFM_SELCHANGED) {
    WCHAR path[MAX_PATH];
    bool empty = false;
    if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path)) {
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW((std::u16string(path) + u"\\*").c_str(), &data);
      empty = true;
      if (find != INVALID_HANDLE_VALUE) {
        do empty = empty && (std::u16string(data.cFileName) == u"." || std::u16string(data.cFileName) == u"..");
        while (FindNextFileW(find, &data));
        FindClose(find);
      }
    }
    SendMessageW(hwnd, BFFM_ENABLEOK, 0, empty);
  }
  return 0;
}

void DemoFrame::OnFolder() {
  BROWSEINFOW info{};
  WCHAR display[MAX_PATH] = {};
  info.hwndOwner = m_hWnd;
  info.pszDisplayName = display;
  info.lpszTitle = u"Please select an empty folder or create a new folder.";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = &FolderCallback;
  ::SetTimer(nullptr, 0, 50, &DialogReady);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  WCHAR path[MAX_PATH];
  if (chosen && SHGetPathFromIDListW(chosen, path)) {
    Print("folder=" + Narrow(path));
    SetStatus(u"Folder " + std::u16string(path));
  } else {
    Print("cancel=0");
  }
  CoTaskMemFree(chosen);
  Finished();
}

class DemoApp : public CWinApp {
 public:
  DemoApp() : CWinApp(u"Cartridge Utility") {}
  LONG idles = 0;
  BOOL InitInstance() override {
    AddDocTemplate(new CMultiDocTemplate(800, RUNTIME_CLASS(DemoDoc), RUNTIME_CLASS(DemoChild), RUNTIME_CLASS(DemoView)));
    auto* frame = new DemoFrame;
    if (!frame->LoadFrame(800)) return FALSE;
    m_pMainWnd = frame;
    CCommandLineInfo info;
    if (!ProcessShellCommand(info)) return FALSE;
    frame->SetWindowPos(nullptr, 40, 30, 760, 520, SWP_NOZORDER);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    return TRUE;
  }
  BOOL OnIdle(LONG count) override {
    if (idles++ == 0) {
      if (mode == "frame") {
        std::string places;
        auto* frame = static_cast<DemoFrame*>(m_pMainWnd);
        AddPlace(places, "open", frame->toolbar.GetDlgItem(kOpen)->m_hWnd);
        AddPlace(places, "save", frame->toolbar.GetDlgItem(kSave)->m_hWnd);
        AddPlace(places, "folder", frame->toolbar.GetDlgItem(kFolder)->m_hWnd);
        WriteReady(places);
      } else {
        endAfterDialog = true;
        m_pMainWnd->PostMessage(WM_COMMAND, mode == "open" ? kOpen : mode == "save" ? kSave : kFolder);
      }
    }
    return CWinApp::OnIdle(count);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DemoApp, CWinApp)
  ON_COMMAND(ID_FILE_NEW, OnFileNew)
END_MESSAGE_MAP()

DemoApp theApp;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  if (argc > 3) folder = jov::Utf8ToUtf16(argv[2]);
  if (argc > 2) readyFile = argv[argc - 1];
  if (folder.empty()) {
    folder = jov::HostToDosPath(std::filesystem::current_path());
    if (folder.empty()) folder = u"C:\\";
  }
  return AfxWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW);
}
