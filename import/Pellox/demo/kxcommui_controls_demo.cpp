// The control library's skinned controls under a real display: a dark window holding a 30-row report
// list with its header and sort mark, a drive tree, a tab control whose tabs overflow into the
// skinned scroller, a labelled slider, a spin box and a date field with its calendar open. When
// everything is up it writes the file named by its last argument, for a screenshot to be taken; with
// "quit" before it, it then ends (the test of the controls from a program of their own).
#include <cstdio>
#include <string>
#include <string_view>

#include "KxCommUI.h"
#include "KxUICalenderCtrl.h"
#include "KxUIListCtrl.h"
#include "KxUISliderCtrl.h"
#include "KxUITabCtrl.h"
#include "KxUITreeCtrl.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

const char* readyFile = nullptr;
bool quitWhenReady = false;
constexpr UINT_PTR kOpenTimer = 1, kReadyTimer = 2;

class ControlsWindow : public CWnd {
 public:
  CKxUIListCtrlEx list;
  CKxUITreeCtrl tree;
  CKxUITabCtrl tabs;
  CKxUISliderCtrl slider;
  CKxUISpinCtrl spin;
  CKxUICalenderCtrl date;

  // A native control made as a dialog template makes it, then taken over by its skinned object.
  HWND Native(LPCWSTR className, DWORD style, int x, int y, int cx, int cy, int id) {
    return CreateWindowExW(0, className, u"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, m_hWnd, HMENU(INT_PTR(id)),
                           nullptr, nullptr);
  }

  void Build() {
    list.SubclassWindow(Native(WC_LISTVIEWW, LVS_REPORT | LVS_SHOWSELALWAYS, 16, 16, 330, 260, 10));
    list.InsertColumn(0, u"Cartridge", LVCFMT_LEFT, 130);
    list.InsertColumn(1, u"Slot", LVCFMT_RIGHT, 60);
    list.InsertColumn(2, u"State", LVCFMT_LEFT, 120);
    for (int i = 0; i < 30; ++i) {
      CString name, slot;
      name.Format(u"JOV-%04d", 1000 + i * 7);
      slot.Format(u"%d", i + 1);
      list.InsertItem(i, name);
      list.SetItemText(i, 1, slot);
      list.SetItemText(i, 2, i % 4 ? u"Written" : u"Blank");
    }
    list.SetSortMark(0, CKxUIHeaderCtrl::SORT_UP);
    list.SingleSelect(2);

    tree.SubclassWindow(Native(WC_TREEVIEWW, TVS_LINESATROOT | TVS_SHOWSELALWAYS, 362, 16, 250, 260, 11));
    HTREEITEM library = tree.InsertItem(u"Library unit");
    for (LPCWSTR drive : {u"E: drive 1", u"F: drive 2"}) {
      HTREEITEM d = tree.InsertItem(drive, library);
      tree.InsertItem(u"Cartridge JOV-1007", d);
    }
    HTREEITEM single = tree.InsertItem(u"G: stand-alone drive");
    tree.InsertItem(u"No cartridge", single);
    tree.Expand(library, TVE_EXPAND);
    tree.Expand(tree.GetChildItem(library), TVE_EXPAND);
    tree.SelectItem(tree.GetChildItem(library));

    tabs.Create(WS_CHILD | WS_VISIBLE, CRect(16, 292, 346, 420), this, 12);
    int i = 0;
    for (LPCWSTR page : {u"Devices", u"Operation log", u"Settings", u"Firmware", u"System check"})
      tabs.InsertItem(i++, page);
    tabs.EnableTab(3, FALSE);

    slider.SetSliderStyle(CKxUISliderCtrl::STYLE_TICS_LABELS);
    slider.SubclassWindow(Native(TRACKBAR_CLASSW, 0, 362, 292, 250, 30, 13));
    slider.SetRange(0, 255);
    slider.SetPos(160);

    HWND buddy = CreateWindowExW(0, WC_EDITW, u"3", WS_CHILD | WS_VISIBLE | WS_BORDER, 362, 350, 60, 24, m_hWnd,
                                 HMENU(14), nullptr, nullptr);
    spin.SetAutoDisable(TRUE);
    spin.SubclassWindow(Native(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ARROWKEYS, 424, 350, 20, 24, 15));
    spin.SetBuddy(CWnd::FromHandle(buddy));
    spin.SetRange32(0, 3);
    spin.SetPos32(3);
    spin.OnUpdateRange();

    date.SubclassWindow(Native(WC_STATICW, SS_NOTIFY, 470, 350, 142, 22, 16));
    date.SetTime(CTime(2026, 12, 17, 9, 0, 0));
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_ERASEBKGND: {
        CRect r;
        GetClientRect(&r);
        CDC::FromHandle(HDC(wParam))->FillSolidRect(&r, 0x262626);
        return TRUE;
      }
      case WM_TIMER:
        KillTimer(wParam);
        if (wParam == kOpenTimer) {
          // The date field's calendar, opened as a click on its button opens it.
          const CPoint at = date.GetButtonRect().CenterPoint();
          date.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
          date.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
          SetTimer(kReadyTimer, 500, nullptr);
        } else if (readyFile) {
          if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
          if (quitWhenReady) PostQuitMessage(0);
        }
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[argc - 1] : nullptr;
  quitWhenReady = argc > 2 && std::string_view(argv[1]) == "quit";
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_DATE_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = u"KxControlsDemo";
  RegisterClassExW(&wc);
  ControlsWindow window;
  if (!window.CreateEx(0, u"KxControlsDemo", u"Skinned controls", WS_POPUP | WS_CLIPCHILDREN, CRect(40, 40, 668, 580),
                       nullptr, 0))
    return 1;
  window.Build();
  window.ShowWindow(SW_SHOW);
  window.SetTimer(kOpenTimer, 400, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
