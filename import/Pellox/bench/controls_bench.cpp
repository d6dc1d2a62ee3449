// A list box of 10,000 items and a combo box of 1,000, each filled, opened and scrolled from its first
// item to its last (one item a step, each step painted): the library's skinned list box and combo box
// against the platform's plain list box with the same items, in the same run. Part of kxcommui_bench
// (its main is that of the scroll-bar benchmark).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "KxCommUI.h"
#include "KxUIComboBox.h"
#include "KxUIListBox.h"

namespace {

std::u16string ItemText(int i) {
  const std::string n = std::to_string(i);
  return u"Volume " + std::u16string(n.begin(), n.end());
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Each step one item down, painted, until the last item is in view.
void ScrollThrough(HWND list, int count) {
  for (int top = 0; top < count; ++top) {
    SendMessageW(list, LB_SETTOPINDEX, WPARAM(top), 0);
    if (int(SendMessageW(list, LB_GETTOPINDEX, 0, 0)) < top) break;  // the last page is in view
    UpdateWindow(list);
  }
}

struct Host {
  CWnd window;
  Host() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    window.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 40, 40, 400, 400, nullptr, nullptr);
  }
  ~Host() { window.DestroyWindow(); }
};

void PlainList(benchmark::State& state) {
  const int count = int(state.range(0));
  Host host;
  for (auto _ : state) {
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTBOXW, nullptr, WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY,
                                10, 10, 200, 300, host.window.m_hWnd, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) SendMessageW(list, LB_ADDSTRING, 0, LPARAM(ItemText(i).c_str()));
    UpdateWindow(list);
    ScrollThrough(list, count);
    DestroyWindow(list);
    Pump();
  }
}

void SkinnedList(benchmark::State& state) {
  const int count = int(state.range(0));
  Host host;
  for (auto _ : state) {
    CKxUIListBox list;
    list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | LBS_NOTIFY, CRect(10, 10, 210, 310), &host.window, 1);
    for (int i = 0; i < count; ++i) list.AddString(ItemText(i).c_str());
    list.UpdateWindow();
    ScrollThrough(list.GetListBox(), count);
    list.DestroyWindow();
    Pump();
  }
}

void SkinnedCombo(benchmark::State& state) {
  const int count = int(state.range(0));
  Host host;
  for (auto _ : state) {
    CKxUIComboBox combo;
    combo.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, CRect(10, 10, 210, 300), &host.window, 2);
    for (int i = 0; i < count; ++i) combo.AddString(ItemText(i).c_str());
    combo.ShowDropDown(TRUE);
    combo.ListPart().UpdateWindow();
    ScrollThrough(combo.GetRealListBox(), count);
    combo.ShowDropDown(FALSE);
    combo.DestroyWindow();
    Pump();
  }
}

}  // namespace

BENCHMARK(PlainList)->Arg(10000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SkinnedList)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SkinnedCombo)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);
