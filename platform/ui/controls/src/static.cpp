// Static: text, icons, bitmaps, owner-drawn items, rectangles and frames.
#include "control.h"

namespace jov::controls {

namespace {

class Static : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        const DWORD type = DWORD(cs->style) & SS_TYPEMASK;
        // An icon or a bitmap is named by the title, as a resource of the creating module.
        if ((type == SS_ICON || type == SS_BITMAP) && cs->lpszName) {
          LPCWSTR name = cs->lpszName;
          image_ = type == SS_ICON ? HANDLE(LoadIconW(cs->hInstance, name)) : HANDLE(LoadBitmapW(cs->hInstance, name));
          cs->lpszName = nullptr;
        }
        return Control::Proc(message, wParam, lParam);
      }
      case WM_CREATE:
        if (image_) FitImage();
        return 0;
      case WM_GETDLGCODE: return DLGC_STATIC;
      case WM_NCHITTEST: return (Style() & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
      case WM_LBUTTONDOWN:
        if (Style() & SS_NOTIFY) Command(STN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (Style() & SS_NOTIFY) Command(STN_DBLCLK);
        return 0;
      case STM_GETICON: return Type() == SS_ICON ? LRESULT(image_) : 0;
      case STM_SETICON: return SetImage(HANDLE(wParam));
      case STM_GETIMAGE: return LRESULT(image_);
      case STM_SETIMAGE:
        if ((wParam == IMAGE_ICON && Type() != SS_ICON) || (wParam == IMAGE_BITMAP && Type() != SS_BITMAP)) return 0;
        return SetImage(HANDLE(lParam));
      case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd_, message, wParam, lParam);
        Redraw();
        return r;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  DWORD Type() const { return Style() & SS_TYPEMASK; }
  LRESULT SetImage(HANDLE image) {
    HANDLE old = image_;
    image_ = image;
    if (image_ && !(Style() & SS_CENTERIMAGE)) FitImage();
    Redraw();
    return LRESULT(old);
  }
  // An icon or a bitmap sizes the control to itself.
  void FitImage() {
    SIZE size{32, 32};
    if (Type() == SS_BITMAP) {
      BITMAP bm{};
      if (GetObjectW(image_, sizeof bm, &bm)) size = {bm.bmWidth, bm.bmHeight};
    } else {
      ICONINFO ii{};
      if (GetIconInfo(HICON(image_), &ii)) {
        BITMAP bm{};
        if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm)) size = {bm.bmWidth, bm.bmHeight};
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
      }
    }
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Draw(HDC dc) override {
    const RECT r = Client();
    const DWORD type = Type();
    auto fill = [&](int color) { FillRect(dc, &r, GetSysColorBrush(color)); };
    auto frame = [&](int color) { FrameRect(dc, &r, GetSysColorBrush(color)); };
    switch (type) {
      case SS_BLACKRECT: return fill(COLOR_3DDKSHADOW);
      case SS_GRAYRECT: return fill(COLOR_BTNSHADOW);
      case SS_WHITERECT: return fill(COLOR_BTNHIGHLIGHT);
      case SS_BLACKFRAME: return frame(COLOR_3DDKSHADOW);
      case SS_GRAYFRAME: return frame(COLOR_BTNSHADOW);
      case SS_WHITEFRAME: return frame(COLOR_BTNHIGHLIGHT);
      case SS_ETCHEDHORZ:
      case SS_ETCHEDVERT:
      case SS_ETCHEDFRAME: {
        RECT e = r;
        DrawEdge(dc, &e, EDGE_ETCHED, type == SS_ETCHEDHORZ ? BF_TOP | BF_BOTTOM : type == SS_ETCHEDVERT ? BF_LEFT | BF_RIGHT : BF_RECT);
        return;
      }
      case SS_OWNERDRAW: {
        DRAWITEMSTRUCT dis{ODT_STATIC, UINT(Id()), 0, ODA_DRAWENTIRE, IsWindowEnabled(hwnd_) ? 0u : ODS_DISABLED,
                           hwnd_, dc, r, 0};
        SendMessageW(Parent(), WM_DRAWITEM, WPARAM(Id()), LPARAM(&dis));
        return;
      }
    }
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_3DFACE));
    FillRect(dc, &r, ParentBrush(WM_CTLCOLORSTATIC, dc, COLOR_3DFACE));
    if (type == SS_ICON) {
      if (image_) {
        int x = 0, y = 0;
        if (Style() & SS_CENTERIMAGE) x = (r.right - 32) / 2, y = (r.bottom - 32) / 2;
        DrawIconEx(dc, x, y, HICON(image_), 0, 0, 0, nullptr, DI_NORMAL);
      }
      return;
    }
    if (type == SS_BITMAP) {
      BITMAP bm{};
      if (image_ && GetObjectW(image_, sizeof bm, &bm)) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, image_);
        int x = 0, y = 0;
        if (Style() & SS_CENTERIMAGE) x = (r.right - bm.bmWidth) / 2, y = (r.bottom - bm.bmHeight) / 2;
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      return;
    }
    UINT format = DT_EXPANDTABS | ((Style() & SS_NOPREFIX) ? DT_NOPREFIX : 0);
    switch (type) {
      case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
      case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
      case SS_SIMPLE:
      case SS_LEFTNOWORDWRAP: format |= DT_LEFT | DT_SINGLELINE; break;
      default: format |= DT_LEFT | DT_WORDBREAK; break;
    }
    if (Style() & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    HGDIOBJ oldFont = SelectObject(dc, Font());
    std::u16string text = Text();
    RECT tr = r;
    if (IsWindowEnabled(hwnd_)) {
      DrawTextW(dc, text.data(), int(text.size()), &tr, format);
    } else {
      const COLORREF old = SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      DrawTextW(dc, text.data(), int(text.size()), &tr, format);
      SetTextColor(dc, old);
    }
    SelectObject(dc, oldFont);
  }

  HANDLE image_ = nullptr;
};

}  // namespace

void RegisterStatic() { RegisterControlClass(WC_STATICW, ClassProc<Static>, CS_DBLCLKS | CS_PARENTDC); }

}  // namespace jov::controls
