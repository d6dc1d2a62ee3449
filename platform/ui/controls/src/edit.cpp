// Edit: single-line and multiline text with a caret, a selection, the clipboard, a text limit,
// password characters, word wrap (multiline without ES_AUTOHSCROLL) and a vertical scroll bar.
#include <algorithm>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kDefaultLimit = 30000;

class Edit : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SunkenBorder();
        if (cs->style & ES_PASSWORD) password_ = u'*';
        if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) text_ = cs->lpszName;
        if (!Multiline()) Strip(text_);
        return Control::Proc(message, wParam, lParam);
      }
      case WM_CREATE:
        Layout();
        return 0;
      case WM_SIZE:
        Layout();
        return 0;
      case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        if (Multiline()) code |= DLGC_WANTALLKEYS;
        return code;
      }
      case WM_SETTEXT: {
        std::u16string next = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        if (!Multiline()) Strip(next);
        text_ = next.substr(0, size_t(limit_));
        anchor_ = caret_ = 0;
        top_ = 0;
        scrollX_ = 0;
        modified_ = false;
        DefWindowProcW(hwnd_, WM_SETTEXT, 0, LPARAM(text_.c_str()));
        Layout();
        Redraw();
        if (!Multiline()) Changed();
        return TRUE;
      }
      case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (!out || wParam == 0) return 0;
        const int n = std::min<int>(int(text_.size()), int(wParam) - 1);
        std::copy_n(text_.data(), n, out);
        out[n] = 0;
        return n;
      }
      case WM_GETTEXTLENGTH: return LRESULT(text_.size());
      case WM_SETFONT:
        Control::Proc(message, wParam, lParam);
        margins_[0] = margins_[1] = 1;
        Layout();
        if (lParam) Redraw();
        return 0;
      case EM_GETSEL:
        if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = DWORD(std::min(anchor_, caret_));
        if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = DWORD(std::max(anchor_, caret_));
        return MAKELRESULT(std::min(std::min(anchor_, caret_), 0xFFFF), std::min(std::max(anchor_, caret_), 0xFFFF));
      case EM_SETSEL: {
        // -1 as the start removes the selection; an end of -1 (or past the text) is the text's end.
        const int n = int(text_.size());
        int start = int(LONG_PTR(wParam)), end = int(LONG_PTR(lParam));
        if (start == -1) {
          anchor_ = caret_;
        } else {
          if (end < 0 || end > n) end = n;
          start = std::clamp(start, 0, n);
          anchor_ = start;
          caret_ = end;
        }
        Redraw();
        return 0;
      }
      case EM_REPLACESEL:
        Replace(lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
        return 0;
      case EM_LIMITTEXT:
        limit_ = wParam ? int(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
        return 0;
      case EM_GETLIMITTEXT: return limit_;
      case EM_GETMODIFY: return modified_;
      case EM_SETMODIFY: modified_ = wParam != 0; return 0;
      case EM_SCROLLCARET:
        ScrollToCaret();
        Redraw();
        return TRUE;
      case EM_GETFIRSTVISIBLELINE: return Multiline() ? top_ : FirstVisibleChar();
      case EM_GETLINECOUNT: return LRESULT(lines_.size());
      case EM_LINEINDEX: {
        const int line = int(LONG_PTR(wParam)) < 0 ? LineOf(caret_) : int(wParam);
        return line < int(lines_.size()) ? lines_[size_t(line)].start : -1;
      }
      case EM_LINEFROMCHAR: {
        const int at = int(LONG_PTR(wParam)) < 0 ? std::min(anchor_, caret_) : int(wParam);
        return LineOf(at);
      }
      case EM_LINELENGTH: {
        if (int(LONG_PTR(wParam)) < 0) {
          // The characters left unselected on the lines the selection touches.
          const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
          const Line& first = lines_[size_t(LineOf(from))];
          const Line& last = lines_[size_t(LineOf(to))];
          return (from - first.start) + (last.start + last.length - to);
        }
        if (wParam > text_.size()) return 0;
        return lines_[size_t(LineOf(int(wParam)))].length;
      }
      case EM_GETLINE: {
        const int line = Multiline() ? int(wParam) : 0;
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (!out || line < 0 || line >= int(lines_.size())) return 0;
        const int room = int(*reinterpret_cast<WORD*>(out));
        const Line& l = lines_[size_t(line)];
        const int n = std::min(room, l.length);
        std::copy_n(text_.data() + l.start, n, out);
        return n;
      }
      case EM_GETMARGINS: return MAKELRESULT(margins_[0], margins_[1]);
      case EM_SETMARGINS:
        if (wParam & EC_LEFTMARGIN) margins_[0] = LOWORD(lParam);
        if (wParam & EC_RIGHTMARGIN) margins_[1] = HIWORD(lParam);
        Layout();
        Redraw();
        return 0;
      case EM_GETPASSWORDCHAR: return password_;
      case EM_SETPASSWORDCHAR:
        password_ = char16_t(wParam);
        Redraw();
        return 0;
      case EM_SETREADONLY:
        SetWindowLongW(hwnd_, GWL_STYLE, LONG(wParam ? Style() | ES_READONLY : Style() & ~ES_READONLY));
        Redraw();
        return TRUE;
      case WM_COPY: Copy(); return 0;
      case WM_CUT:
        if (ReadOnly() || password_) return 0;
        Copy();
        Replace(u"");
        return 0;
      case WM_CLEAR:
        if (!ReadOnly()) Replace(u"");
        return 0;
      case WM_PASTE: {
        if (ReadOnly() || !OpenClipboard(hwnd_)) return 0;
        std::u16string pasted;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
          if (auto* p = static_cast<const char16_t*>(GlobalLock(data))) pasted = p;
          GlobalUnlock(data);
        }
        CloseClipboard();
        if (!Multiline()) Strip(pasted);
        Replace(pasted);
        return 0;
      }
      case WM_SETFOCUS:
        focused_ = true;
        Redraw();
        Command(EN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        focused_ = false;
        Redraw();
        Command(EN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDOWN:
        SetFocus(hwnd_);
        SetCapture(hwnd_);
        caret_ = CharAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (!(wParam & MK_SHIFT)) anchor_ = caret_;
        ScrollToCaret();
        Redraw();
        return 0;
      case WM_MOUSEMOVE:
        if (GetCapture() == hwnd_) {
          caret_ = CharAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
          ScrollToCaret();
          Redraw();
        }
        return 0;
      case WM_LBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        return 0;
      case WM_KEYDOWN: Key(int(wParam)); return 0;
      case WM_CHAR: Char(char16_t(wParam)); return 0;
      case WM_VSCROLL:
        if (Multiline()) SetTop(ScrollTarget(wParam, top_, VisibleLines(), int(lines_.size())));
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Line {
    int start;
    int length;  // without the line break
  };

  bool Multiline() const { return Style() & ES_MULTILINE; }
  bool ReadOnly() const { return Style() & ES_READONLY; }
  static void Strip(std::u16string& s) {
    // A single line keeps the text before its first line break.
    const size_t at = s.find_first_of(u"\r\n");
    if (at != std::u16string::npos) s.resize(at);
  }
  std::u16string Shown() const { return password_ ? std::u16string(text_.size(), password_) : text_; }
  int LineHeight() const { return FontHeight(); }
  int VisibleLines() const { return std::max(1, int(Client().bottom) / LineHeight()); }
  int LineOf(int at) const {
    for (size_t i = lines_.size(); i-- > 0;)
      if (lines_[i].start <= at) return int(i);
    return 0;
  }
  int FirstVisibleChar() const {
    int x = 0;
    const std::u16string shown = Shown();
    for (int i = 0; i < int(shown.size()); ++i) {
      if (x >= scrollX_) return i;
      x = Width(shown, 0, i + 1);
    }
    return int(shown.size());
  }
  int Width(const std::u16string& s, int from, int count) const {
    if (count <= 0) return 0;
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, Font());
    SIZE sz{};
    GetTextExtentPoint32W(dc, s.data() + from, count, &sz);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return sz.cx;
  }
  int TextWidth() const { return std::max(1, int(Client().right) - margins_[0] - margins_[1]); }

  // Splits the text into lines: at its line breaks, and where a word no longer fits when the
  // control wraps (multiline without ES_AUTOHSCROLL).
  void Layout() {
    lines_.clear();
    if (!Multiline()) {
      lines_.push_back({0, int(text_.size())});
      return;
    }
    const bool wrap = !(Style() & ES_AUTOHSCROLL);
    const std::u16string shown = Shown();
    size_t start = 0;
    for (;;) {
      size_t end = text_.find(u"\r\n", start);
      const size_t hardEnd = end == std::u16string::npos ? text_.size() : end;
      size_t from = start;
      while (wrap && hardEnd > from && Width(shown, int(from), int(hardEnd - from)) > TextWidth()) {
        // The longest part that fits, broken after a space when there is one.
        size_t fit = from + 1;
        while (fit < hardEnd && Width(shown, int(from), int(fit + 1 - from)) <= TextWidth()) ++fit;
        size_t brk = fit;
        for (size_t i = fit; i > from; --i)
          if (shown[i - 1] == u' ') {
            brk = i;
            break;
          }
        lines_.push_back({int(from), int(brk - from)});
        from = brk;
      }
      lines_.push_back({int(from), int(hardEnd - from)});
      if (end == std::u16string::npos) break;
      start = end + 2;
    }
    UpdateScrollBar();
  }
  void UpdateScrollBar() {
    if (!(Style() & WS_VSCROLL)) return;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, int(lines_.size()) - 1, UINT(VisibleLines()), top_, 0};
    ModuleSetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
  }
  void SetTop(int top) {
    top = std::clamp(top, 0, std::max(0, int(lines_.size()) - VisibleLines()));
    if (top == top_) return;
    top_ = top;
    UpdateScrollBar();
    Redraw();
  }
  // The caret's place in client coordinates (its top).
  POINT CaretPoint() const {
    const int line = LineOf(caret_);
    const Line& l = lines_[size_t(line)];
    const std::u16string shown = Shown();
    const int x = LineX(l) + Width(shown, l.start, caret_ - l.start);
    return {x - scrollX_, (line - top_) * LineHeight()};
  }
  // Where a line's text starts, by the alignment.
  int LineX(const Line& l) const {
    const DWORD align = Style() & (ES_CENTER | ES_RIGHT);
    if (align == ES_LEFT) return margins_[0];
    const int w = Width(Shown(), l.start, l.length);
    return align == ES_RIGHT ? margins_[0] + TextWidth() - w : margins_[0] + (TextWidth() - w) / 2;
  }
  void ScrollToCaret() {
    if (Multiline()) {
      const int line = LineOf(caret_);
      if (line < top_) SetTop(line);
      else if (line >= top_ + VisibleLines()) SetTop(line - VisibleLines() + 1);
    }
    if (Multiline() && !(Style() & ES_AUTOHSCROLL)) return;
    const int x = CaretPoint().x + scrollX_;
    if (x - scrollX_ > margins_[0] + TextWidth()) scrollX_ = x - margins_[0] - TextWidth() * 2 / 3;
    if (x - scrollX_ < margins_[0]) scrollX_ = std::max(0, x - margins_[0] - TextWidth() / 3);
  }
  int CharAt(POINT p) const {
    const int line = std::clamp(top_ + (p.y < 0 ? -1 : p.y / LineHeight()), 0, int(lines_.size()) - 1);
    const Line& l = lines_[size_t(line)];
    const std::u16string shown = Shown();
    const int x = p.x + scrollX_ - LineX(l);
    int best = l.start;
    for (int i = 1; i <= l.length; ++i) {
      const int w = Width(shown, l.start, i), prev = Width(shown, l.start, i - 1);
      if (x >= (prev + w) / 2) best = l.start + i;
      else break;
    }
    return best;
  }

  void Replace(const std::u16string& with) {
    const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    const int room = limit_ - (int(text_.size()) - (to - from));
    std::u16string insert = with;
    if (int(insert.size()) > room) {
      insert.resize(size_t(std::max(0, room)));
      Command(EN_MAXTEXT);
    }
    if (insert.empty() && from == to) return;
    text_.replace(size_t(from), size_t(to - from), insert);
    anchor_ = caret_ = from + int(insert.size());
    modified_ = true;
    DefWindowProcW(hwnd_, WM_SETTEXT, 0, LPARAM(text_.c_str()));
    Layout();
    ScrollToCaret();
    Changed();
  }
  // The parent hears of a change before the control shows it (EN_UPDATE) and after (EN_CHANGE).
  void Changed() {
    Command(EN_UPDATE);
    Redraw();
    Command(EN_CHANGE);
  }
  void Copy() const {
    const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    if (from == to || password_ || !OpenClipboard(hwnd_)) return;
    EmptyClipboard();
    const size_t n = size_t(to - from);
    HANDLE data = GlobalAlloc(GMEM_MOVEABLE, (n + 1) * sizeof(char16_t));
    auto* p = static_cast<char16_t*>(GlobalLock(data));
    std::copy_n(text_.data() + from, n, p);
    p[n] = 0;
    GlobalUnlock(data);
    SetClipboardData(CF_UNICODETEXT, data);
    CloseClipboard();
  }

  void Move(int to, bool extend) {
    caret_ = std::clamp(to, 0, int(text_.size()));
    if (!extend) anchor_ = caret_;
    ScrollToCaret();
    Redraw();
  }
  void Key(int key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    const int line = LineOf(caret_);
    const Line& l = lines_[size_t(line)];
    auto lineMove = [&](int delta) {
      const int target = std::clamp(line + delta, 0, int(lines_.size()) - 1);
      if (target == line) return Move(delta < 0 ? 0 : int(text_.size()), shift);
      const POINT p = CaretPoint();
      Move(CharAt({p.x, (target - top_) * LineHeight()}), shift);
    };
    switch (key) {
      case VK_LEFT:
        if (!shift && anchor_ != caret_) return Move(std::min(anchor_, caret_), false);
        return Move(caret_ - (caret_ >= 2 && text_.compare(size_t(caret_ - 2), 2, u"\r\n") == 0 ? 2 : 1), shift);
      case VK_RIGHT:
        if (!shift && anchor_ != caret_) return Move(std::max(anchor_, caret_), false);
        return Move(caret_ + (text_.compare(size_t(caret_), 2, u"\r\n") == 0 ? 2 : 1), shift);
      case VK_HOME: return Move(control ? 0 : l.start, shift);
      case VK_END: return Move(control ? int(text_.size()) : l.start + l.length, shift);
      case VK_UP:
        if (Multiline()) lineMove(-1);
        return;
      case VK_DOWN:
        if (Multiline()) lineMove(1);
        return;
      case VK_PRIOR:
        if (Multiline()) lineMove(-VisibleLines());
        return;
      case VK_NEXT:
        if (Multiline()) lineMove(VisibleLines());
        return;
      case VK_DELETE:
        if (ReadOnly()) return;
        if (anchor_ == caret_) caret_ = std::min(int(text_.size()), caret_ + (text_.compare(size_t(caret_), 2, u"\r\n") == 0 ? 2 : 1));
        if (shift) Copy();
        Replace(u"");
        return;
    }
  }
  void Char(char16_t c) {
    switch (c) {
      case 1: anchor_ = 0; caret_ = int(text_.size()); Redraw(); return;  // Ctrl+A
      case 3: Copy(); return;                                              // Ctrl+C
      case 22: Proc(WM_PASTE, 0, 0); return;                               // Ctrl+V
      case 24: Proc(WM_CUT, 0, 0); return;                                 // Ctrl+X
    }
    if (ReadOnly()) return;
    if (c == u'\b') {
      if (anchor_ == caret_ && caret_ > 0)
        anchor_ = caret_ - (caret_ >= 2 && text_.compare(size_t(caret_ - 2), 2, u"\r\n") == 0 ? 2 : 1);
      Replace(u"");
      return;
    }
    if (c == u'\r') {
      if (Multiline()) Replace(u"\r\n");
      return;
    }
    if (c < u' ' && c != u'\t') return;
    if (c == u'\t' && !Multiline()) return;
    if ((Style() & ES_NUMBER) && (c < u'0' || c > u'9')) return;
    Replace(std::u16string(1, c));
  }

  void Draw(HDC dc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd_);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(ReadOnly() || !enabled ? COLOR_3DFACE : COLOR_WINDOW));
    // Read-only and disabled edits take the colours of a static control.
    FillRect(dc, &r, ReadOnly() || !enabled ? ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_3DFACE)
                                            : ParentBrush(WM_CTLCOLOREDIT, dc, COLOR_WINDOW));
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    const std::u16string shown = Shown();
    const int height = LineHeight();
    const int from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    const bool showSel = from != to && (focused_ || (Style() & ES_NOHIDESEL));
    for (int i = top_; i < int(lines_.size()); ++i) {
      const int y = (i - top_) * height;
      if (y >= r.bottom) break;
      const Line& l = lines_[size_t(i)];
      const int x = LineX(l) - scrollX_;
      TextOutW(dc, x, y, shown.data() + l.start, l.length);
      const int a = std::max(from, l.start), b = std::min(to, l.start + l.length);
      if (showSel && a < b) {
        const int sx = x + Width(shown, l.start, a - l.start);
        RECT sel{sx, y, sx + Width(shown, a, b - a), y + height};
        FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
        const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        TextOutW(dc, sel.left, y, shown.data() + a, b - a);
        SetTextColor(dc, old);
      }
    }
    if (focused_) {
      const POINT p = CaretPoint();
      RECT caret{p.x, p.y, p.x + 1, p.y + height};
      FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    SelectObject(dc, oldFont);
  }

  std::u16string text_;
  std::vector<Line> lines_{{0, 0}};
  int anchor_ = 0, caret_ = 0;
  int top_ = 0, scrollX_ = 0;
  int limit_ = kDefaultLimit;
  int margins_[2] = {1, 1};
  char16_t password_ = 0;
  bool focused_ = false;
  bool modified_ = false;
};

}  // namespace

void RegisterEdit() {
  RegisterControlClass(WC_EDITW, ClassProc<Edit>, CS_DBLCLKS | CS_PARENTDC, LoadCursorW(nullptr, IDC_IBEAM));
}

}  // namespace jov::controls
