// ListBox: strings or owner-drawn items with their data, single or multiple selection, a caret,
// sorting, searching, a folder's files, and a vertical scroll bar.
#include <algorithm>
#include <cwctype>
#include <utility>
#include <vector>

#include "control.h"
#include "win32/file.h"

namespace jov::controls {

namespace {

constexpr DWORD kDefaultLocale = 0x0409;  // English (United States)

char16_t Fold(char16_t c) { return char16_t(std::towupper(wint_t(c))); }
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return Fold(a[i]) < Fold(b[i]) ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

class ListBox : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE:
        SunkenBorder();
        return Control::Proc(message, wParam, lParam);
      case WM_CREATE:
        itemHeight_ = FontHeight();
        if (Style() & LBS_OWNERDRAWFIXED) itemHeight_ = Measure(0, 0);
        UpdateScrollBar();
        return 0;
      case WM_SETFONT:
        Control::Proc(message, wParam, lParam);
        if (!(Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) itemHeight_ = FontHeight();
        UpdateScrollBar();
        if (lParam) Redraw();
        return 0;
      case WM_SIZE: UpdateScrollBar(); return 0;
      case WM_SETREDRAW:
        // Off: changes neither repaint nor move the scroll bar until it is on again.
        redraw_ = wParam != 0;
        if (redraw_) Changed();
        return 0;
      case WM_DESTROY:
        while (!items_.empty()) Delete(int(items_.size()) - 1);
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;

      case LB_ADDSTRING:
      case LB_INSERTSTRING: {
        Item item;
        if (HasStrings()) item.text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        else item.data = ULONG_PTR(lParam);
        int at;
        if (message == LB_ADDSTRING) {
          at = (Style() & LBS_SORT) ? SortedPlace(item) : Count();
        } else {
          at = int(LONG_PTR(wParam)) == -1 ? Count() : int(wParam);
          if (at < 0 || at > Count()) return LB_ERR;
        }
        items_.insert(items_.begin() + at, item);
        if (Style() & LBS_OWNERDRAWVARIABLE) items_[size_t(at)].height = Measure(at, item.data);
        if (caret_ >= at && caret_ < Count() - 1) ++caret_;
        if (anchor_ >= at && anchor_ < Count() - 1) ++anchor_;
        if (!Multi() && current_ >= at) ++current_;
        Changed();
        return at;
      }
      case LB_DELETESTRING: {
        const int at = int(wParam);
        if (!Valid(at)) return LB_ERR;
        Delete(at);
        Changed();
        return Count();
      }
      case LB_RESETCONTENT:
        while (!items_.empty()) Delete(int(items_.size()) - 1);
        top_ = 0;
        Changed();
        return LB_OKAY;
      case LB_INITSTORAGE:
        items_.reserve(items_.size() + wParam);
        return LRESULT(items_.capacity());
      case LB_GETCOUNT: return Count();
      case LB_GETTEXT: {
        const int at = int(wParam);
        if (!Valid(at)) return LB_ERR;
        if (!HasStrings()) {
          if (lParam) *reinterpret_cast<ULONG_PTR*>(lParam) = items_[size_t(at)].data;
          return sizeof(ULONG_PTR);
        }
        const std::u16string& t = items_[size_t(at)].text;
        if (auto* out = reinterpret_cast<LPWSTR>(lParam)) {
          std::copy(t.begin(), t.end(), out);
          out[t.size()] = 0;
        }
        return LRESULT(t.size());
      }
      case LB_GETTEXTLEN:
        if (!Valid(int(wParam))) return LB_ERR;
        return HasStrings() ? LRESULT(items_[wParam].text.size()) : LRESULT(sizeof(ULONG_PTR));
      case LB_GETITEMDATA: return Valid(int(wParam)) ? LRESULT(items_[wParam].data) : LB_ERR;
      case LB_SETITEMDATA:
        if (!Valid(int(wParam))) return LB_ERR;
        items_[wParam].data = ULONG_PTR(lParam);
        return TRUE;
      case LB_GETITEMHEIGHT:
        if (Style() & LBS_OWNERDRAWVARIABLE) return Valid(int(wParam)) ? items_[wParam].height : LB_ERR;
        return itemHeight_;
      case LB_SETITEMHEIGHT: {
        const int h = LOWORD(lParam);
        if (h <= 0 || h > 255) return LB_ERR;
        if (Style() & LBS_OWNERDRAWVARIABLE) {
          if (!Valid(int(wParam))) return LB_ERR;
          items_[wParam].height = h;
        } else {
          itemHeight_ = h;
        }
        Changed();
        return LB_OKAY;
      }
      case LB_GETITEMRECT: {
        const int at = int(wParam);
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || (!Valid(at) && !(at == 0 && Count() == 0))) return LB_ERR;
        *out = ItemRect(at);
        return LB_OKAY;
      }
      case LB_ITEMFROMPOINT: {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const RECT r = Client();
        const bool outside = !PtInRect(&r, p);
        int at = ItemAt(p.y);
        if (at < 0) at = std::max(0, Count() - 1);
        return MAKELRESULT(at, outside || ItemAt(p.y) < 0 ? 1 : 0);
      }
      case LB_GETCURSEL: return Multi() ? (Count() ? caret_ : LB_ERR) : current_;
      case LB_SETCURSEL: {
        if (Multi()) return LB_ERR;
        const int at = int(LONG_PTR(wParam));
        if (!Valid(at)) {
          Select(-1);
          return LB_ERR;
        }
        Select(at);
        EnsureVisible(at);
        return at;
      }
      case LB_GETSEL: return Valid(int(wParam)) ? LRESULT(Selected(int(wParam))) : LB_ERR;
      case LB_SETSEL: {
        if (!Multi()) return LB_ERR;
        const int at = int(LONG_PTR(lParam));
        if (at == -1) {
          for (Item& it : items_) it.selected = wParam != 0;
        } else {
          if (!Valid(at)) return LB_ERR;
          items_[size_t(at)].selected = wParam != 0;
          caret_ = anchor_ = at;
        }
        Redraw();
        return LB_OKAY;
      }
      case LB_SELITEMRANGEEX: {
        // The order of the ends says whether to select or to deselect.
        const int first = int(LONG_PTR(wParam)), last = int(LONG_PTR(lParam));
        return SelectRange(std::min(first, last), std::max(first, last), first <= last);
      }
      case LB_SELITEMRANGE: return SelectRange(LOWORD(lParam), HIWORD(lParam), wParam != 0);
      case LB_GETSELCOUNT:
        if (!Multi()) return LB_ERR;
        return std::count_if(items_.begin(), items_.end(), [](const Item& it) { return it.selected; });
      case LB_GETSELITEMS: {
        if (!Multi()) return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        int n = 0;
        for (int i = 0; i < Count() && n < int(wParam); ++i)
          if (items_[size_t(i)].selected && out) out[n++] = i;
        return n;
      }
      case LB_GETCARETINDEX: return caret_;
      case LB_SETCARETINDEX:
        if (!Valid(int(wParam))) return LB_ERR;
        caret_ = int(wParam);
        if (!lParam) EnsureVisible(caret_);
        Redraw();
        return LB_OKAY;
      case LB_GETANCHORINDEX: return anchor_;
      case LB_SETANCHORINDEX:
        if (!Valid(int(wParam))) return LB_ERR;
        anchor_ = int(wParam);
        return LB_OKAY;
      case LB_GETTOPINDEX: return top_;
      case LB_SETTOPINDEX:
        if (!Valid(int(wParam)) && !(wParam == 0 && Count() == 0)) return LB_ERR;
        SetTop(int(wParam));
        return LB_OKAY;
      case LB_FINDSTRING:
      case LB_FINDSTRINGEXACT:
      case LB_SELECTSTRING: {
        const int at = Find(int(LONG_PTR(wParam)), lParam, message == LB_FINDSTRINGEXACT);
        if (message == LB_SELECTSTRING && at >= 0) {
          if (Multi()) caret_ = at;
          else Select(at);
          EnsureVisible(at);
        }
        return at;
      }
      case LB_DIR: return Dir(UINT(wParam), reinterpret_cast<LPCWSTR>(lParam));
      case LB_GETLOCALE: return LRESULT(locale_);
      case LB_SETLOCALE: return LRESULT(std::exchange(locale_, DWORD(wParam)));

