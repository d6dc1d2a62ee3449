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

// A text a control shows, in dialog coordinates.
struct Text {
  QRect rect;
  QString text;
};

QString Q(const WCHAR* text) { return QString::fromUtf16(reinterpret_cast<const char16_t*>(text)); }

// The texts a control shows besides its own window text: list rows, tree items, tab labels, header
// and report cells, a calendar's title, weekdays and days.
void AddContent(HWND dialog, HWND c, std::vector<Text>& out) {
  WCHAR cls[64] = {}, text[128] = {};
  GetClassNameW(c, cls, 64);
  const std::u16string kind(reinterpret_cast<const char16_t*>(cls));
  auto add = [&](RECT r, const WCHAR* t) {
    MapWindowPoints(c, dialog, reinterpret_cast<POINT*>(&r), 2);
    out.push_back({QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), Q(t)});
  };
  if (kind == u"ListBox") {
    for (int i = 0, n = int(SendMessageW(c, LB_GETCOUNT, 0, 0)); i < n; ++i) {
      RECT r{};
      SendMessageW(c, LB_GETITEMRECT, WPARAM(i), LPARAM(&r));
      SendMessageW(c, LB_GETTEXT, WPARAM(i), LPARAM(text));
      add(r, text);
    }
  } else if (kind == u"SysTabControl32") {
    for (int i = 0, n = int(SendMessageW(c, TCM_GETITEMCOUNT, 0, 0)); i < n; ++i) {
      RECT r{};
      SendMessageW(c, TCM_GETITEMRECT, WPARAM(i), LPARAM(&r));
      TCITEMW item{TCIF_TEXT, 0, 0, text, 128};
      SendMessageW(c, TCM_GETITEMW, WPARAM(i), LPARAM(&item));
      add(r, text);
    }
  } else if (kind == u"SysTreeView32") {
    for (auto item = HTREEITEM(SendMessageW(c, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)); item;
         item = HTREEITEM(SendMessageW(c, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, LPARAM(item)))) {
      RECT r{};
      *reinterpret_cast<HTREEITEM*>(&r) = item;
      SendMessageW(c, TVM_GETITEMRECT, TRUE, LPARAM(&r));
      TVITEMW it{TVIF_TEXT, item};
      it.pszText = text;
      it.cchTextMax = 128;
      SendMessageW(c, TVM_GETITEMW, 0, LPARAM(&it));
      add(r, text);
    }
  } else if (kind == u"SysListView32") {
    HWND header = HWND(SendMessageW(c, LVM_GETHEADER, 0, 0));
    const int columns = int(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int k = 0; k < columns; ++k) {
      RECT r{};
      SendMessageW(header, HDM_GETITEMRECT, WPARAM(k), LPARAM(&r));
      HDITEMW h{HDI_TEXT};
      h.pszText = text;
      h.cchTextMax = 128;
      SendMessageW(header, HDM_GETITEMW, WPARAM(k), LPARAM(&h));
      add(r, text);
    }
    for (int i = 0, n = int(SendMessageW(c, LVM_GETITEMCOUNT, 0, 0)); i < n; ++i)
      for (int k = 0; k < columns; ++k) {
        RECT r{LVIR_LABEL, k};
        SendMessageW(c, LVM_GETSUBITEMRECT, WPARAM(i), LPARAM(&r));
        LVITEMW it{LVIF_TEXT, i, k, 0, 0, text, 128};
        SendMessageW(c, LVM_GETITEMW, 0, LPARAM(&it));
        add(r, text);
      }
  } else if (kind == u"SysMonthCal32") {
    RECT all;
    GetClientRect(c, &all);
    const int w = (all.right - all.left) / 7, h = (all.bottom - all.top) / 9;
    add({0, 0, all.right, h}, u"December 2026");
    for (int row = 0; row < 7; ++row)
      for (int day = 0; day < 7; ++day) {
        const std::string day1 = std::to_string((row - 1) * 7 + day + 1);
        const std::u16string label = row == 0 ? std::u16string(1, u"SMTWTFS"[day]) : std::u16string(day1.begin(), day1.end());
        add({day * w, (row + 1) * h, (day + 1) * w, (row + 2) * h}, label.c_str());
      }
  }
}

// What the dialog's controls show, drawn straight: each control's face and a sunken or raised frame,
// its own text and the texts it holds, on a dialog-sized image.
void ControlsDialogWithQPainter(benchmark::State& state) {
  HWND dialog = MakeControlsDialog();
  RECT client;
  GetClientRect(dialog, &client);
  std::vector<QRect> faces;
  std::vector<Text> texts;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    faces.push_back(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    WCHAR text[128] = {};
    GetWindowTextW(c, text, 128);
    if (text[0]) texts.push_back({faces.back().adjusted(3, 1, -3, -1), Q(text)});
    AddContent(dialog, c, texts);
  }
  DestroyWindow(dialog);
  QImage image(client.right, client.bottom, QImage::Format_RGB32);
  QFont font("Liberation Sans");
  font.setPixelSize(11);
  for (auto _ : state) {
    QPainter p(&image);
    p.setFont(font);
    p.fillRect(image.rect(), QColor(240, 240, 240));
    for (const QRect& face : faces) {
      p.fillRect(face, QColor(255, 255, 255));
      p.setPen(QColor(160, 160, 160));
      p.drawLine(face.bottomLeft(), face.topLeft());
      p.drawLine(face.topLeft(), face.topRight());
      p.setPen(QColor(255, 255, 255));
      p.drawLine(face.topRight(), face.bottomRight());
      p.drawLine(face.bottomRight(), face.bottomLeft());
    }
    p.setPen(Qt::black);
    for (const Text& t : texts) p.drawText(t.rect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic, t.text);
  }
  state.counters["texts"] = double(texts.size());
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
