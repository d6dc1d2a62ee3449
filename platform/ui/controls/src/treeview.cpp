// SysTreeView32: items under items, expanded and collapsed with their buttons, lines and an image
// per item; one selected item (TVN_SELCHANGING, then TVN_SELCHANGED), TVN_ITEMEXPANDING before an
// item opens or closes, custom drawing, and scrolling through the module's scroll-bar calls.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr int kButton = 9;  // the expand button's square

class TreeView : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE:
        SunkenBorder();
        return Control::Proc(message, wParam, lParam);
      case WM_SIZE:
      case WM_SETFONT: {
        const LRESULT r = message == WM_SETFONT ? Control::Proc(message, wParam, lParam) : 0;
        Changed();
        return r;
      }
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case TVM_INSERTITEMW: return LRESULT(Insert(*reinterpret_cast<const TVINSERTSTRUCTW*>(lParam)));
      case TVM_DELETEITEM: {
        HTREEITEM item = HTREEITEM(lParam);
        if (item == TVI_ROOT || !item) {
          for (HTREEITEM c : std::vector<HTREEITEM>(roots_)) Delete(c);
        } else {
          if (!nodes_.count(item)) return FALSE;
          Delete(item);
        }
        Changed();
        return TRUE;
      }
      case TVM_GETCOUNT: return LRESULT(nodes_.size());
      case TVM_GETINDENT: return indent_;
      case TVM_SETINDENT:
        indent_ = std::max(int(wParam), 2 * kButton);
        Changed();
        return 0;
      case TVM_GETIMAGELIST: return wParam <= TVSIL_STATE ? LRESULT(images_[wParam]) : 0;
      case TVM_SETIMAGELIST: {
        if (wParam > TVSIL_STATE) return 0;
        const auto old = std::exchange(images_[wParam], HIMAGELIST(lParam));
        Changed();
        return LRESULT(old);
      }
      case TVM_SETTEXTCOLOR: return LRESULT(std::exchange(text_, COLORREF(lParam)));
      case TVM_SETBKCOLOR: return LRESULT(std::exchange(back_, COLORREF(lParam)));
      case TVM_GETTEXTCOLOR: return LRESULT(text_);
      case TVM_GETBKCOLOR: return LRESULT(back_);
      case TVM_GETNEXTITEM: return LRESULT(Next(UINT(wParam), HTREEITEM(lParam)));
      case TVM_GETITEMW: return Get(*reinterpret_cast<TVITEMW*>(lParam));
      case TVM_SETITEMW: return Set(*reinterpret_cast<const TVITEMW*>(lParam));
      case TVM_EXPAND: return Expand(HTREEITEM(lParam), UINT(wParam));
      case TVM_SELECTITEM:
        if (wParam == TVGN_CARET) return Select(HTREEITEM(lParam), TVC_UNKNOWN);
        if (wParam == TVGN_FIRSTVISIBLE) {
          const int row = RowOf(HTREEITEM(lParam));
          if (row < 0) return FALSE;
          SetTop(row);
          return TRUE;
        }
        return FALSE;
      case TVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r) return FALSE;
        HTREEITEM item = *reinterpret_cast<HTREEITEM*>(r);
        const int row = RowOf(item);
        if (row < 0) return FALSE;
        *r = wParam ? LabelRect(row) : RECT{0, (row - top_) * RowHeight(), Client().right, (row - top_ + 1) * RowHeight()};
        return TRUE;
      }
      case TVM_HITTEST: {
        auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
        if (!info) return 0;
        HitTest(*info);
        return LRESULT(info->hItem);
      }
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        focused_ = message == WM_SETFOCUS;
        Redraw();
        return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd_);
        TVHITTESTINFO info{{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}};
        HitTest(info);
        if (info.flags & TVHT_ONITEMBUTTON) {
          Expand(info.hItem, TVE_TOGGLE);
        } else if (info.flags & TVHT_ONITEM) {
          Select(info.hItem, TVC_BYMOUSE);
          if (message == WM_LBUTTONDBLCLK) Expand(info.hItem, TVE_TOGGLE);
        }
        NMHDR nm{};
        Notify(&nm, message == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_CLICK);
        return 0;
      }
      case WM_KEYDOWN: Key(int(wParam)); return 0;
      case WM_VSCROLL:
        SetTop(ScrollTarget(wParam, top_, PerPage(), int(rows_.size())));
        return 0;
      case WM_MOUSEWHEEL:
        SetTop(top_ + WheelRows(wParam));
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Node {
    std::u16string text;
    int image = 0, selectedImage = 0;
    LPARAM param = 0;
    UINT state = 0;
    int childrenFlag = 0;  // TVIF_CHILDREN's cChildren: 1 shows a button before children are added
    HTREEITEM parent = nullptr;
    std::vector<HTREEITEM> children;
  };
  struct Row {
    HTREEITEM item;
    int level;
  };

  std::vector<HTREEITEM>& Siblings(HTREEITEM parent) { return parent ? nodes_[parent].children : roots_; }
  HTREEITEM Insert(const TVINSERTSTRUCTW& in) {
    HTREEITEM parent = in.hParent == TVI_ROOT ? nullptr : in.hParent;
    if (parent && !nodes_.count(parent)) return nullptr;
    HTREEITEM item = reinterpret_cast<HTREEITEM>(++next_);
    Node node;
    node.parent = parent;
    nodes_[item] = node;
    TVITEMW set = in.item;
    set.hItem = item;
    Set(set);
    auto& siblings = Siblings(parent);
    auto at = siblings.end();
    if (in.hInsertAfter == TVI_FIRST) at = siblings.begin();
    else if (auto found = std::find(siblings.begin(), siblings.end(), in.hInsertAfter); found != siblings.end())
      at = found + 1;
    siblings.insert(at, item);
    Changed();
    return item;
  }
  void Delete(HTREEITEM item) {
    for (HTREEITEM c : std::vector<HTREEITEM>(nodes_[item].children)) Delete(c);
    NMTREEVIEWW nm{};
    nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
    nm.itemOld.hItem = item;
    nm.itemOld.lParam = nodes_[item].param;
    Notify(&nm.hdr, TVN_DELETEITEMW);
    auto& siblings = Siblings(nodes_[item].parent);
    siblings.erase(std::find(siblings.begin(), siblings.end(), item));
    nodes_.erase(item);
    if (selected_ == item) selected_ = nullptr;
  }
  HTREEITEM Next(UINT flag, HTREEITEM item) const {
    auto node = [&](HTREEITEM h) -> const Node* {
      auto it = nodes_.find(h);
      return it == nodes_.end() ? nullptr : &it->second;
    };
    const Node* n = node(item);
    auto siblings = [&](const Node* of) -> const std::vector<HTREEITEM>& {
      return of->parent ? nodes_.at(of->parent).children : roots_;
    };
    switch (flag) {
      case TVGN_ROOT: return roots_.empty() ? nullptr : roots_.front();
      case TVGN_CARET: return selected_;
      case TVGN_FIRSTVISIBLE: return top_ < int(rows_.size()) ? rows_[size_t(top_)].item : nullptr;
      case TVGN_PARENT: return n ? n->parent : nullptr;
      case TVGN_CHILD: return n && !n->children.empty() ? n->children.front() : nullptr;
      case TVGN_NEXT:
      case TVGN_PREVIOUS: {
        if (!n) return nullptr;
        const auto& list = siblings(n);
        const auto at = std::find(list.begin(), list.end(), item) - list.begin();
        const auto to = at + (flag == TVGN_NEXT ? 1 : -1);
        return to >= 0 && to < std::ptrdiff_t(list.size()) ? list[size_t(to)] : nullptr;
      }
      case TVGN_NEXTVISIBLE:
      case TVGN_PREVIOUSVISIBLE: {
        const int row = RowOf(item);
        const int to = row < 0 ? -1 : row + (flag == TVGN_NEXTVISIBLE ? 1 : -1);
        return to >= 0 && to < int(rows_.size()) ? rows_[size_t(to)].item : nullptr;
      }
    }
    return nullptr;
  }
  LRESULT Get(TVITEMW& out) const {
    auto it = nodes_.find(out.hItem);
    if (it == nodes_.end()) return FALSE;
    const Node& n = it->second;
    if ((out.mask & TVIF_TEXT) && out.pszText && out.cchTextMax > 0) {
      const int count = std::min(int(n.text.size()), out.cchTextMax - 1);
      std::copy_n(n.text.data(), count, out.pszText);
      out.pszText[count] = 0;
    }
    if (out.mask & TVIF_IMAGE) out.iImage = n.image;
    if (out.mask & TVIF_SELECTEDIMAGE) out.iSelectedImage = n.selectedImage;
    if (out.mask & TVIF_PARAM) out.lParam = n.param;
    if (out.mask & TVIF_STATE) out.state = (n.state | (out.hItem == selected_ ? TVIS_SELECTED : 0)) & out.stateMask;
    if (out.mask & TVIF_CHILDREN) out.cChildren = n.children.empty() ? n.childrenFlag : 1;
    return TRUE;
  }
  LRESULT Set(const TVITEMW& in) {
    auto it = nodes_.find(in.hItem);
    if (it == nodes_.end()) return FALSE;
    Node& n = it->second;
    if ((in.mask & TVIF_TEXT) && in.pszText && in.pszText != LPSTR_TEXTCALLBACKW) n.text = in.pszText;
    if (in.mask & TVIF_IMAGE) n.image = in.iImage;
    if (in.mask & TVIF_SELECTEDIMAGE) n.selectedImage = in.iSelectedImage;
    if (in.mask & TVIF_PARAM) n.param = in.lParam;
    if (in.mask & TVIF_STATE) n.state = (n.state & ~in.stateMask) | (in.state & in.stateMask & ~TVIS_SELECTED);
    if (in.mask & TVIF_CHILDREN) n.childrenFlag = in.cChildren;
    Changed();
    return TRUE;
  }
  bool HasButton(const Node& n) const { return !n.children.empty() || n.childrenFlag > 0; }
  // Opening or closing an item: the parent is asked first and told after.
  LRESULT Expand(HTREEITEM item, UINT action) {
    auto it = nodes_.find(item);
    if (it == nodes_.end()) return FALSE;
    const bool open = it->second.state & TVIS_EXPANDED;
    const UINT code = action & TVE_TOGGLE;
    const bool next = code == TVE_TOGGLE ? !open : code == TVE_EXPAND;
    if (next == open || (next && !HasButton(it->second))) return FALSE;
    NMTREEVIEWW nm{};
    nm.action = next ? TVE_EXPAND : TVE_COLLAPSE;
    nm.itemNew.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
    nm.itemNew.hItem = item;
    nm.itemNew.state = it->second.state;
    nm.itemNew.lParam = it->second.param;
    if (Notify(&nm.hdr, TVN_ITEMEXPANDINGW)) return FALSE;
    it = nodes_.find(item);
    if (it == nodes_.end()) return FALSE;
    it->second.state = next ? it->second.state | TVIS_EXPANDED : it->second.state & ~TVIS_EXPANDED;
    // A collapsed item's selected descendant passes the selection up to it.
    if (!next && selected_ && Below(selected_, item)) Select(item, TVC_UNKNOWN);
    Changed();
    nm.itemNew.state = it->second.state;
    Notify(&nm.hdr, TVN_ITEMEXPANDEDW);
    return TRUE;
  }
  bool Below(HTREEITEM item, HTREEITEM ancestor) const {
    for (HTREEITEM p = nodes_.at(item).parent; p; p = nodes_.at(p).parent)
      if (p == ancestor) return true;
    return false;
  }
  LRESULT Select(HTREEITEM item, UINT how) {
    if (item && !nodes_.count(item)) return FALSE;
    if (item == selected_) return TRUE;
    NMTREEVIEWW nm{};
    nm.action = how;
    nm.itemOld.mask = nm.itemNew.mask = TVIF_HANDLE | TVIF_PARAM;
    nm.itemOld.hItem = selected_;
    nm.itemOld.lParam = selected_ ? nodes_[selected_].param : 0;
    nm.itemNew.hItem = item;
    nm.itemNew.lParam = item ? nodes_[item].param : 0;
    if (Notify(&nm.hdr, TVN_SELCHANGINGW)) return FALSE;
    // An item selected inside closed ones opens them.
    for (HTREEITEM p = item ? nodes_[item].parent : nullptr; p; p = nodes_[p].parent) nodes_[p].state |= TVIS_EXPANDED;
    selected_ = item;
    Changed();
    if (item) EnsureVisible(RowOf(item));
    Notify(&nm.hdr, TVN_SELCHANGEDW);
    return TRUE;
  }

  // The rows shown: the roots and the children of open items, in order.
  void Flatten(const std::vector<HTREEITEM>& list, int level) {
    for (HTREEITEM h : list) {
      rows_.push_back({h, level});
      if (nodes_[h].state & TVIS_EXPANDED) Flatten(nodes_[h].children, level + 1);
    }
  }
  void Changed() {
    rows_.clear();
    Flatten(roots_, 0);
    rowHeight_ = std::max(FontHeight() + 3, 16);
    top_ = std::clamp(top_, 0, std::max(0, int(rows_.size()) - PerPage()));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, int(rows_.size()) - 1), UINT(PerPage()), top_, 0};
    if (Style() & WS_VSCROLL) ModuleSetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
    Redraw();
  }
  int RowHeight() const { return rowHeight_; }
  int PerPage() const { return std::max(1, int(Client().bottom) / RowHeight()); }
  int RowOf(HTREEITEM item) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].item == item) return int(i);
    return -1;
  }
  void SetTop(int top) {
    top = std::clamp(top, 0, std::max(0, int(rows_.size()) - PerPage()));
    if (top == top_) return;
    top_ = top;
    Changed();
  }
  void EnsureVisible(int row) {
    if (row < top_) SetTop(row);
    else if (row >= top_ + PerPage()) SetTop(row - PerPage() + 1);
  }
  // Where a row's item starts: its level's indent, one more with lines at the root.
  int ItemLeft(int row) const {
    const int level = rows_[size_t(row)].level + ((Style() & TVS_LINESATROOT) ? 1 : 0);
    return level * indent_ + 2;
  }
  int ImageWidth(WPARAM which) const {
    int cx = 0, cy = 0;
    return images_[which] && ImageList_GetIconSize(images_[which], &cx, &cy) ? cx + 2 : 0;
  }
  RECT LabelRect(int row) const {
    const int left = ItemLeft(row) + ImageWidth(TVSIL_STATE) + ImageWidth(TVSIL_NORMAL);
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, Font());
    SIZE sz{};
    const std::u16string& t = nodes_.at(rows_[size_t(row)].item).text;
    GetTextExtentPoint32W(dc, t.data(), int(t.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    const int y = (row - top_) * RowHeight();
    return {left, y, left + sz.cx + 4, y + RowHeight()};
  }
  RECT ButtonRect(int row) const {
    const int cx = ItemLeft(row) - indent_ / 2, cy = (row - top_) * RowHeight() + RowHeight() / 2;
    return {cx - kButton / 2, cy - kButton / 2, cx + kButton / 2 + 1, cy + kButton / 2 + 1};
  }
  void HitTest(TVHITTESTINFO& info) const {
    info.hItem = nullptr;
    info.flags = TVHT_NOWHERE;
    if (info.pt.y < 0) return;
    const int row = top_ + info.pt.y / RowHeight();
    if (row >= int(rows_.size())) return;
    info.hItem = rows_[size_t(row)].item;
    const RECT label = LabelRect(row), button = ButtonRect(row);
    const int icons = label.left - ImageWidth(TVSIL_NORMAL);
    if ((Style() & TVS_HASBUTTONS) && HasButton(nodes_.at(info.hItem)) && PtInRect(&button, info.pt) &&
        (rows_[size_t(row)].level > 0 || (Style() & TVS_LINESATROOT)))
      info.flags = TVHT_ONITEMBUTTON;
    else if (info.pt.x >= label.right) info.flags = TVHT_ONITEMRIGHT;
    else if (info.pt.x >= label.left) info.flags = TVHT_ONITEMLABEL;
    else if (info.pt.x >= icons) info.flags = TVHT_ONITEMICON;
    else if (info.pt.x >= icons - ImageWidth(TVSIL_STATE)) info.flags = TVHT_ONITEMSTATEICON;
    else info.flags = TVHT_ONITEMINDENT;
  }
  void Key(int key) {
    if (rows_.empty()) return;
    int row = selected_ ? RowOf(selected_) : 0;
    switch (key) {
      case VK_UP: row = std::max(0, row - 1); break;
      case VK_DOWN: row = std::min(int(rows_.size()) - 1, row + 1); break;
      case VK_HOME: row = 0; break;
      case VK_END: row = int(rows_.size()) - 1; break;
      case VK_RIGHT:
        if (selected_) Expand(selected_, TVE_EXPAND);
        return;
      case VK_LEFT:
        if (!selected_) return;
        if (nodes_[selected_].state & TVIS_EXPANDED) Expand(selected_, TVE_COLLAPSE);
        else if (nodes_[selected_].parent) Select(nodes_[selected_].parent, TVC_BYKEYBOARD);
        return;
      default: return;
    }
    Select(rows_[size_t(row)].item, TVC_BYKEYBOARD);
  }

  void DottedLine(HDC dc, int x0, int y0, int x1, int y1) const {
    const COLORREF grey = GetSysColor(COLOR_BTNSHADOW);
    for (int x = x0, y = y0; x <= x1 && y <= y1; x += (x1 > x0), y += (y1 > y0)) {
      if (((x + y) & 1) == 0) SetPixel(dc, x, y, grey);
      if (x0 == x1 && y0 == y1) break;
    }
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    const COLORREF paper = back_ == CLR_NONE ? GetSysColor(COLOR_WINDOW) : back_;
    HBRUSH b = CreateSolidBrush(paper);
    FillRect(dc, &c, b);
    DeleteObject(b);
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    NMTVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = c;
    const LRESULT wants = Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW);
    const COLORREF ink = text_ == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : text_;
    for (int row = top_; row < int(rows_.size()) && (row - top_) * RowHeight() < c.bottom; ++row) {
      const HTREEITEM item = rows_[size_t(row)].item;
      const Node& n = nodes_.at(item);
      RECT label = LabelRect(row);
      const bool selected = item == selected_ && (focused_ || (Style() & TVS_SHOWSELALWAYS));
      COLORREF fore = selected ? GetSysColor(focused_ ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT) : ink;
      COLORREF backColor = selected ? GetSysColor(focused_ ? COLOR_HIGHLIGHT : COLOR_3DFACE) : paper;
      if (wants & CDRF_NOTIFYITEMDRAW) {
        cd = {};
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        cd.nmcd.hdc = dc;
        cd.nmcd.rc = {0, label.top, c.right, label.bottom};
        cd.nmcd.dwItemSpec = DWORD_PTR(item);
        cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (item == selected_ && focused_ ? CDIS_FOCUS : 0);
        cd.nmcd.lItemlParam = n.param;
        cd.clrText = fore;
        cd.clrTextBk = backColor;
        cd.iLevel = rows_[size_t(row)].level;
        if (Notify(&cd.nmcd.hdr, NM_CUSTOMDRAW) & CDRF_SKIPDEFAULT) continue;
        fore = cd.clrText;
        backColor = cd.clrTextBk;
      }
      const RECT button = ButtonRect(row);
      const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
      const bool rooted = rows_[size_t(row)].level > 0 || (Style() & TVS_LINESATROOT);
      if ((Style() & TVS_HASLINES) && rooted) {
        DottedLine(dc, cx, cy, ItemLeft(row) - 2, cy);
        const bool last = Next(TVGN_NEXT, item) == nullptr;
        DottedLine(dc, cx, label.top, cx, last ? cy : label.bottom);
      }
      if ((Style() & TVS_HASBUTTONS) && HasButton(n) && rooted) {
        RECT box = button;
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
        RECT minus{cx - 2, cy, cx + 3, cy + 1};
        FillRect(dc, &minus, GetSysColorBrush(COLOR_WINDOWTEXT));
        if (!(n.state & TVIS_EXPANDED)) {
          RECT plus{cx, cy - 2, cx + 1, cy + 3};
          FillRect(dc, &plus, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
      }
      int x = ItemLeft(row);
      if (images_[TVSIL_STATE] && (n.state & TVIS_STATEIMAGEMASK)) {
        ImageList_Draw(images_[TVSIL_STATE], int((n.state & TVIS_STATEIMAGEMASK) >> 12), dc, x, label.top, ILD_TRANSPARENT);
      }
      x += ImageWidth(TVSIL_STATE);
      if (images_[TVSIL_NORMAL])
        ImageList_Draw(images_[TVSIL_NORMAL], item == selected_ ? n.selectedImage : n.image, dc, x, label.top,
                       ILD_TRANSPARENT);
      if (backColor != paper) {
        HBRUSH fill = CreateSolidBrush(backColor);
        FillRect(dc, &label, fill);
        DeleteObject(fill);
      }
      SetTextColor(dc, fore);
      RECT text{label.left + 2, label.top, label.right, label.bottom};
      std::u16string s = n.text;
      DrawTextW(dc, s.data(), int(s.size()), &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (item == selected_ && focused_) DrawFocusRect(dc, &label);
    }
    SelectObject(dc, oldFont);
  }

  std::map<HTREEITEM, Node> nodes_;
  std::vector<HTREEITEM> roots_;
  std::vector<Row> rows_;
  HTREEITEM selected_ = nullptr;
  uintptr_t next_ = 0x100;
  int top_ = 0, indent_ = 19, rowHeight_ = 16;
  bool focused_ = false;
  COLORREF text_ = CLR_NONE, back_ = CLR_NONE;
  HIMAGELIST images_[3] = {};
};

}  // namespace

void RegisterTreeView() { RegisterControlClass(WC_TREEVIEWW, ClassProc<TreeView>, CS_DBLCLKS); }

}  // namespace jov::controls
