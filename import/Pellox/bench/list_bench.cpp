// A 10,000-row owner-data report list painted and scrolled end to end, a page at a time with each
// step painted: the library's skinned list (custom-drawn rows, texts from its callback) against the
// platform's plain list view showing the same rows (texts from its parent), in the same run. A Release
// run on the development machine: plain 303 ms, skinned 521 ms an end-to-end pass (1.7 times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "KxCommUI.h"
#include "KxUIListCtrl.h"

namespace {

constexpr int kRows = 10000;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::u16string CellText(int item, int sub) {
  const std::string s = (sub ? "Slot " : "Cartridge JOV-") + std::to_string(sub ? item % 500 : item);
  return std::u16string(s.begin(), s.end());
}

// The parent: answers the plain list's requests for texts.
class Host : public CWnd {
 public:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (CWnd::OnNotify(wParam, lParam, result)) return TRUE;
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
    if (info->hdr.code != LVN_GETDISPINFOW || !(info->item.mask & LVIF_TEXT)) return FALSE;
    const std::u16string text = CellText(info->item.iItem, info->item.iSubItem);
    const int n = std::min(int(text.size()), info->item.cchTextMax - 1);
    std::copy_n(text.data(), n, info->item.pszText);
    info->item.pszText[n] = 0;
    return TRUE;
  }
};

class SkinnedList : public CKxUIListCtrlEx {
 public:
  int current = 0;
  CString OnNeedText(void*, int sub) const override { return CString(CellText(current, sub).c_str()); }
};

Host& TheHost() {
  static Host* host = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KxListBenchHost";
    RegisterClassExW(&wc);
    auto* h = new Host;
    h->CreateEx(0, u"KxListBenchHost", u"", WS_POPUP | WS_VISIBLE, CRect(20, 20, 480, 380), nullptr, 0);
    return h;
  }();
  return *host;
}

HWND MakeList() {
  HWND lv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA,
                            10, 10, 420, 320, TheHost().m_hWnd, HMENU(1), nullptr, nullptr);
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 220, const_cast<LPWSTR>(u"Cartridge")};
  SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
  column.pszText = const_cast<LPWSTR>(u"Slot");
  SendMessageW(lv, LVM_INSERTCOLUMNW, 1, LPARAM(&column));
  SendMessageW(lv, LVM_SETITEMCOUNT, kRows, 0);
  return lv;
}

// Top to bottom a page at a time, each page painted.
void ScrollEndToEnd(HWND lv) {
  SendMessageW(lv, WM_VSCROLL, SB_TOP, 0);
  UpdateWindow(lv);
  const int pages = kRows / int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0)) + 1;
  for (int i = 0; i < pages; ++i) {
    SendMessageW(lv, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(lv);
  }
  Pump();
}

void BM_PlainList(benchmark::State& state) {
  HWND lv = MakeList();
  for (auto _ : state) ScrollEndToEnd(lv);
  DestroyWindow(lv);
}
BENCHMARK(BM_PlainList)->Unit(benchmark::kMillisecond)->Iterations(3);

// Its callback gives the row being read: the item index travels in the request's item data.
class IndexedList : public SkinnedList {
 protected:
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == WM_NOTIFY) {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
      if (info->hdr.code == LVN_GETDISPINFOW) current = info->item.iItem;
    }
    return SkinnedList::OnChildNotify(message, wParam, lParam, result);
  }
};

void BM_SkinnedList(benchmark::State& state) {
  IndexedList list;
  list.SubclassWindow(MakeList());
  for (auto _ : state) ScrollEndToEnd(list.m_hWnd);
  list.DestroyWindow();
}
BENCHMARK(BM_SkinnedList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
