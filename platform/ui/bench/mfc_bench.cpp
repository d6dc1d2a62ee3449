// The dialog and report pictures of paint_bench painted by a window's WM_PAINT through CPaintDC and
// the framework's drawing classes (compare with QtDialog and QtReport of the same run): in a plain
// window, in a form view of a maximised MDI child, and the start-up of that frame (LoadFrame, a new
// document with its child frame and form view) to its first painted picture.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "ui/mfc.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kRows = 10000, kRowHeight = 18;

// The two pictures and what they draw with.
struct Picture {
  bool report = false;
  CFont font;
  CPen light, shadow;
  CBitmap icon;
  CDC iconDC;
  CImageList list;
  void Prepare(CWnd* wnd) {
    font.CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Arial");
    light.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DHILIGHT));
    shadow.CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
    CClientDC screen(wnd);
    iconDC.CreateCompatibleDC(&screen);
    icon.CreateCompatibleBitmap(&screen, 16, 16);
    iconDC.SelectObject(&icon);
    iconDC.FillSolidRect(0, 0, 16, 16, RGB(0, 120, 200));
    list.Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    list.Add(&icon, RGB(255, 0, 255));
  }
  void Paint(CDC& dc) {
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetBkMode(TRANSPARENT);
    report ? Report(dc) : Dialog(dc);
    dc.SelectObject(oldFont);
  }
  void Dialog(CDC& dc) {
    const CString label(u"&Control label");
    CBrush face;
    face.CreateSysColorBrush(COLOR_BTNFACE);
    for (int i = 0; i < 40; ++i) {
      const int x = (i % 5) * 120 + 10, y = (i / 5) * 55 + 10;
      dc.FillRect(CRect(x, y, x + 110, y + 45), &face);
      CPen* old = dc.SelectObject(&light);
      dc.MoveTo(x, y + 44);
      dc.LineTo(x, y);
      dc.LineTo(x + 109, y);
      dc.SelectObject(&shadow);
      dc.LineTo(x + 109, y + 44);
      dc.LineTo(x, y + 44);
      dc.SelectObject(old);
      dc.BitBlt(x + 4, y + 4, 16, 16, &iconDC, 0, 0, SRCCOPY);
      CRect text(x + 24, y, x + 108, y + 45);
      dc.DrawText(label, text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
    face.Detach();
  }
  void Report(CDC& dc) {
    const CString name(u"A file name long enough to need an ellipsis.dat"), size(u"1,234,567 KB"),
        date(u"2026/12/15 04:45:00");
    const UINT f = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    for (int row = 0; row < kRows; ++row) {
      const int y = (row % (kHeight / kRowHeight)) * kRowHeight;
      dc.FillSolidRect(0, y, kWidth, kRowHeight, row & 1 ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
      list.Draw(&dc, 0, CPoint(2, y + 1), ILD_TRANSPARENT);
      CRect c1(20, y, 260, y + kRowHeight), c2(264, y, 360, y + kRowHeight), c3(364, y, 480, y + kRowHeight);
      dc.DrawText(name, c1, f);
      dc.DrawText(size, c2, f | DT_RIGHT);
      dc.DrawText(date, c3, f);
    }
  }
};

Picture& ThePicture() {
  static Picture* picture = new Picture;
  return *picture;
}

class PaintedWnd : public CWnd {
 public:
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    ThePicture().Paint(dc);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PaintedWnd, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

PaintedWnd& TheWindow() {
  static PaintedWnd* wnd = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* w = new PaintedWnd;
    w->CreateEx(0, nullptr, u"bench", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr);
    ThePicture().Prepare(w);
    return w;
  }();
  return *wnd;
}

void Paint(benchmark::State& state, bool report) {
  PaintedWnd& w = TheWindow();
  ThePicture().report = report;
  for (auto _ : state) w.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  if (report) state.SetItemsProcessed(state.iterations() * kRows);
}

void MfcDialog(benchmark::State& state) { Paint(state, false); }
void MfcReport(benchmark::State& state) { Paint(state, true); }

// The same pictures in a form view (template 900) of a maximised child of an MDI frame.
class PaintedForm : public CFormView {
  DECLARE_DYNCREATE(PaintedForm)
 public:
  PaintedForm() : CFormView(900) {}
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    ThePicture().Paint(dc);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(PaintedForm, CFormView)
BEGIN_MESSAGE_MAP(PaintedForm, CFormView)
  ON_WM_PAINT()
END_MESSAGE_MAP()

class MaximisedChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(MaximisedChild)
 public:
  void ActivateFrame(int) override { CMDIChildWnd::ActivateFrame(SW_SHOWMAXIMIZED); }
};
IMPLEMENT_DYNCREATE(MaximisedChild, CMDIChildWnd)

struct BenchApp : CWinApp {
  CMultiDocTemplate* docs = nullptr;
};

BenchApp& TheApp() {
  static BenchApp* app = [] {
    TheWindow();  // the picture's resources
    auto* a = new BenchApp;
    a->docs = new CMultiDocTemplate(900, RUNTIME_CLASS(CDocument), RUNTIME_CLASS(MaximisedChild),
                                    RUNTIME_CLASS(PaintedForm));
    a->AddDocTemplate(a->docs);
    return a;
  }();
  return *app;
}

// A frame with its document, child and form view, painted once.
CMDIFrameWnd* StartFrame() {
  BenchApp& app = TheApp();
  auto* frame = new CMDIFrameWnd;
  frame->LoadFrame(900, WS_OVERLAPPEDWINDOW);
  app.m_pMainWnd = frame;
  frame->SetWindowPos(nullptr, 0, 0, kWidth + 40, kHeight + 80, SWP_NOZORDER | SWP_NOMOVE);
  app.docs->OpenDocumentFile(nullptr);
  frame->ShowWindow(SW_SHOW);
  frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  return frame;
}

void FormPaint(benchmark::State& state, bool report) {
  CMDIFrameWnd* frame = StartFrame();
  ThePicture().report = report;
  CView* view = frame->GetActiveView();
  for (auto _ : state) view->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  if (report) state.SetItemsProcessed(state.iterations() * kRows);
  frame->DestroyWindow();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
}

void MfcFormDialog(benchmark::State& state) { FormPaint(state, false); }
void MfcFormReport(benchmark::State& state) { FormPaint(state, true); }

void MfcFrameStartup(benchmark::State& state) {
  ThePicture().report = false;
  for (auto _ : state) {
    CMDIFrameWnd* frame = StartFrame();
    state.PauseTiming();
    frame->DestroyWindow();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(MfcDialog)->Unit(benchmark::kMicrosecond);
BENCHMARK(MfcReport)->Unit(benchmark::kMillisecond);
BENCHMARK(MfcFormDialog)->Unit(benchmark::kMicrosecond);
BENCHMARK(MfcFormReport)->Unit(benchmark::kMillisecond);
BENCHMARK(MfcFrameStartup)->Unit(benchmark::kMillisecond);
