// SysListView32 in its report view: columns under a header, items with subitems, selection and
// focus, check boxes, owner data (the parent gives the texts), custom drawing, and scrolling
// through the module's scroll-bar calls.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kHeaderId = 0;
constexpr int kCheck = 13;      // the check box's square
constexpr int kPad = 6;         // text inside a column
constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2), kUnchecked = INDEXTOSTATEIMAGEMASK(1);

class ListView : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE:
        SunkenBorder();
        return Control::Proc(message, wParam, lParam);
      case WM_CREATE:
        header_ = CreateWindowExW(0, WC_HEADERW, nullptr,
                                  WS_CHILD | HDS_BUTTONS | ((Style() & LVS_NOCOLUMNHEADER) ? 0 : WS_VISIBLE), 0, 0,
                                  0, 0, hwnd_, HMENU(UINT_PTR(kHeaderId)), Module(), nullptr);
        Layout();
        return header_ ? 0 : -1;
      case WM_SETFONT:
        Control::Proc(message, wParam, lParam);
        SendMessageW(header_, WM_SETFONT, wParam, lParam);
        Layout();
        return 0;
      case WM_SIZE: Layout(); return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_NOTIFY: return HeaderNotify(*reinterpret_cast<NMHDR*>(lParam));

      case LVM_GETVIEW: return LV_VIEW_DETAILS;
      case LVM_GETHEADER: return LRESULT(header_);
      case LVM_GETITEMCOUNT: return Count();
      case LVM_GETTOPINDEX: return top_;
      case LVM_GETCOUNTPERPAGE: return PerPage();
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = exStyle_;
        exStyle_ = wParam ? (exStyle_ & ~DWORD(wParam)) | (DWORD(lParam) & DWORD(wParam)) : DWORD(lParam);
        Redraw();
        return old;
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE: return exStyle_;
      // State bits the parent keeps: an owner-data list asks for its check marks and leaves them to it.
      case LVM_SETCALLBACKMASK: callbackMask_ = UINT(wParam); return TRUE;
      case LVM_GETCALLBACKMASK: return callbackMask_;
      case LVM_SETTEXTCOLOR: text_ = COLORREF(lParam); return TRUE;
      case LVM_GETTEXTCOLOR: return text_;
      case LVM_SETBKCOLOR: back_ = COLORREF(lParam); Redraw(); return TRUE;
      case LVM_GETBKCOLOR: return back_;
      case LVM_SETIMAGELIST: {
        if (wParam > LVSIL_STATE) return 0;
        HIMAGELIST old = images_[wParam];
        images_[wParam] = HIMAGELIST(lParam);
        Layout();
        return LRESULT(old);
      }
      case LVM_GETIMAGELIST: return wParam <= LVSIL_STATE ? LRESULT(images_[wParam]) : 0;

      case LVM_INSERTCOLUMNW: {
        const auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!col) return -1;
        HDITEMW hd{HDI_WIDTH | HDI_FORMAT};
        hd.cxy = (col->mask & LVCF_WIDTH) ? col->cx : 50;
        hd.fmt = ((col->mask & LVCF_FMT) ? col->fmt & HDF_JUSTIFYMASK : HDF_LEFT) | HDF_STRING;
        if ((col->mask & LVCF_TEXT) && col->pszText) {
          hd.mask |= HDI_TEXT;
          hd.pszText = col->pszText;
        }
        const LRESULT at = SendMessageW(header_, HDM_INSERTITEMW, wParam, LPARAM(&hd));
        if (at >= 0)
          for (Item& item : items_)
            if (int(item.texts.size()) > at) item.texts.insert(item.texts.begin() + at, std::u16string());
        Layout();
        return at;
      }
      case LVM_DELETECOLUMN: {
        if (!SendMessageW(header_, HDM_DELETEITEM, wParam, 0)) return FALSE;
        for (Item& item : items_)
          if (item.texts.size() > wParam) item.texts.erase(item.texts.begin() + LONG_PTR(wParam));
        Layout();
        return TRUE;
      }
      case LVM_GETCOLUMNW: {
        auto* col = reinterpret_cast<LVCOLUMNW*>(lParam);
        if (!col) return FALSE;
        HDITEMW hd{HDI_WIDTH | HDI_FORMAT | HDI_ORDER};
        if (col->mask & LVCF_TEXT) {
          hd.mask |= HDI_TEXT;
          hd.pszText = col->pszText;
          hd.cchTextMax = col->cchTextMax;
        }
        if (!SendMessageW(header_, HDM_GETITEMW, wParam, LPARAM(&hd))) return FALSE;
        if (col->mask & LVCF_WIDTH) col->cx = hd.cxy;
        if (col->mask & LVCF_FMT) col->fmt = hd.fmt & HDF_JUSTIFYMASK;
        if (col->mask & LVCF_SUBITEM) col->iSubItem = int(wParam);
        if (col->mask & LVCF_ORDER) col->iOrder = hd.iOrder;
        return TRUE;
      }
      case LVM_SETCOLUMNW: {
        const auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!col) return FALSE;
        HDITEMW hd{};
        if (col->mask & LVCF_WIDTH) hd.mask |= HDI_WIDTH, hd.cxy = col->cx;
        if ((col->mask & LVCF_TEXT) && col->pszText) hd.mask |= HDI_TEXT, hd.pszText = col->pszText;
        if (col->mask & LVCF_FMT) hd.mask |= HDI_FORMAT, hd.fmt = (col->fmt & HDF_JUSTIFYMASK) | HDF_STRING;
        const LRESULT ok = SendMessageW(header_, HDM_SETITEMW, wParam, LPARAM(&hd));
        Layout();
        return ok;
      }
      case LVM_GETCOLUMNWIDTH: return Column(int(wParam)).right - Column(int(wParam)).left;
      case LVM_SETCOLUMNWIDTH: return SetColumnWidth(int(wParam), short(LOWORD(lParam)));

      case LVM_SETITEMCOUNT:
        if (!OwnerData()) {
          items_.reserve(wParam);
          return TRUE;
        }
        count_ = int(wParam);
        for (auto it = selected_.begin(); it != selected_.end();)
          it = *it >= count_ ? selected_.erase(it) : std::next(it);
        if (focus_ >= count_) focus_ = -1;
        Layout();
        return TRUE;
      case LVM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (!in || OwnerData() || in->iSubItem != 0) return -1;
        const int at = std::clamp(in->iItem, 0, Count());
        items_.insert(items_.begin() + at, Item{});
        ShiftIndexes(at, 1);
        Item& item = items_[size_t(at)];
        item.texts.resize(size_t(Columns()));
        if (exStyle_ & LVS_EX_CHECKBOXES) item.state |= kUnchecked;
        Set(at, *in);
        NMLISTVIEW nm{{}, at, 0, 0, 0, 0, {}, item.param};
        Notify(&nm.hdr, LVN_INSERTITEM);
        Layout();
        return at;
      }
      case LVM_DELETEITEM: {
        const int at = int(wParam);
        if (!Valid(at)) return FALSE;
        if (!OwnerData()) {
          NMLISTVIEW nm{{}, at, 0, 0, 0, 0, {}, items_[size_t(at)].param};
          Notify(&nm.hdr, LVN_DELETEITEM);
          items_.erase(items_.begin() + at);
        } else {
          --count_;
        }
        ShiftIndexes(at + 1, -1);
        Layout();
        return TRUE;
      }
      case LVM_DELETEALLITEMS: {
        NMLISTVIEW nm{{}, -1, 0, 0, 0, 0, {}, 0};
        // The parent may take every item's notice at once (TRUE) instead of one each.
        const bool each = !OwnerData() && !Notify(&nm.hdr, LVN_DELETEALLITEMS);
        for (int i = Count() - 1; each && i >= 0; --i) {
          NMLISTVIEW one{{}, i, 0, 0, 0, 0, {}, items_[size_t(i)].param};
          Notify(&one.hdr, LVN_DELETEITEM);
        }
        items_.clear();
        count_ = 0;
        selected_.clear();
        focus_ = -1;
        top_ = 0;
        Layout();
        return TRUE;
      }
      case LVM_GETITEMW: return Get(*reinterpret_cast<LVITEMW*>(lParam));
      case LVM_SETITEMW: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (!in || !Valid(in->iItem) || in->iSubItem < 0 || in->iSubItem >= std::max(1, Columns())) return FALSE;
        Set(in->iItem, *in);
        return TRUE;
      }
      case LVM_SETITEMTEXTW: {
        auto* in = reinterpret_cast<LVITEMW*>(lParam);
        if (!in || !Valid(int(wParam))) return FALSE;
        LVITEMW item = *in;
        item.mask = LVIF_TEXT;
        item.iItem = int(wParam);
        return Proc(LVM_SETITEMW, 0, LPARAM(&item));
      }
      case LVM_SETITEMSTATE: {
        const auto* in = reinterpret_cast<const LVITEMW*>(lParam);
        if (!in) return FALSE;
        const int at = int(LONG_PTR(wParam));
        if (at == -1) {
          for (int i = 0; i < Count(); ++i) ChangeState(i, in->state, in->stateMask);
          return TRUE;
        }
        if (!Valid(at)) return FALSE;
        ChangeState(at, in->state, in->stateMask);
        return TRUE;
      }
      case LVM_GETITEMSTATE: return Valid(int(wParam)) ? LRESULT(State(int(wParam)) & UINT(lParam)) : 0;
      case LVM_GETSELECTEDCOUNT: return LRESULT(selected_.size());
      case LVM_GETNEXTITEM: return NextItem(int(LONG_PTR(wParam)), UINT(lParam));
      case LVM_GETITEMRECT:
      case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || !Valid(int(wParam))) return FALSE;
        const int sub = message == LVM_GETSUBITEMRECT ? r->top : 0;
        if (sub < 0 || sub >= std::max(1, Columns())) return FALSE;
        return ItemRect(int(wParam), sub, r->left, r);
      }
      case LVM_HITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        return info ? HitTest(*info) : -1;
      }
      case LVM_ENSUREVISIBLE:
        if (!Valid(int(wParam))) return FALSE;
        EnsureVisible(int(wParam));
        return TRUE;

      case WM_SETFOCUS:
      case WM_KILLFOCUS: {
        focused_ = message == WM_SETFOCUS;
        Redraw();
        NMHDR nm{};
        Notify(&nm, focused_ ? NM_SETFOCUS : NM_KILLFOCUS);
        return 0;
      }
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd_);
        LVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}};
        const int at = HitTest(info);
        if (at >= 0 && (info.flags & LVHT_ONITEMSTATEICON) && (exStyle_ & LVS_EX_CHECKBOXES)) {
          ToggleCheck(at);
        } else if (at >= 0) {
          if ((wParam & MK_CONTROL) && !(Style() & LVS_SINGLESEL)) {
            ChangeState(at, State(at) ^ LVIS_SELECTED, LVIS_SELECTED);
            ChangeState(at, LVIS_FOCUSED, LVIS_FOCUSED);
          } else {
            SelectOnly(at);
          }
        } else {
          SelectOnly(-1);  // a click beside the items clears the selection
        }
        // The click is told when the button comes up, after the selection's changes.
        click_ = {{}, at, info.iSubItem, 0, 0, 0, info.pt, 0, UINT(wParam)};
        if (message == WM_LBUTTONDBLCLK) Notify(&click_.hdr, NM_DBLCLK);
        else clickPending_ = true;
        return 0;
      }
      case WM_LBUTTONUP:
        if (std::exchange(clickPending_, false)) {
          NMITEMACTIVATE nm = click_;
          Notify(&nm.hdr, NM_CLICK);
        }
        return 0;
      case WM_KEYDOWN: Key(int(wParam)); return 0;
      case WM_CHAR:
        if (wParam == WPARAM(VK_SPACE) && (exStyle_ & LVS_EX_CHECKBOXES) && Valid(focus_)) ToggleCheck(focus_);
        return 0;
      case WM_VSCROLL:
        SetTop(ScrollTarget(wParam, top_, PerPage(), Count()));
        return 0;
      case WM_HSCROLL: {
        const int page = std::max(1, int(Client().right));
        SetScrollX(ScrollTarget(wParam, scrollX_, page, TotalWidth()));
        return 0;
      }
      case WM_MOUSEWHEEL:
        SetTop(top_ + WheelRows(wParam));
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Item {
    std::vector<std::u16string> texts;  // the label, then the subitems
    bool callback = false;              // the label comes from LVN_GETDISPINFOW
    UINT state = 0;                     // the state image bits (selection and focus are kept apart)
    int image = 0;
    LPARAM param = 0;
  };

  bool OwnerData() const { return Style() & LVS_OWNERDATA; }
  int Count() const { return OwnerData() ? count_ : int(items_.size()); }
  bool Valid(int at) const { return at >= 0 && at < Count(); }
  int Columns() const { return int(SendMessageW(header_, HDM_GETITEMCOUNT, 0, 0)); }
  RECT Column(int index) const {
    RECT r{};
    SendMessageW(header_, HDM_GETITEMRECT, WPARAM(index), LPARAM(&r));
    return r;
  }
  int TotalWidth() const {
    int w = 0;
    for (int i = 0; i < Columns(); ++i) w = std::max(w, int(Column(i).right));
    return w;
  }
  int RowHeight() const { return rowHeight_; }
  int MeasureRow() const {
    int h = FontHeight() + 4;
    int cx = 0, cy = 0;
    if (images_[LVSIL_SMALL] && ImageList_GetIconSize(images_[LVSIL_SMALL], &cx, &cy)) h = std::max(h, cy + 1);
    return std::max(h, kCheck + 4);
  }
  int HeaderHeight() const { return headerHeight_; }
  int PerPage() const { return std::max(1, (int(Client().bottom) - HeaderHeight()) / RowHeight()); }
  UINT State(int at) const {
    UINT s = (selected_.count(at) ? LVIS_SELECTED : 0) | (at == focus_ ? LVIS_FOCUSED : 0);
    if (!OwnerData()) s |= items_[size_t(at)].state & LVIS_STATEIMAGEMASK;
    else if (ParentChecks()) s |= ParentState(at);
    else if (exStyle_ & LVS_EX_CHECKBOXES) s |= checked_.count(at) ? kChecked : kUnchecked;
    return s;
  }
  bool ParentChecks() const { return OwnerData() && (callbackMask_ & LVIS_STATEIMAGEMASK); }
  UINT ParentState(int at) const {
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_STATE;
    di.item.iItem = at;
    di.item.stateMask = LVIS_STATEIMAGEMASK;
    Notify(&di.hdr, LVN_GETDISPINFOW);
    return di.item.state & LVIS_STATEIMAGEMASK;
  }
  void ShiftIndexes(int from, int by) {
    auto shift = [&](std::set<int>& set) {
      std::set<int> next;
      for (int i : set)
        if (by > 0 || i != from - 1) next.insert(i >= from ? i + by : i);
      set = std::move(next);
    };
    shift(selected_);
    shift(checked_);
    if (focus_ >= from) focus_ += by;
    else if (by < 0 && focus_ == from - 1) focus_ = -1;
  }

  // The text of an item's column: stored, or asked of the parent.
  std::u16string TextOf(int at, int sub) const {
    if (!OwnerData() && !(sub == 0 && items_[size_t(at)].callback)) {
      const auto& texts = items_[size_t(at)].texts;
      return size_t(sub) < texts.size() ? texts[size_t(sub)] : std::u16string();
    }
    WCHAR buffer[260] = {};
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_TEXT;
    di.item.iItem = at;
    di.item.iSubItem = sub;
    di.item.pszText = buffer;
    di.item.cchTextMax = 260;
    Notify(&di.hdr, LVN_GETDISPINFOW);
    return di.item.pszText ? std::u16string(di.item.pszText) : std::u16string();
  }
  void Set(int at, const LVITEMW& in) {
    if (in.mask & LVIF_STATE) ChangeState(at, in.state, in.stateMask);
    if (OwnerData()) return;
    Item& item = items_[size_t(at)];
    if (in.mask & LVIF_TEXT) {
      if (size_t(in.iSubItem) >= item.texts.size()) item.texts.resize(size_t(in.iSubItem) + 1);
      const bool callback = in.pszText == LPSTR_TEXTCALLBACKW;
      if (in.iSubItem == 0) item.callback = callback;
      item.texts[size_t(in.iSubItem)] = callback || !in.pszText ? std::u16string() : std::u16string(in.pszText);
    }
    if (in.mask & LVIF_IMAGE) item.image = in.iImage;
    if (in.mask & LVIF_PARAM) item.param = in.lParam;
    Redraw();
  }
  LRESULT Get(LVITEMW& out) const {
    if (!Valid(out.iItem)) return FALSE;
    if (out.mask & LVIF_STATE) out.state = State(out.iItem) & out.stateMask;
    if ((out.mask & LVIF_TEXT) && out.pszText && out.cchTextMax > 0) {
      const std::u16string t = TextOf(out.iItem, out.iSubItem);
      const int n = std::min(int(t.size()), out.cchTextMax - 1);
      std::copy_n(t.data(), n, out.pszText);
      out.pszText[n] = 0;
    }
    if (!OwnerData()) {
      if (out.mask & LVIF_IMAGE) out.iImage = items_[size_t(out.iItem)].image;
      if (out.mask & LVIF_PARAM) out.lParam = items_[size_t(out.iItem)].param;
    } else if (out.mask & LVIF_IMAGE) {
      // An owner-data list holds no images either: the parent gives the item's.
      NMLVDISPINFOW di{};
      di.item.mask = LVIF_IMAGE;
      di.item.iItem = out.iItem;
      di.item.iSubItem = out.iSubItem;
      Notify(&di.hdr, LVN_GETDISPINFOW);
      out.iImage = di.item.iImage;
    }
    return TRUE;
  }
  // Changes an item's state and tells the parent before (it may refuse, for stored items) and after.
  void ChangeState(int at, UINT state, UINT mask) {
    const UINT old = State(at);
    UINT next = (old & ~mask) | (state & mask);
    if ((Style() & LVS_SINGLESEL) && (next & LVIS_SELECTED) && !(old & LVIS_SELECTED))
      for (int other : std::vector<int>(selected_.begin(), selected_.end())) ChangeState(other, 0, LVIS_SELECTED);
    if (next == old) return;
    const LPARAM param = OwnerData() ? 0 : items_[size_t(at)].param;
    NMLISTVIEW nm{{}, at, 0, next, old, LVIF_STATE, {}, param};
    if (!OwnerData() && Notify(&nm.hdr, LVN_ITEMCHANGING)) return;
    if (next & LVIS_SELECTED) selected_.insert(at);
    else selected_.erase(at);
    if (next & LVIS_FOCUSED) {
      if (focus_ >= 0 && focus_ != at) ChangeState(focus_, 0, LVIS_FOCUSED);
      focus_ = at;
    } else if (focus_ == at) {
      focus_ = -1;
    }
    if (OwnerData()) {
      if ((next & LVIS_STATEIMAGEMASK) == kChecked) checked_.insert(at);
      else if (mask & LVIS_STATEIMAGEMASK) checked_.erase(at);
    } else {
      items_[size_t(at)].state = next & LVIS_STATEIMAGEMASK;
    }
    Redraw();
    nm = {{}, at, 0, next, old, LVIF_STATE, {}, param};
    Notify(&nm.hdr, LVN_ITEMCHANGED);
  }
  // Selects and focuses one item (none for -1), deselecting the others first.
  void SelectOnly(int at) {
    for (int other : std::vector<int>(selected_.begin(), selected_.end()))
      if (other != at) ChangeState(other, 0, LVIS_SELECTED);
    if (at >= 0) {
      ChangeState(at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      EnsureVisible(at);
    }
  }
  void ToggleCheck(int at) {
    if (ParentChecks()) return;  // the parent changes its marks on the click it is told of
    const bool checked = (State(at) & LVIS_STATEIMAGEMASK) == kChecked;
    ChangeState(at, checked ? kUnchecked : kChecked, LVIS_STATEIMAGEMASK);
  }
  int NextItem(int start, UINT flags) const {
    if (flags & (LVNI_ABOVE | LVNI_BELOW)) {
      const int at = start + ((flags & LVNI_ABOVE) ? -1 : 1);
      return Valid(at) ? at : -1;
    }
    for (int i = start + 1; i < Count(); ++i) {
      const UINT s = State(i);
      if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
      if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
      return i;
    }
    return -1;
  }

  // Geometry: rows below the header, columns at the header's places, less the horizontal scroll.
  int RowTop(int at) const { return HeaderHeight() + (at - top_) * RowHeight(); }
  // The check box's and the small icon's room at the left of the label.
  int StateWidth() const { return (exStyle_ & LVS_EX_CHECKBOXES) ? kCheck + 5 : 0; }
  int IconWidth() const {
    int cx = 0, cy = 0;
    return images_[LVSIL_SMALL] && ImageList_GetIconSize(images_[LVSIL_SMALL], &cx, &cy) ? cx + 2 : 0;
  }
  BOOL ItemRect(int at, int sub, int code, RECT* out) const {
    const int top = RowTop(at), bottom = top + RowHeight();
    RECT column = Columns() ? Column(sub) : RECT{0, 0, 0, 0};
    OffsetRect(&column, -scrollX_, 0);
    if (sub > 0) {
      *out = {column.left, top, column.right, bottom};
      return TRUE;
    }
    const int iconLeft = column.left + StateWidth();
    switch (code) {
      case LVIR_BOUNDS: *out = {-scrollX_, top, TotalWidth() - scrollX_, bottom}; return TRUE;
      case LVIR_ICON: *out = {iconLeft, top, iconLeft + IconWidth(), bottom}; return TRUE;
      case LVIR_LABEL: *out = {iconLeft + IconWidth(), top, column.right, bottom}; return TRUE;
      case LVIR_SELECTBOUNDS: *out = {iconLeft, top, column.right, bottom}; return TRUE;
    }
    return FALSE;
  }
  int HitTest(LVHITTESTINFO& info) const {
    info.flags = LVHT_NOWHERE;
    info.iItem = info.iSubItem = -1;
    const int y = info.pt.y - HeaderHeight();
    if (y < 0 || info.pt.x < 0) return -1;
    const int at = top_ + y / RowHeight();
    if (!Valid(at)) return -1;
    RECT label, icon, bounds;
    ItemRect(at, 0, LVIR_LABEL, &label);
    ItemRect(at, 0, LVIR_ICON, &icon);
    ItemRect(at, 0, LVIR_BOUNDS, &bounds);
    if (info.pt.x >= bounds.right) return -1;
    info.iItem = at;
    info.iSubItem = 0;
    for (int c = 1; c < Columns(); ++c) {
      RECT r;
      ItemRect(at, c, LVIR_BOUNDS, &r);
      if (info.pt.x >= r.left && info.pt.x < r.right) info.iSubItem = c;
    }
    if (info.pt.x < icon.left) info.flags = LVHT_ONITEMSTATEICON;
    else if (info.pt.x < icon.right) info.flags = LVHT_ONITEMICON;
    else info.flags = LVHT_ONITEMLABEL;
    // Off the label of the first column, only full-row selection counts the row as the item.
    if (info.iSubItem > 0 && !(exStyle_ & LVS_EX_FULLROWSELECT)) {
      info.flags = LVHT_NOWHERE;
      return -1;
    }
    return at;
  }
  LRESULT SetColumnWidth(int column, int width) {
    if (column < 0 || column >= Columns()) return FALSE;
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
      HDC dc = GetDC(hwnd_);
      HGDIOBJ old = SelectObject(dc, Font());
      auto measure = [&](const std::u16string& s) {
        SIZE sz{};
        GetTextExtentPoint32W(dc, s.data(), int(s.size()), &sz);
        return int(sz.cx);
      };
      int widest = 0;
      for (int i = 0; i < Count(); ++i) widest = std::max(widest, measure(TextOf(i, column)));
      widest += 2 * kPad + (column == 0 ? StateWidth() + IconWidth() : 0);
      if (width == LVSCW_AUTOSIZE_USEHEADER) {
        WCHAR text[260] = {};
        HDITEMW hd{HDI_TEXT};
        hd.pszText = text;
        hd.cchTextMax = 260;
        SendMessageW(header_, HDM_GETITEMW, WPARAM(column), LPARAM(&hd));
        widest = std::max(widest, measure(text) + 2 * kPad + 6);
        // The last column fills the rest of the list.
        if (column == Columns() - 1) widest = std::max(widest, int(Client().right) - int(Column(column).left));
      }
      SelectObject(dc, old);
      ReleaseDC(hwnd_, dc);
      width = widest;
    }
    HDITEMW hd{HDI_WIDTH, std::max(0, width)};
    SendMessageW(header_, HDM_SETITEMW, WPARAM(column), LPARAM(&hd));
    Layout();
    return TRUE;
  }
  LRESULT HeaderNotify(const NMHDR& nm) {
    if (nm.hwndFrom != header_) return 0;
    const auto& hn = reinterpret_cast<const NMHEADERW&>(nm);
    if (nm.code == HDN_ITEMCLICKW) {
      NMLISTVIEW click{{}, -1, hn.iItem, 0, 0, 0, {}, 0};
      Notify(&click.hdr, LVN_COLUMNCLICK);
    } else if (nm.code == HDN_ITEMCHANGEDW) {
      Layout();
    }
    return 0;
  }

  // Places the header and sets the scroll bars from the rows and the columns.
  void Layout() {
    if (!header_ || laying_) return;
    laying_ = true;
    RECT r = Client();
    WINDOWPOS pos{};
    HDLAYOUT layout{&r, &pos};
    SendMessageW(header_, HDM_LAYOUT, 0, LPARAM(&layout));
    // The heights the drawing and the hit tests use, measured here once.
    rowHeight_ = MeasureRow();
    headerHeight_ = pos.cy;
    SetWindowPos(header_, nullptr, pos.x - scrollX_, pos.y, std::max(pos.cx + scrollX_, TotalWidth() + 2), pos.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    top_ = std::clamp(top_, 0, std::max(0, Count() - PerPage()));
    SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Count() - 1), UINT(PerPage()), top_, 0};
    ShowScrollBar(hwnd_, SB_VERT, Count() > PerPage());
    ModuleSetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
    const int width = std::max(1, int(Client().right));
    ShowScrollBar(hwnd_, SB_HORZ, TotalWidth() > width);
    SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, TotalWidth() - 1), UINT(width), scrollX_, 0};
    ModuleSetScrollInfo(hwnd_, SB_HORZ, &h, TRUE);
    laying_ = false;
    Redraw();
  }
  void SetTop(int top) {
    top = std::clamp(top, 0, std::max(0, Count() - PerPage()));
    if (top == top_) return;
    top_ = top;
    SCROLLINFO v{sizeof v, SIF_POS, 0, 0, 0, top_, 0};
    ModuleSetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
    Redraw();
  }
  void SetScrollX(int x) {
    x = std::clamp(x, 0, std::max(0, TotalWidth() - int(Client().right)));
    if (x == scrollX_) return;
    scrollX_ = x;
    Layout();
  }
  void EnsureVisible(int at) {
    if (at < top_) SetTop(at);
    else if (at >= top_ + PerPage()) SetTop(at - PerPage() + 1);
  }
  void Key(int key) {
    if (!Count()) return;
    int to = Valid(focus_) ? focus_ : 0;
    switch (key) {
      case VK_UP: --to; break;
      case VK_DOWN: ++to; break;
      case VK_PRIOR: to -= std::max(1, PerPage() - 1); break;
      case VK_NEXT: to += std::max(1, PerPage() - 1); break;
      case VK_HOME: to = 0; break;
      case VK_END: to = Count() - 1; break;
      default: return;
    }
    SelectOnly(std::clamp(to, 0, Count() - 1));
  }

  void Draw(HDC dc) override {
    const RECT client = Client();
    HBRUSH back = back_ == CLR_NONE ? nullptr : CreateSolidBrush(back_);
    if (back) FillRect(dc, &client, back);
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    const LRESULT wants = Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW);
    const bool full = exStyle_ & LVS_EX_FULLROWSELECT;
    for (int i = top_; i < Count() && RowTop(i) < client.bottom; ++i) {
      RECT row, label, icon;
      ItemRect(i, 0, LVIR_BOUNDS, &row);
      ItemRect(i, 0, LVIR_LABEL, &label);
      ItemRect(i, 0, LVIR_ICON, &icon);
      const UINT state = State(i);
      const bool selected = (state & LVIS_SELECTED) && (focused_ || (Style() & LVS_SHOWSELALWAYS));
      COLORREF ink = text_, paper = back_;
      if (selected) {
        ink = GetSysColor(focused_ ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
        paper = GetSysColor(focused_ ? COLOR_HIGHLIGHT : COLOR_3DFACE);
      }
      if (wants & CDRF_NOTIFYITEMDRAW) {
        cd = {};
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.hdc = dc;
        cd.nmcd.rc = row;
        cd.nmcd.dwItemSpec = DWORD_PTR(i);
        cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | ((state & LVIS_FOCUSED) && focused_ ? CDIS_FOCUS : 0);
        cd.nmcd.lItemlParam = OwnerData() ? 0 : items_[size_t(i)].param;
        cd.clrText = ink;
        cd.clrTextBk = paper;
        if (Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW) & CDRF_SKIPDEFAULT) continue;
        ink = cd.clrText;
        paper = cd.clrTextBk;
      }
      if (selected || paper != back_) {
        RECT fill = full ? RECT{label.left, row.top, row.right, row.bottom} : label;
        HBRUSH b = CreateSolidBrush(paper);
        FillRect(dc, &fill, b);
        DeleteObject(b);
      }
      if (exStyle_ & LVS_EX_CHECKBOXES) {
        const int y = row.top + (row.bottom - row.top - kCheck) / 2;
        RECT box{icon.left - StateWidth() + 2, y, icon.left - StateWidth() + 2 + kCheck, y + kCheck};
        DrawCheckBox(dc, box, (state & LVIS_STATEIMAGEMASK) == kChecked, false, false);
      }
      if (images_[LVSIL_SMALL] && !OwnerData())
        ImageList_Draw(images_[LVSIL_SMALL], items_[size_t(i)].image, dc, icon.left, icon.top, ILD_TRANSPARENT);
      for (int c = 0; c < std::max(1, Columns()); ++c) {
        RECT cell = label;
        if (c > 0) ItemRect(i, c, LVIR_BOUNDS, &cell);
        cell.left += c == 0 ? 2 : kPad;
        cell.right -= 2;
        SetTextColor(dc, c == 0 || full ? ink : text_);
        std::u16string s = TextOf(i, c);
        HDITEMW hd{HDI_FORMAT};
        SendMessageW(header_, HDM_GETITEMW, WPARAM(c), LPARAM(&hd));
        const int align = hd.fmt & HDF_JUSTIFYMASK;
        DrawTextW(dc, s.data(), int(s.size()), &cell,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                      (align == HDF_RIGHT ? DT_RIGHT : align == HDF_CENTER ? DT_CENTER : DT_LEFT));
      }
      if ((state & LVIS_FOCUSED) && focused_) {
        RECT f = full ? RECT{label.left, row.top, row.right, row.bottom} : label;
        DrawFocusRect(dc, &f);
      }
    }
    if (wants & CDRF_NOTIFYPOSTPAINT) {
      cd = {};
      cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
      cd.nmcd.hdc = dc;
      cd.nmcd.rc = client;
      Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW);
    }
    SelectObject(dc, oldFont);
    if (back) DeleteObject(back);
  }

  HWND header_ = nullptr;
  std::vector<Item> items_;
  int count_ = 0;              // the items of an owner-data list
  std::set<int> selected_;
  std::set<int> checked_;      // the checked items of an owner-data list
  UINT callbackMask_ = 0;      // state bits the parent supplies (LVM_SETCALLBACKMASK)
  int focus_ = -1;
  int top_ = 0, scrollX_ = 0;
  bool focused_ = false, laying_ = false;
  int rowHeight_ = 17, headerHeight_ = 0;
  DWORD exStyle_ = 0;
  COLORREF text_ = GetSysColor(COLOR_WINDOWTEXT), back_ = GetSysColor(COLOR_WINDOW);
  HIMAGELIST images_[3] = {};
  NMITEMACTIVATE click_{};
  bool clickPending_ = false;
};

}  // namespace

void RegisterListView() { RegisterControlClass(WC_LISTVIEWW, ClassProc<ListView>, CS_DBLCLKS); }

}  // namespace jov::controls
