// Painting through the GDI layer against the same pictures drawn with QPainter on a QImage.
//   Dialog: 40 controls' worth of fills, 3-D frames, bitmaps and DrawTextW.
//   Report: 10,000 list rows, each a fill, an icon and three texts with an ellipsis.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>

#include "ui/gdi.h"
#include "ui/gdi_surface.h"
#include "ui/imagelist.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRows = 10000, kRowHeight = 18;

struct Gdi {
  Gdi() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    jov::gdi::EnsureGuiApplication();
    dc = CreateCompatibleDC(nullptr);
    HDC probe = CreateCompatibleDC(nullptr);
    HBITMAP seed = CreateBitmap(1, 1, 1, 32, nullptr);
    SelectObject(probe, seed);
    canvas = CreateCompatibleBitmap(probe, kWidth, kHeight);
    icon = CreateCompatibleBitmap(probe, 16, 16);
    DeleteDC(probe);
    DeleteObject(seed);
    SelectObject(dc, canvas);
    iconDC = CreateCompatibleDC(nullptr);
    SelectObject(iconDC, icon);
    RECT r{0, 0, 16, 16};
    HBRUSH b = CreateSolidBrush(RGB(0, 120, 200));
    FillRect(iconDC, &r, b);
    DeleteObject(b);
    font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Arial");
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DHILIGHT));
    shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
    list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    ImageList_AddMasked(list, icon, RGB(255, 0, 255));
  }
  HDC dc, iconDC;
  HBITMAP canvas, icon;
  HFONT font;
  HPEN light, shadow;
  HIMAGELIST list;
};

Gdi& TheGdi() {
  static Gdi* g = new Gdi;
  return *g;
}

struct Baseline {
  Baseline() : image(kWidth, kHeight, QImage::Format_RGB32), icon(16, 16, QImage::Format_RGB32) {
    TheGdi();
    icon.fill(QColor(0, 120, 200));
    font = QFont("Liberation Sans");
    font.setPixelSize(12);
    font.setKerning(false);
  }
  QImage image, icon;
  QFont font;
};

void GdiDialog(benchmark::State& state) {
  Gdi& g = TheGdi();
  std::u16string label = u"&Control label";
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      const int x = (i % 5) * 120 + 10, y = (i / 5) * 55 + 10;
      RECT r{x, y, x + 110, y + 45};
      FillRect(g.dc, &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
      SelectObject(g.dc, g.light);
      MoveToEx(g.dc, x, y + 44, nullptr);
      LineTo(g.dc, x, y);
      LineTo(g.dc, x + 109, y);
      SelectObject(g.dc, g.shadow);
      LineTo(g.dc, x + 109, y + 44);
      LineTo(g.dc, x, y + 44);
      BitBlt(g.dc, x + 4, y + 4, 16, 16, g.iconDC, 0, 0, SRCCOPY);
      RECT text{x + 24, y, x + 108, y + 45};
      DrawTextW(g.dc, label.data(), int(label.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
  }
}

void QtDialog(benchmark::State& state) {
  Baseline q;
  for (auto _ : state) {
    QPainter p(&q.image);
    p.setFont(q.font);
    for (int i = 0; i < 40; ++i) {
      const int x = (i % 5) * 120 + 10, y = (i / 5) * 55 + 10;
      p.fillRect(QRect(x, y, 110, 45), QColor(240, 240, 240));
      p.setPen(QColor(255, 255, 255));
      p.drawLine(x, y + 44, x, y);
      p.drawLine(x, y, x + 109, y);
      p.setPen(QColor(160, 160, 160));
      p.drawLine(x + 109, y, x + 109, y + 44);
      p.drawLine(x + 109, y + 44, x, y + 44);
      p.drawImage(x + 4, y + 4, q.icon);
      p.setPen(Qt::black);
      p.drawText(QRect(x + 24, y, 84, 45), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, "&Control label");
    }
  }
}

void GdiReport(benchmark::State& state) {
  Gdi& g = TheGdi();
  std::u16string name = u"A file name long enough to need an ellipsis.dat", size = u"1,234,567 KB",
                 date = u"2026/12/15 04:45:00";
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row) {
      const int y = (row % (kHeight / kRowHeight)) * kRowHeight;
      RECT r{0, y, kWidth, y + kRowHeight};
      FillRect(g.dc, &r, reinterpret_cast<HBRUSH>((row & 1 ? COLOR_WINDOW : COLOR_BTNFACE) + 1));
      ImageList_Draw(g.list, 0, g.dc, 2, y + 1, ILD_TRANSPARENT);
      RECT c1{20, y, 260, y + kRowHeight}, c2{264, y, 360, y + kRowHeight}, c3{364, y, 480, y + kRowHeight};
      const UINT f = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
      DrawTextW(g.dc, name.data(), int(name.size()), &c1, f);
      DrawTextW(g.dc, size.data(), int(size.size()), &c2, f | DT_RIGHT);
      DrawTextW(g.dc, date.data(), int(date.size()), &c3, f);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void QtReport(benchmark::State& state) {
  Baseline q;
  const QString name = "A file name long enough to need an ellipsis.dat", size = "1,234,567 KB",
                date = "2026/12/15 04:45:00";
  for (auto _ : state) {
    QPainter p(&q.image);
    p.setFont(q.font);
    QFontMetrics m(q.font);
    for (int row = 0; row < kRows; ++row) {
      const int y = (row % (kHeight / kRowHeight)) * kRowHeight;
      p.fillRect(QRect(0, y, kWidth, kRowHeight), row & 1 ? QColor(255, 255, 255) : QColor(240, 240, 240));
      p.drawImage(2, y + 1, q.icon);
      p.setPen(Qt::black);
      p.drawText(QRect(20, y, 240, kRowHeight), Qt::AlignVCenter, m.elidedText(name, Qt::ElideRight, 240));
      p.drawText(QRect(264, y, 96, kRowHeight), Qt::AlignVCenter | Qt::AlignRight, m.elidedText(size, Qt::ElideRight, 96));
      p.drawText(QRect(364, y, 116, kRowHeight), Qt::AlignVCenter, m.elidedText(date, Qt::ElideRight, 116));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(GdiDialog)->Unit(benchmark::kMicrosecond);
BENCHMARK(QtDialog)->Unit(benchmark::kMicrosecond);
BENCHMARK(GdiReport)->Unit(benchmark::kMillisecond);
BENCHMARK(QtReport)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
