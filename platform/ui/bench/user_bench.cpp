// Painting a dialog of 40 child windows (each a frame and a text) through the message loop, against
// the same drawing done with QPainter directly on an image of the same size.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "ui/user.h"

namespace {

constexpr int kColumns = 5, kRows = 8, kWidth = 120, kHeight = 28;

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    WCHAR text[] = u"Cartridge 12";
    DrawTextW(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeDialog() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = ControlProc;
    wc.lpszClassName = u"BenchControl";
    RegisterClassExW(&wc);
    WNDCLASSEXW frame{sizeof frame};
    frame.lpfnWndProc = DefWindowProcW;
    frame.hbrBackground = HBRUSH(COLOR_3DFACE + 1);
    frame.lpszClassName = u"BenchDialog";
    return RegisterClassExW(&frame) != 0;
  }();
  (void)registered;
  HWND dialog = CreateWindowExW(0, u"BenchDialog", u"Bench", WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN, 0, 0,
                                kColumns * kWidth + 20, kRows * kHeight + 50, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < kColumns * kRows; ++i)
    CreateWindowExW(0, u"BenchControl", nullptr, WS_CHILD | WS_VISIBLE, 5 + (i % kColumns) * kWidth,
                    5 + (i / kColumns) * kHeight, kWidth - 4, kHeight - 4, dialog, HMENU(uintptr_t(100 + i)), nullptr,
                    nullptr);
  ShowWindow(dialog, SW_SHOWNA);
  return dialog;
}

void PaintThroughMessages(benchmark::State& state) {
  HWND dialog = MakeDialog();
  MSG msg;
  for (auto _ : state) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  DestroyWindow(dialog);
}
BENCHMARK(PaintThroughMessages)->Unit(benchmark::kMicrosecond);

void PaintWithQPainter(benchmark::State& state) {
  MakeDialog();  // the same application and fonts
  QImage image(kColumns * kWidth + 20, kRows * kHeight + 50, QImage::Format_ARGB32_Premultiplied);
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(240, 240, 240));
    p.setFont(font);
    for (int i = 0; i < kColumns * kRows; ++i) {
      QRect r(5 + (i % kColumns) * kWidth, 5 + (i / kColumns) * kHeight, kWidth - 4, kHeight - 4);
      p.fillRect(r, QColor(240, 240, 240));
      p.setPen(QColor(255, 255, 255));
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(QColor(0, 0, 0));
      p.drawText(r, Qt::AlignCenter, QStringLiteral("Cartridge 12"));
    }
  }
}
BENCHMARK(PaintWithQPainter)->Unit(benchmark::kMicrosecond);

}  // namespace
