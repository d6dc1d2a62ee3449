// The common controls painted through the message loop, against the same pictures drawn with
// QPainter directly on an image of the same size, in the same run:
//   ControlsDialog: the dialog of every control (controls.rc's 800, about 40 controls) redrawn whole.
//   OwnerDataList: a report list of 10,000 owner-data rows (three columns) scrolled end to end page by
//   page, each page painted; the baseline draws the same pages of rows.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <string>
#include <vector>

#include "../controls/demo/controls_dialog.h"

namespace {

constexpr int kRows = 10000;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Start() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static const bool ready = [] {
    InitCommonControls();
    return true;
  }();
  (void)ready;
}

HWND MakeControlsDialog() {
  Start();
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(controls_demo::kDialog), nullptr,
                                   controls_demo::ControlsDialogProc, 0);
  ShowWindow(dialog, SW_SHOWNA);
  Pump();
  return dialog;
}

void ControlsDialog(benchmark::State& state) {
  HWND dialog = MakeControlsDialog();
  for (auto _ : state) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    Pump();
  }
  DestroyWindow(dialog);
}

// What the dialog's controls show, drawn straight: each control's face, a sunken or raised frame and
// its text, on a dialog-sized image.
void ControlsDialogWithQPainter(benchmark::State& state) {
  HWND dialog = MakeControlsDialog();
  RECT client;
  GetClientRect(dialog, &client);
  struct Control {
    QRect rect;
    QString text;
  };
  std::vector<Control> controls;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    WCHAR text[128] = {};
    GetWindowTextW(c, text, 128);
    controls.push_back({QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
                        QString::fromUtf16(reinterpret_cast<const char16_t*>(text))});
  }
  DestroyWindow(dialog);
  QImage image(client.right, client.bottom, QImage::Format_RGB32);
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  for (auto _ : state) {
    QPainter p(&image);
    p.setFont(font);
    p.fillRect(image.rect(), QColor(240, 240, 240));
    for (const Control& c : controls) {
      p.fillRect(c.rect, QColor(255, 255, 255));
      p.setPen(QColor(160, 160, 160));
      p.drawLine(c.rect.bottomLeft(), c.rect.topLeft());
      p.drawLine(c.rect.topLeft(), c.rect.topRight());
      p.setPen(QColor(255, 255, 255));
      p.drawLine(c.rect.topRight(), c.rect.bottomRight());
      p.drawLine(c.rect.bottomRight(), c.rect.bottomLeft());
      p.setPen(Qt::black);
      p.drawText(c.rect.adjusted(3, 1, -3, -1), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, c.text);
    }
  }
}

std::u16string RowText(int row, int column) {
  switch (column) {
    case 0: {
      const std::string digits = std::to_string(row);
      return u"VOLUME_" + std::u16string(digits.begin(), digits.end());
    }
    case 1: return u"1,234,567 KB";
    default: return u"2026/12/15 04:45:00";
  }
}

LRESULT ListParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* nm = reinterpret_cast<NMHDR*>(lParam);
    if (nm->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
      if (di->item.mask & LVIF_TEXT) {
        const std::u16string s = RowText(di->item.iItem, di->item.iSubItem);
        const size_t n = std::min<size_t>(s.size(), size_t(di->item.cchTextMax) - 1);
        std::copy_n(s.begin(), n, di->item.pszText);
        di->item.pszText[n] = 0;
      }
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct OwnerDataList {
  OwnerDataList() {
    Start();
    static const bool registered = [] {
      WNDCLASSEXW wc{sizeof wc};
      wc.lpfnWndProc = ListParentProc;
      wc.hbrBackground = HBRUSH(COLOR_3DFACE + 1);
      wc.lpszClassName = u"BenchListParent";
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    parent = CreateWindowExW(0, u"BenchListParent", u"Volumes", WS_POPUP | WS_CLIPCHILDREN, 0, 0, 520, 420, nullptr,
                             nullptr, nullptr, nullptr);
    list = CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 500, 400,
                           parent, HMENU(100), nullptr, nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    const struct {
      const char16_t* heading;
      int width, format;
    } columns[] = {{u"Volume", 200, LVCFMT_LEFT}, {u"Size", 110, LVCFMT_RIGHT}, {u"Written", 160, LVCFMT_LEFT}};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, columns[c].format, columns[c].width,
                    const_cast<LPWSTR>(columns[c].heading)};
      SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&col));
    }
    SendMessageW(list, LVM_SETITEMCOUNT, kRows, 0);
    ShowWindow(parent, SW_SHOWNA);
    Pump();
    page = int(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    RECT a{LVIR_BOUNDS}, b{LVIR_BOUNDS};
    SendMessageW(list, LVM_GETITEMRECT, 0, LPARAM(&a));
    SendMessageW(list, LVM_GETITEMRECT, 1, LPARAM(&b));
    rowHeight = b.top - a.top;
    top = a.top;
  }
  ~OwnerDataList() { DestroyWindow(parent); }
  HWND parent, list;
  int page, rowHeight, top;
};

void OwnerDataListScrolled(benchmark::State& state) {
  OwnerDataList l;
  int pages = 0;
  for (auto _ : state) {
    SendMessageW(l.list, LVM_ENSUREVISIBLE, 0, FALSE);
    UpdateWindow(l.list);
    while (SendMessageW(l.list, LVM_GETTOPINDEX, 0, 0) < kRows - l.page) {
      SendMessageW(l.list, WM_VSCROLL, SB_PAGEDOWN, 0);
      UpdateWindow(l.list);
      ++pages;
    }
  }
  state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
}

// The same pages drawn straight: each page's rows (a fill and three texts, the size right-aligned)
// under a header row.
void OwnerDataListWithQPainter(benchmark::State& state) {
  OwnerDataList l;
  const int page = l.page, rowHeight = l.rowHeight, top = l.top;
  QImage image(500, 400, QImage::Format_RGB32);
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  int pages = 0;
  for (auto _ : state) {
    for (int first = 0;; first = std::min(first + page, kRows - page)) {
      QPainter p(&image);
      p.setFont(font);
      p.fillRect(image.rect(), Qt::white);
      p.fillRect(QRect(0, 0, 500, top), QColor(240, 240, 240));
      p.setPen(Qt::black);
      p.drawText(QRect(4, 0, 196, top), Qt::AlignVCenter, "Volume");
      p.drawText(QRect(204, 0, 106, top), Qt::AlignVCenter | Qt::AlignRight, "Size");
      p.drawText(QRect(314, 0, 156, top), Qt::AlignVCenter, "Written");
      for (int row = first; row < first + page; ++row) {
        const int y = top + (row - first) * rowHeight;
        const QString name = QString::fromStdU16String(RowText(row, 0));
        p.drawText(QRect(4, y, 196, rowHeight), Qt::AlignVCenter, name);
        p.drawText(QRect(204, y, 106, rowHeight), Qt::AlignVCenter | Qt::AlignRight, "1,234,567 KB");
        p.drawText(QRect(314, y, 156, rowHeight), Qt::AlignVCenter, "2026/12/15 04:45:00");
      }
      if (first == kRows - page) break;
      ++pages;
    }
  }
  state.counters["pages"] = benchmark::Counter(pages, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(ControlsDialog)->Unit(benchmark::kMicrosecond);
BENCHMARK(ControlsDialogWithQPainter)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnerDataListScrolled)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnerDataListWithQPainter)->Unit(benchmark::kMillisecond);
