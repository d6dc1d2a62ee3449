// A report list of 10,000 rows scrolled from top to bottom by its scroll bar's thumb, one
// WM_VSCROLL a row step and each step painted (the list and its frame): with the library's skinned
// scroll bar (the patched scroll calls repaint the non-client area at once) against the platform's
// plain bar, in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "KxCommUI.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr int kRows = 10000;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The list in a window of its own, filled once.
HWND MakeList() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  HWND lv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr, WS_POPUP | WS_VISIBLE | LVS_REPORT, 40, 40, 420,
                            320, nullptr, nullptr, nullptr, nullptr);
  LVCOLUMNW column{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<LPWSTR>(u"Volume")};
  SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&column));
  column.pszText = const_cast<LPWSTR>(u"Size");
  SendMessageW(lv, LVM_INSERTCOLUMNW, 1, LPARAM(&column));
  for (int i = 0; i < kRows; ++i) {
    std::u16string text = u"Volume " + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
    LVITEMW item{LVIF_TEXT, i, 0, 0, 0, text.data()};
    SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&item));
  }
  Pump();
  return lv;
}

void ScrollTopToBottom(HWND lv) {
  const int last = kRows - int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  for (int pos = 0; pos <= last; ++pos) {
    SendMessageW(lv, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, pos), 0);
    UpdateWindow(lv);
  }
  SendMessageW(lv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
  UpdateWindow(lv);
}

void PlainBar(benchmark::State& state) {
  HWND lv = MakeList();
  for (auto _ : state) ScrollTopToBottom(lv);
  DestroyWindow(lv);
}

void SkinnedBar(benchmark::State& state) {
  HWND lv = MakeList();
  auto painter = std::make_unique<CKxUICustomNCPainter>();
  painter->InstallCustomNCPainter(CWnd::FromHandle(lv));
  SetWindowPos(lv, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  Pump();
  for (auto _ : state) ScrollTopToBottom(lv);
  painter.reset();
  DestroyWindow(lv);
}

}  // namespace

BENCHMARK(PlainBar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SkinnedBar)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