      case WM_SETFOCUS:
        focused_ = true;
        Redraw();
        Command(LBN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        focused_ = false;
        Redraw();
        Command(LBN_KILLFOCUS);
        return 0;
      case WM_LBUTTONDOWN: {
        SetFocus(hwnd_);
        const int at = ItemAt(GET_Y_LPARAM(lParam));
        if (at < 0) return 0;
        caret_ = at;
        if (Multi()) {
          items_[size_t(at)].selected = !items_[size_t(at)].selected;
          anchor_ = at;
          Redraw();
          UserChanged();
        } else if (at != current_) {
          Select(at);
          UserChanged();
        }
        return 0;
      }
      case WM_LBUTTONDBLCLK:
        if (ItemAt(GET_Y_LPARAM(lParam)) >= 0 && (Style() & LBS_NOTIFY)) Command(LBN_DBLCLK);
        return 0;
      case WM_KEYDOWN: Key(int(wParam)); return 0;
      case WM_CHAR:
        if (wParam == WPARAM(VK_SPACE) && Multi() && Valid(caret_)) {
          items_[size_t(caret_)].selected = !items_[size_t(caret_)].selected;
          Redraw();
          UserChanged();
        }
        return 0;
      case WM_VSCROLL:
        SetTop(ScrollTarget(wParam, top_, std::max(1, Visible()), Count()));
        return 0;
      case WM_MOUSEWHEEL:
        SetTop(top_ + WheelRows(wParam));
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Item {
    std::u16string text;
    ULONG_PTR data = 0;
    bool selected = false;
    int height = 0;  // of a variable-height owner-drawn item
  };

  bool Multi() const { return Style() & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
  bool OwnerDraw() const { return Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
  bool HasStrings() const { return !OwnerDraw() || (Style() & LBS_HASSTRINGS); }
  int Count() const { return int(items_.size()); }
  bool Valid(int at) const { return at >= 0 && at < Count(); }
  bool Selected(int at) const { return Multi() ? items_[size_t(at)].selected : at == current_; }
  int Height(int at) const { return (Style() & LBS_OWNERDRAWVARIABLE) ? items_[size_t(at)].height : itemHeight_; }

  int Measure(int at, ULONG_PTR data) {
    MEASUREITEMSTRUCT mis{ODT_LISTBOX, UINT(Id()), UINT(at), UINT(Client().right), UINT(FontHeight()), data};
    SendMessageW(Parent(), WM_MEASUREITEM, WPARAM(Id()), LPARAM(&mis));
    return int(mis.itemHeight);
  }
  // Where an item goes in a sorted list: after the items that compare less or equal.
  int SortedPlace(const Item& item) {
    int at = 0;
    for (; at < Count(); ++at) {
      int order;
      if (HasStrings()) {
        order = CompareNoCase(item.text, items_[size_t(at)].text);
      } else {
        COMPAREITEMSTRUCT cis{ODT_LISTBOX, UINT(Id()), hwnd_, UINT(-1), item.data, UINT(at), items_[size_t(at)].data, locale_};
        order = int(SendMessageW(Parent(), WM_COMPAREITEM, WPARAM(Id()), LPARAM(&cis)));
      }
      if (order < 0) break;
    }
    return at;
  }
  void Delete(int at) {
    const Item item = items_[size_t(at)];
    // The owner frees what an item holds (owner-drawn items and items with data) while the item is
    // still in the list: it may read the item's height or text.
    if (OwnerDraw() || item.data) {
      DELETEITEMSTRUCT dis{ODT_LISTBOX, UINT(Id()), UINT(at), hwnd_, item.data};
      SendMessageW(Parent(), WM_DELETEITEM, WPARAM(Id()), LPARAM(&dis));
    }
    items_.erase(items_.begin() + at);
    auto shift = [&](int& index) {
      if (index > at) --index;
      else if (index == at) index = std::min(index, Count() - 1);
    };
    if (current_ == at) current_ = -1;
    else if (current_ > at) --current_;
    shift(caret_);
    shift(anchor_);
    if (caret_ < 0) caret_ = 0;
    if (anchor_ < 0) anchor_ = 0;
  }
  int Find(int start, LPARAM what, bool exact) const {
    const int n = Count();
    if (n == 0) return LB_ERR;
    if (start < -1 || start >= n) start = -1;
    for (int k = 1; k <= n; ++k) {
      const int i = (start + k) % n;
      const Item& it = items_[size_t(i)];
      if (!HasStrings()) {
        if (it.data == ULONG_PTR(what)) return i;
        continue;
      }
      const std::u16string wanted = what ? reinterpret_cast<LPCWSTR>(what) : u"";
      const std::u16string head = exact ? it.text : it.text.substr(0, wanted.size());
      if (CompareNoCase(head, wanted) == 0) return i;
    }
    return LB_ERR;
  }
  // The files (and, with DDL_DIRECTORY, the folders as "[name]") of a pattern such as "C:\dir\*.*".
  LRESULT Dir(UINT attributes, LPCWSTR pattern) {
    if (!pattern) return LB_ERR;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE) return LB_ERR;
    LRESULT last = LB_ERR;
    do {
      const std::u16string name = fd.cFileName;
      if (name == u"." || name == u"..") continue;
      const bool folder = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      if (folder && !(attributes & DDL_DIRECTORY)) continue;
      if (!folder && (attributes & DDL_EXCLUSIVE)) continue;
      const std::u16string shown = folder ? u"[" + name + u"]" : name;
      last = Proc(LB_ADDSTRING, 0, LPARAM(shown.c_str()));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return last;
  }

  LRESULT SelectRange(int first, int last, bool select) {
    if (!Multi()) return LB_ERR;
    for (int i = std::max(0, first); i <= last && i < Count(); ++i) items_[size_t(i)].selected = select;
    Redraw();
    return LB_OKAY;
  }
  void Select(int at) {
    current_ = at;
    if (at >= 0) caret_ = anchor_ = at;
    Redraw();
  }
  // A selection the user made.
  void UserChanged() {
    if (Style() & LBS_NOTIFY) Command(LBN_SELCHANGE);
  }
  void Changed() {
    if (!redraw_) return;
    UpdateScrollBar();
    Redraw();
  }
  RECT ItemRect(int at) const {
    const RECT r = Client();
    int y = 0;
    if (at >= top_)
      for (int i = top_; i < at; ++i) y += Height(i);
    else
      for (int i = at; i < top_; ++i) y -= Height(i);
    return {0, y, r.right, y + (Count() ? Height(at) : itemHeight_)};
  }
  int ItemAt(int y) const {
    if (y < 0) return -1;
    int at = top_, bottom = 0;
    for (; at < Count(); ++at) {
      bottom += Height(at);
      if (y < bottom) return at;
    }
    return -1;
  }
  // How many whole items the client area shows from the top one.
  int Visible() const {
    const int h = Client().bottom;
    int n = 0, y = 0;
    for (int i = top_; i < Count() && y + Height(i) <= h; ++i, ++n) y += Height(i);
    return std::max(n, Count() ? 1 : 0);
  }
  void SetTop(int top) {
    const int lastTop = std::max(0, Count() - std::max(1, Client().bottom / std::max(1, itemHeight_)));
    top = std::clamp(top, 0, lastTop);
    if (top == top_) return;
    top_ = top;
    UpdateScrollBar();
    Redraw();
  }
  void EnsureVisible(int at) {
    if (at < top_) SetTop(at);
    else if (at >= top_ + Visible()) SetTop(at - Visible() + 1);
  }
  void UpdateScrollBar() {
    if (!(Style() & WS_VSCROLL)) return;
    const UINT page = UINT(std::max(1, int(Client().bottom) / std::max(1, itemHeight_)));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, Count() - 1), page, top_, 0};
    ModuleSetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
  }
  void Key(int key) {
    if (!Count()) return;
    int to = caret_;
    switch (key) {
      case VK_UP: --to; break;
      case VK_DOWN: ++to; break;
      case VK_PRIOR: to -= std::max(1, Visible() - 1); break;
      case VK_NEXT: to += std::max(1, Visible() - 1); break;
      case VK_HOME: to = 0; break;
      case VK_END: to = Count() - 1; break;
      default: return;
    }
    to = std::clamp(to, 0, Count() - 1);
    if (Multi()) {
      caret_ = to;
      EnsureVisible(to);
      Redraw();
      return;
    }
    if (to == current_) return;
    Select(to);
    EnsureVisible(to);
    UserChanged();
  }

  void Draw(HDC dc) override {
    const RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd_);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    HBRUSH back = ParentBrush(WM_CTLCOLORLISTBOX, dc, COLOR_WINDOW);
    FillRect(dc, &r, back);
    HGDIOBJ oldFont = SelectObject(dc, Font());
    const COLORREF text = GetTextColor(dc);
    for (int i = top_, y = 0; i < Count() && y < r.bottom; y += Height(i), ++i) {
      const RECT item{0, y, r.right, y + Height(i)};
      const bool selected = Selected(i), caret = focused_ && i == caret_;
      if (OwnerDraw()) {
        DRAWITEMSTRUCT dis{ODT_LISTBOX, UINT(Id()), UINT(i), ODA_DRAWENTIRE, 0, hwnd_, dc, item, items_[size_t(i)].data};
        dis.itemState = (selected ? ODS_SELECTED : 0) | (caret ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
        SendMessageW(Parent(), WM_DRAWITEM, WPARAM(Id()), LPARAM(&dis));
        continue;
      }
      if (selected) FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
      SetBkMode(dc, TRANSPARENT);
      RECT tr{item.left + 2, item.top, item.right, item.bottom};
      std::u16string s = items_[size_t(i)].text;
      DrawTextW(dc, s.data(), int(s.size()), &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (caret) DrawFocusRect(dc, &item);
    }
    if (OwnerDraw() && focused_ && Count() == 0) {
      // An empty owner-drawn list still shows where the focus is.
      DRAWITEMSTRUCT dis{ODT_LISTBOX, UINT(Id()), UINT(-1), ODA_FOCUS, ODS_FOCUS, hwnd_, dc, ItemRect(0), 0};
      SendMessageW(Parent(), WM_DRAWITEM, WPARAM(Id()), LPARAM(&dis));
    }
    SetTextColor(dc, text);
    SelectObject(dc, oldFont);
  }

  std::vector<Item> items_;
  int current_ = -1;  // the selection of a single-selection list
  int caret_ = 0, anchor_ = 0, top_ = 0;
  int itemHeight_ = 13;
  bool redraw_ = true;
  DWORD locale_ = kDefaultLocale;
  bool focused_ = false;
};

}  // namespace

void RegisterListBox() {
  RegisterControlClass(WC_LISTBOXW, ClassProc<ListBox>, CS_DBLCLKS | CS_PARENTDC);
}

}  // namespace jov::controls
