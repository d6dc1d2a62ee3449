// SysTabControl32: a row of tabs over a raised panel; the selected tab stands out. Tabs that do not
// fit are scrolled by an "msctls_updown32" child at the row's right end.
#include <algorithm>
#include <utility>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kUpDownId = 1;

class Tab : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_SIZE:
      case WM_SETFONT: {
        const LRESULT r = message == WM_SETFONT ? Control::Proc(message, wParam, lParam) : 0;
        Layout();
        return r;
      }
      case TCM_GETITEMCOUNT: return Count();
      case TCM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const TCITEMW*>(lParam);
        if (!in) return -1;
        const int at = std::clamp(int(wParam), 0, Count());
        Item item;
        Apply(item, *in);
        items_.insert(items_.begin() + at, item);
        if (current_ >= at && Count() > 1) ++current_;
        if (current_ < 0) current_ = 0;
        Layout();
        return at;
      }
      case TCM_DELETEITEM: {
        const int at = int(wParam);
        if (at < 0 || at >= Count()) return FALSE;
        items_.erase(items_.begin() + at);
        if (current_ >= Count() || current_ > at) --current_;
        Layout();
        return TRUE;
      }
      case TCM_DELETEALLITEMS:
        items_.clear();
        current_ = -1;
        first_ = 0;
        Layout();
        return TRUE;
      case TCM_GETITEMW: {
        auto* out = reinterpret_cast<TCITEMW*>(lParam);
        const int at = int(wParam);
        if (!out || at < 0 || at >= Count()) return FALSE;
        const Item& it = items_[size_t(at)];
        if ((out->mask & TCIF_TEXT) && out->pszText && out->cchTextMax > 0) {
          const int n = std::min(int(it.text.size()), out->cchTextMax - 1);
          std::copy_n(it.text.data(), n, out->pszText);
          out->pszText[n] = 0;
        }
        if (out->mask & TCIF_IMAGE) out->iImage = it.image;
        if (out->mask & TCIF_PARAM) out->lParam = it.param;
        return TRUE;
      }
      case TCM_SETITEMW: {
        const auto* in = reinterpret_cast<const TCITEMW*>(lParam);
        if (!in || int(wParam) < 0 || int(wParam) >= Count()) return FALSE;
        Apply(items_[wParam], *in);
        Layout();
        return TRUE;
      }
      case TCM_GETCURSEL: return current_;
      case TCM_GETCURFOCUS: return current_;
      case TCM_SETCURSEL:
      case TCM_SETCURFOCUS: {
        const int old = current_;
        if (int(wParam) < 0 || int(wParam) >= Count()) return -1;
        current_ = int(wParam);
        Redraw();
        return old;
      }
      case TCM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || int(wParam) < 0 || int(wParam) >= Count()) return FALSE;
        *r = TabRect(int(wParam));
        return TRUE;
      }
      case TCM_HITTEST: {
        auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
        if (!info) return -1;
        const int at = TabAt(info->pt);
        info->flags = at >= 0 ? TCHT_ONITEMLABEL : TCHT_NOWHERE;
        return at;
      }
      case TCM_SETITEMSIZE: {
        const LRESULT old = MAKELRESULT(width_, height_);
        if (LOWORD(lParam)) width_ = LOWORD(lParam);
        if (HIWORD(lParam)) height_ = HIWORD(lParam);
        Layout();
        return old;
      }
      case TCM_GETROWCOUNT: return 1;
      case TCM_ADJUSTRECT: {
        // Between the window's rectangle and the panel's inside.
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return 0;
        const int top = RowHeight() + 2, edge = 4;
        if (wParam) *r = {r->left - edge, r->top - top - edge, r->right + edge, r->bottom + edge};
        else *r = {r->left + edge, r->top + top + edge, r->right - edge, r->bottom - edge};
        return 0;
      }
      case TCM_SETIMAGELIST: return LRESULT(std::exchange(images_, HIMAGELIST(lParam)));
      case TCM_GETIMAGELIST: return LRESULT(images_);
      case WM_HSCROLL:
        // The up-down scrolls the row to its position's tab.
        if (HWND(lParam) == updown_ && LOWORD(wParam) == SB_THUMBPOSITION) {
          first_ = std::clamp(int(short(HIWORD(wParam))), 0, std::max(0, Count() - 1));
          Redraw();
        }
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        Redraw();
        return 0;
      case WM_LBUTTONDOWN: {
        const int at = TabAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (at >= 0) Choose(at);
        return 0;
      }
      case WM_KEYDOWN:
        if (wParam == WPARAM(VK_LEFT) && current_ > 0) Choose(current_ - 1);
        if (wParam == WPARAM(VK_RIGHT) && current_ + 1 < Count()) Choose(current_ + 1);
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Item {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
  };

  int Count() const { return int(items_.size()); }
  static void Apply(Item& item, const TCITEMW& in) {
    if ((in.mask & TCIF_TEXT) && in.pszText) item.text = in.pszText;
    if (in.mask & TCIF_IMAGE) item.image = in.iImage;
    if (in.mask & TCIF_PARAM) item.param = in.lParam;
  }
  int RowHeight() const { return height_ ? height_ : FontHeight() + 6; }
  int TabWidth(int at) const {
    if ((Style() & TCS_FIXEDWIDTH) && width_) return width_;
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, Font());
    SIZE sz{};
    const std::u16string& t = items_[size_t(at)].text;
    GetTextExtentPoint32W(dc, t.data(), int(t.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return std::max(int(sz.cx) + 12, width_ ? width_ : 0);
  }
  // Tabs left of the first shown one lie left of the control.
  RECT TabRect(int at) const {
    int x = 2;
    for (int i = first_; i < at; ++i) x += TabWidth(i);
    for (int i = at; i < first_; ++i) x -= TabWidth(i);
    return {x, 2, x + TabWidth(at), 2 + RowHeight()};
  }
  int TabAt(POINT p) const {
    const int limit = updown_ && (GetWindowLongW(updown_, GWL_STYLE) & WS_VISIBLE) ? UpDownLeft() : int(Client().right);
    for (int i = first_; i < Count(); ++i) {
      const RECT r = TabRect(i);
      if (PtInRect(&r, p) && p.x < limit) return i;
    }
    return -1;
  }
  int UpDownLeft() const {
    RECT r;
    GetWindowRect(updown_, &r);
    POINT p{r.left, r.top};
    ScreenToClient(hwnd_, &p);
    return p.x;
  }
  // Selecting a tab: the parent may refuse (TCN_SELCHANGING), then hears of it (TCN_SELCHANGE).
  void Choose(int at) {
    if (at == current_) return;
    NMHDR nm{};
    if (Notify(&nm, TCN_SELCHANGING)) return;
    current_ = at;
    Redraw();
    Notify(&nm, TCN_SELCHANGE);
  }
  void Layout() {
    int total = 4;
    for (int i = 0; i < Count(); ++i) total += TabWidth(i);
    const RECT c = Client();
    const bool overflow = total > c.right;
    if (overflow && !updown_)
      updown_ = CreateWindowExW(0, UPDOWN_CLASSW, nullptr, WS_CHILD | UDS_HORZ, 0, 0, 0, 0, hwnd_,
                                HMENU(UINT_PTR(kUpDownId)), Module(), nullptr);
    if (updown_) {
      const int h = RowHeight();
      SetWindowPos(updown_, nullptr, c.right - 2 * h, 2, 2 * h, h, SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(updown_, UDM_SETRANGE32, 0, std::max(0, Count() - 1));
      ShowWindow(updown_, overflow ? SW_SHOWNA : SW_HIDE);
    }
    if (!overflow) first_ = 0;
    Redraw();
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    FillRect(dc, &c, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_3DFACE));
    RECT panel{0, RowHeight() + 2, c.right, c.bottom};
    FillRect(dc, &panel, GetSysColorBrush(COLOR_3DFACE));
    DrawEdge(dc, &panel, EDGE_RAISED, BF_RECT);
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (int i = first_; i < Count(); ++i) {
      RECT r = TabRect(i);
      if (r.left >= c.right) break;
      const bool selected = i == current_;
      if (selected) r = {r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
      FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
      RECT edge = r;
      DrawEdge(dc, &edge, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
      RECT text = r;
      std::u16string s = items_[size_t(i)].text;
      DrawTextW(dc, s.data(), int(s.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (selected && GetFocus() == hwnd_) {
        InflateRect(&text, -3, -3);
        DrawFocusRect(dc, &text);
      }
    }
    SelectObject(dc, oldFont);
  }

  std::vector<Item> items_;
  int current_ = -1, first_ = 0;
  int width_ = 0, height_ = 0;
  HWND updown_ = nullptr;
  HIMAGELIST images_ = nullptr;
};

}  // namespace

void RegisterTab() { RegisterControlClass(WC_TABCONTROLW, ClassProc<Tab>, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW); }

}  // namespace jov::controls
