// SysHeader32: a row of column headings with their widths; clicks on buttons, and the dividers
// dragged to resize the columns.
#include <algorithm>
#include <utility>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kDivider = 4;  // how near a divider the pointer grabs it

class Header : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case HDM_GETITEMCOUNT: return LRESULT(items_.size());
      case HDM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        if (!in) return -1;
        const int at = std::clamp(int(wParam), 0, Count());
        Item item;
        Apply(item, *in);
        items_.insert(items_.begin() + at, item);
        for (Item& it : items_)
          if (&it != &items_[size_t(at)] && it.order >= at) ++it.order;
        items_[size_t(at)].order = (in->mask & HDI_ORDER) ? std::clamp(in->iOrder, 0, Count() - 1) : at;
        Redraw();
        return at;
      }
      case HDM_DELETEITEM: {
        const int at = int(wParam);
        if (at < 0 || at >= Count()) return FALSE;
        const int order = items_[size_t(at)].order;
        items_.erase(items_.begin() + at);
        for (Item& it : items_)
          if (it.order > order) --it.order;
        Redraw();
        return TRUE;
      }
      case HDM_GETITEMW: {
        auto* out = reinterpret_cast<HDITEMW*>(lParam);
        const int at = int(wParam);
        if (!out || at < 0 || at >= Count()) return FALSE;
        const Item& it = items_[size_t(at)];
        if (out->mask & HDI_WIDTH) out->cxy = it.width;
        if (out->mask & HDI_FORMAT) out->fmt = it.format;
        if (out->mask & HDI_LPARAM) out->lParam = it.param;
        if (out->mask & HDI_ORDER) out->iOrder = it.order;
        if ((out->mask & HDI_TEXT) && out->pszText && out->cchTextMax > 0) {
          const int n = std::min(int(it.text.size()), out->cchTextMax - 1);
          std::copy_n(it.text.data(), n, out->pszText);
          out->pszText[n] = 0;
        }
        return TRUE;
      }
      case HDM_SETITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        const int at = int(wParam);
        if (!in || at < 0 || at >= Count()) return FALSE;
        Apply(items_[size_t(at)], *in);
        Redraw();
        return TRUE;
      }
      case HDM_ORDERTOINDEX:
        for (int i = 0; i < Count(); ++i)
          if (items_[size_t(i)].order == int(wParam)) return i;
        return LRESULT(wParam);
      case HDM_GETITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || int(wParam) < 0 || int(wParam) >= Count()) return FALSE;
        *out = ItemRect(int(wParam));
        return TRUE;
      }
      case HDM_HITTEST: {
        auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
        if (!info) return -1;
        HitTest(*info);
        return info->iItem;
      }
      case HDM_LAYOUT: {
        // The header takes the top of the rectangle, as high as its text and its edge.
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        if (!layout || !layout->prc || !layout->pwpos) return FALSE;
        const int h = (Style() & WS_VISIBLE) ? FontHeight() + 7 : 0;
        *layout->pwpos = {hwnd_, nullptr, layout->prc->left, layout->prc->top, layout->prc->right - layout->prc->left,
                          h, SWP_NOZORDER};
        layout->prc->top += h;
        return TRUE;
      }
      case WM_LBUTTONDOWN: {
        HDHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1};
        HitTest(info);
        if (info.flags & HHT_ONDIVIDER) {
          tracking_ = info.iItem;
          trackFrom_ = info.pt.x - items_[size_t(info.iItem)].width;
          NMHEADERW nm{{}, info.iItem, 0, nullptr};
          Notify(&nm.hdr, HDN_BEGINTRACKW);
          SetCapture(hwnd_);
        } else if (info.flags & HHT_ONHEADER) {
          pressed_ = info.iItem;
          SetCapture(hwnd_);
          Redraw();
        }
        return 0;
      }
      case WM_MOUSEMOVE:
        if (tracking_ >= 0) {
          HDITEMW change{HDI_WIDTH, std::max(0, GET_X_LPARAM(lParam) - trackFrom_)};
          NMHEADERW nm{{}, tracking_, 0, &change};
          if (!Notify(&nm.hdr, HDN_ITEMCHANGINGW)) {
            items_[size_t(tracking_)].width = change.cxy;
            Redraw();
            Notify(&nm.hdr, HDN_ITEMCHANGEDW);
          }
        }
        return 0;
      case WM_LBUTTONUP: {
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (tracking_ >= 0) {
          NMHEADERW nm{{}, std::exchange(tracking_, -1), 0, nullptr};
          Notify(&nm.hdr, HDN_ENDTRACKW);
        } else if (pressed_ >= 0) {
          HDHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, 0, -1};
          HitTest(info);
          const int item = std::exchange(pressed_, -1);
          Redraw();
          if (info.iItem == item && (Style() & HDS_BUTTONS)) {
            NMHEADERW nm{{}, item, 0, nullptr};
            Notify(&nm.hdr, HDN_ITEMCLICKW);
          }
        }
        return 0;
      }
      case WM_SETCURSOR: {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(hwnd_, &p);
        HDHITTESTINFO info{p, 0, -1};
        HitTest(info);
        if (info.flags & HHT_ONDIVIDER) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
          return TRUE;
        }
        break;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Item {
    std::u16string text;
    int width = 50;
    int format = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
    int order = 0;
  };

  int Count() const { return int(items_.size()); }
  static void Apply(Item& item, const HDITEMW& in) {
    if (in.mask & HDI_WIDTH) item.width = std::max(0, in.cxy);
    if ((in.mask & HDI_TEXT) && in.pszText) item.text = in.pszText;
    if (in.mask & HDI_FORMAT) item.format = in.fmt;
    if (in.mask & HDI_LPARAM) item.param = in.lParam;
  }
  // Items are laid out by their order, left to right.
  RECT ItemRect(int index) const {
    int x = 0;
    for (int order = 0; order < items_[size_t(index)].order; ++order) x += items_[size_t(IndexOfOrder(order))].width;
    return {x, 0, x + items_[size_t(index)].width, Client().bottom};
  }
  int IndexOfOrder(int order) const {
    for (int i = 0; i < Count(); ++i)
      if (items_[size_t(i)].order == order) return i;
    return order;
  }
  void HitTest(HDHITTESTINFO& info) const {
    info.iItem = -1;
    info.flags = HHT_NOWHERE;
    const RECT client = Client();
    if (info.pt.y < 0 || info.pt.y >= client.bottom) return;
    for (int i = 0; i < Count(); ++i) {
      const RECT r = ItemRect(i);
      if (std::abs(info.pt.x - r.right) <= kDivider) {
        info.iItem = i;
        info.flags = HHT_ONDIVIDER;
        if (info.pt.x >= r.right) return;  // the right-hand item's divider wins on its side
      } else if (info.pt.x >= r.left && info.pt.x < r.right && info.flags != HHT_ONDIVIDER) {
        info.iItem = i;
        info.flags = HHT_ONHEADER;
      }
    }
    if (info.iItem < 0 && info.pt.x >= 0) info.flags = HHT_TORIGHT;
  }
  void Draw(HDC dc) override {
    const RECT client = Client();
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    int right = 0;
    for (int order = 0; order < Count(); ++order) {
      const int i = IndexOfOrder(order);
      const RECT r = ItemRect(i);
      right = r.right;
      DrawPushFrame(dc, r, i == pressed_, false);
      RECT text{r.left + 6, r.top, r.right - 6, r.bottom};
      if (i == pressed_) OffsetRect(&text, 1, 1);
      const int align = items_[size_t(i)].format & HDF_JUSTIFYMASK;
      std::u16string s = items_[size_t(i)].text;
      DrawTextW(dc, s.data(), int(s.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX |
                    (align == HDF_RIGHT ? DT_RIGHT : align == HDF_CENTER ? DT_CENTER : DT_LEFT));
    }
    // The space right of the last item is a button of its own.
    if (right < client.right) DrawPushFrame(dc, {right, 0, client.right + 2, client.bottom}, false, false);
    SelectObject(dc, oldFont);
  }

  std::vector<Item> items_;
  int pressed_ = -1, tracking_ = -1, trackFrom_ = 0;
};

}  // namespace

void RegisterHeader() { RegisterControlClass(WC_HEADERW, ClassProc<Header>, CS_DBLCLKS); }

}  // namespace jov::controls
