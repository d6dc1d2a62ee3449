// The skinned multiple-document demonstration under a real display: the skinned main frame with its
// menu bar, two child frames with flat views, and either a skinned dialog with a skinned message box
// over them (no argument or "box") or the menu bar's window popup open ("menu"). "drive" writes the places a
// user would click into the ready file and reports on standard output what the program saw, for
// scripts/ui-kxcommui-drive.sh. The last argument names the file written when everything is up;
// "quit" after it ends the program then (its test as a program of its own).
#include <cstdio>
#include <string>
#include <string_view>

#include "KxCommUI.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

std::string mode;
const char* readyFile = nullptr;
bool quitWhenReady = false;
constexpr UINT_PTR kStartTimer = 1, kReadyTimer = 2;
constexpr UINT kShowBox = WM_APP + 1;

void Report(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class DemoChild : public CKxUIMDIChild {
 public:
  DemoChild() { m_nMenuID = 130; }
};

class DemoDialog : public CKxUIDialogEx {
 public:
  DemoDialog() : CKxUIDialogEx(140) {}
  CKxUIRadioButton radios[2];
  BOOL OnInitDialog() override {
    CKxUIDialogEx::OnInitDialog();
    radios[0].SubclassDlgItem(121, this);
    radios[1].SubclassDlgItem(122, this);
    radios[0].SetCheck(TRUE);
    SetDlgItemText(126, u"E:\\Archive");
    return TRUE;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG) {
      static CBrush* back = new CBrush(0x262626);
      ::SetTextColor(HDC(wParam), 0xDCDCDC);
      ::SetBkColor(HDC(wParam), 0x262626);
      return LRESULT(back->m_hObject);
    }
    return CKxUIDialogEx::WindowProc(message, wParam, lParam);
  }
};

class DemoFrame : public CKxUIMDIFrame {
 public:
  DemoFrame() { m_nMenuID = 130; }
  DemoDialog dialog;
  DemoChild* children[2] = {};

  void Ready() {
    if (readyFile) {
      if (FILE* f = std::fopen(readyFile, "w")) {
        if (mode == "drive") {
          // The bar's items and the children's captions, in screen coordinates.
          CKxUIMenuBar& bar = GetMenuBar();
          for (int i = 0; i < bar.GetItemCount(); ++i) {
            CRect r(bar.GetItem(i)->rect);
            bar.ClientToScreen(&r);
            std::fprintf(f, "item%d %d %d\n", i, int(r.CenterPoint().x), int(r.CenterPoint().y));
          }
          for (int i = 0; i < 2; ++i) {
            CRect r;
            children[i]->GetWindowRect(r);
            std::fprintf(f, "child%d %d %d\n", i, int(r.left + 100), int(r.top + 12));
          }
        }
        std::fclose(f);
      }
    }
    if (quitWhenReady) {
      EndMenu();
      if (HWND box = FindWindowW(u"#32770", u"Utility")) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      PostMessage(WM_CLOSE);
    }
  }

  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
    if (code == CN_COMMAND && id >= 40001 && id <= 40004 && !info) {
      char line[32];
      std::snprintf(line, sizeof line, "command=%u", id);
      Report(line);
      if (id == 40002) PostMessage(WM_CLOSE);
      if (id == 40003) PostMessage(kShowBox);
      return TRUE;
    }
    if (code == CN_UPDATE_COMMAND_UI && id >= 40001 && id <= 40004) {
      static_cast<CCmdUI*>(extra)->Enable(TRUE);
      return TRUE;
    }
    return CKxUIMDIFrame::OnCmdMsg(id, code, extra, info);
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == kStartTimer) {
      KillTimer(kStartTimer);
      if (mode == "menu") {
        SetTimer(kReadyTimer, 500, nullptr);
        MSG alt{m_hWnd, WM_SYSKEYDOWN, 'W', LPARAM(1) << 29, 0, {0, 0}};
        PreTranslateMessage(&alt);
      } else if (mode == "drive") {
        Ready();
      } else {
        PostMessage(kShowBox);
      }
      return 0;
    }
    if (message == WM_TIMER && wParam == kReadyTimer) {
      KillTimer(kReadyTimer);
      Ready();
      return 0;
    }
    if (message == kShowBox) {
      if (mode.empty()) SetTimer(kReadyTimer, 600, nullptr);
      char line[32];
      std::snprintf(line, sizeof line, "answer=%d",
                    MessageBoxW(m_hWnd, u"Refresh every cartridge drive now?", u"Utility", MB_YESNO | MB_ICONQUESTION));
      Report(line);
      return 0;
    }
    if (message == WM_NCDESTROY) PostQuitMessage(0);
    return CKxUIMDIFrame::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (argc > at && (std::string_view(argv[at]) == "box" || std::string_view(argv[at]) == "menu" ||
                    std::string_view(argv[at]) == "drive"))
    mode = argv[at++];
  if (mode == "box") mode.clear();
  readyFile = argc > at ? argv[at++] : nullptr;
  quitWhenReady = argc > at && std::string_view(argv[at]) == "quit";
  CKxUICustomMsgBoxInstaller::InstallCustomMsgBox();
  auto* frame = new DemoFrame;
  if (!frame->Create(nullptr, u"JOV Utility", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CRect(10, 10, 1010, 590)))
    return 1;
  static const char16_t* titles[2] = {u"Drive E: - LTO cartridge", u"Drive F: - optical archive"};
  static const CRect places[2] = {CRect(10, 10, 430, 300), CRect(430, 10, 900, 300)};
  for (int i = 0; i < 2; ++i) {
    frame->children[i] = new DemoChild;
    frame->children[i]->Create(nullptr, titles[i], WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, places[i], frame);
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CKxUIView);
    auto* view = static_cast<CKxUIView*>(RUNTIME_CLASS(CKxUIView)->CreateObject());
    view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 10, 10), frame->children[i], AFX_IDW_PANE_FIRST,
                 &context);
    frame->children[i]->RecalcLayout();
  }
  frame->ShowWindow(SW_SHOW);
  frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  frame->OnUpdateFrameTitle(TRUE);
  if (mode.empty() && frame->dialog.Create(140, frame)) {
    frame->dialog.SetWindowPos(nullptr, 120, 330, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    frame->dialog.ShowWindow(SW_SHOWNA);
  }
  frame->SetTimer(kStartTimer, 400, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (CWnd::WalkPreTranslateTree(nullptr, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
