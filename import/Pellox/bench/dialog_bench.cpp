// Opening a dialog of 40 controls (20 texts and 20 buttons), from its creation to its first complete
// paint and back: as the library's skinned dialog against the framework's plain CDialog, from the
// same template in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "KxCommUI.h"

namespace {

// The template in memory: a captioned popup dialog and its items, each DWORD-aligned.
class TemplateWriter {
 public:
  void Word(WORD w) { data_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Text(const char16_t* s) {
    do Word(WORD(*s)); while (*s++);
  }
  void Align() {
    if (data_.size() % 2) Word(0);
  }
  std::vector<WORD> data_;
};

const DLGTEMPLATE* FortyControls() {
  static const std::vector<WORD> data = [] {
    TemplateWriter t;
    t.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
    t.Dword(0);
    t.Word(40);
    for (WORD v : {0, 0, 300, 220}) t.Word(v);
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(u"Forty controls");
    t.Word(9);
    t.Text(u"MS UI Gothic");
    for (int i = 0; i < 40; ++i) {
      t.Align();
      const bool button = i % 2 != 0;
      t.Dword(WS_CHILD | WS_VISIBLE | (button ? WS_TABSTOP : 0));
      t.Dword(0);
      t.Word(WORD(10 + (i % 4) * 70));
      t.Word(WORD(10 + (i / 4) * 20));
      t.Word(60);
      t.Word(14);
      t.Word(WORD(1000 + i));
      t.Word(0xFFFF);
      t.Word(button ? 0x0080 : 0x0082);
      t.Text(button ? u"Refresh" : u"Cartridge");
      t.Word(0);
    }
    return t.data_;
  }();
  return reinterpret_cast<const DLGTEMPLATE*>(data.data());
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

template <typename Dialog>
void OpenDialog(benchmark::State& state) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (auto _ : state) {
    Dialog dialog;
    if (!dialog.CreateIndirect(FortyControls())) {
      state.SkipWithError("the dialog did not open");
      break;
    }
    dialog.ShowWindow(SW_SHOW);
    dialog.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    dialog.DestroyWindow();
    Pump();
  }
}

class PlainDialog : public CDialog {};
class SkinnedDialog : public CKxUIDialog {
 public:
  SkinnedDialog() : CKxUIDialog(UINT(0)) {}
};

// The painter alone, for where the skinned dialog's time goes.
class PaintedDialog : public CDialog {
 public:
  CKxUIWndPainter painter;
  void PreSubclassWindow() override { painter.Install(this); }
};

void Plain(benchmark::State& state) { OpenDialog<PlainDialog>(state); }
void PainterOnly(benchmark::State& state) { OpenDialog<PaintedDialog>(state); }
void Skinned(benchmark::State& state) { OpenDialog<SkinnedDialog>(state); }

BENCHMARK(Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(PainterOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(Skinned)->Unit(benchmark::kMillisecond);

}  // namespace
