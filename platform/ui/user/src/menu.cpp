// Menus: menu bars and popup menus, built by calls or from a module's RT_MENU resource, and
// TrackPopupMenu's modal loop in a "#32768" window.
#include <algorithm>
#include <cstring>

#include "base/status.h"
#include "win32/process.h"
#include "wm.h"

namespace jov::user {

namespace {

struct Item {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  ULONG_PTR data = 0;
  std::u16string text;
  HBITMAP bitmap = nullptr;
  // An owner-drawn item's size, asked with WM_MEASUREITEM the first time the menu shows it (a change
  // of the item asks again).
  bool measured = false;
  SIZE size{0, 0};
};

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

std::map<uintptr_t, Menu>& Menus() {
  static auto* m = new std::map<uintptr_t, Menu>;
  return *m;
}

Menu* Get(HMENU menu) {
  auto it = Menus().find(reinterpret_cast<uintptr_t>(menu));
  if (it == Menus().end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return &it->second;
}

HMENU NewMenu(bool popup) {
  static uintptr_t next = 0x20010;
  std::lock_guard lock(S().lock);
  HMENU h = reinterpret_cast<HMENU>(next);
  next += 2;
  Menus()[reinterpret_cast<uintptr_t>(h)].popup = popup;
  return h;
}

// The item `item` names: a position, or a command id searched through the submenus too.
Item* Locate(HMENU menu, UINT item, UINT flags, HMENU* owner = nullptr, size_t* index = nullptr) {
  Menu* m = Get(menu);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = menu;
    if (index) *index = item;
    return &m->items[item];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    Item& it = m->items[i];
    if (!it.sub && it.id == item) {
      if (owner) *owner = menu;
      if (index) *index = i;
      return &it;
    }
    if (it.sub)
      if (Item* found = Locate(it.sub, item, flags, owner, index)) return found;
  }
  for (size_t i = 0; i < m->items.size(); ++i)
    if (m->items[i].sub && m->items[i].id == item) {
      if (owner) *owner = menu;
      if (index) *index = i;
      return &m->items[i];
    }
  return nullptr;
}

Item FromFlags(UINT flags, UINT_PTR id, LPCWSTR text) {
  Item it;
  it.type = flags & (MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP | MF_MENUBARBREAK | MF_MENUBREAK | MF_RIGHTJUSTIFY);
  it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
  if (flags & MF_POPUP) {
    it.sub = reinterpret_cast<HMENU>(id);
    it.id = UINT(id);
  } else {
    it.id = UINT(id);
  }
  if (flags & MF_OWNERDRAW) it.data = reinterpret_cast<ULONG_PTR>(text);
  else if (flags & MF_BITMAP) it.bitmap = reinterpret_cast<HBITMAP>(const_cast<WCHAR*>(text));
  else if (!(flags & MF_SEPARATOR) && text) it.text = text;
  return it;
}

// Reads a standard menu template: items with flags, ids (not for popups) and texts, MF_END closing a level.
const BYTE* ReadItems(HMENU menu, const BYTE* p, const BYTE* end) {
  for (;;) {
    if (p + 2 > end) return nullptr;
    WORD flags;
    std::memcpy(&flags, p, 2);
    p += 2;
    WORD id = 0;
    if (!(flags & MF_POPUP)) {
      if (p + 2 > end) return nullptr;
      std::memcpy(&id, p, 2);
      p += 2;
    }
    std::u16string text;
    for (;;) {
      if (p + 2 > end) return nullptr;
      char16_t c;
      std::memcpy(&c, p, 2);
      p += 2;
      if (!c) break;
      text.push_back(c);
    }
    const UINT itemFlags = flags & ~UINT(MF_END);
    if (flags & MF_POPUP) {
      HMENU sub = CreatePopupMenu();
      p = ReadItems(sub, p, end);
      if (!p) return nullptr;
      AppendMenuW(menu, itemFlags, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    } else if (!id && text.empty() && !(itemFlags & ~UINT(MF_END))) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, itemFlags, id, text.c_str());
    }
    if (flags & MF_END) return p;
  }
}

}  // namespace

void DestroyMenuTree(HMENU menu) {
  Menu* m = Get(menu);
  if (!m) return;
  std::vector<HMENU> subs;
  for (Item& it : m->items)
    if (it.sub) subs.push_back(it.sub);
  Menus().erase(reinterpret_cast<uintptr_t>(menu));
  for (HMENU s : subs) DestroyMenuTree(s);
}

int MenuBarHeight(HWND) { return GetSystemMetrics(SM_CYMENU); }

}  // namespace jov::user

using namespace jov::user;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

HMENU LoadMenuIndirectW(const void* menuTemplate) {
  if (!menuTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BYTE* p = static_cast<const BYTE*>(menuTemplate);
  MENUITEMTEMPLATEHEADER header;
  std::memcpy(&header, p, sizeof header);
  if (header.versionNumber != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HMENU menu = CreateMenu();
  // Without the resource's size the items end at their MF_END; a bound keeps a bad template in check.
  if (!ReadItems(menu, p + sizeof header + header.offset, p + sizeof header + header.offset + (1 << 20))) {
    DestroyMenu(menu);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return menu;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(instance, name, RT_MENU);
  if (!res) return nullptr;
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(instance, res)));
  const DWORD size = SizeofResource(instance, res);
  if (!p || size < sizeof(MENUITEMTEMPLATEHEADER)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  MENUITEMTEMPLATEHEADER header;
  std::memcpy(&header, p, sizeof header);
  HMENU menu = CreateMenu();
  if (header.versionNumber != 0 || !ReadItems(menu, p + sizeof header + header.offset, p + size)) {
    DestroyMenu(menu);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return menu;
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard lock(S().lock);
  if (!Get(menu)) return FALSE;
  DestroyMenuTree(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard lock(S().lock);
  return Menus().count(reinterpret_cast<uintptr_t>(menu)) != 0;
}

HMENU GetSubMenu(HMENU menu, int pos) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return nullptr;
  return m->items[size_t(pos)].sub;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return UINT(-1);
  const Item& it = m->items[size_t(pos)];
  return it.sub ? UINT(-1) : it.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(S().lock);
  Item* it = Locate(menu, item, flags);
  if (!it) return UINT(-1);
  UINT state = it->type | it->state;
  if (it->sub) state = (state & 0xFF) | (UINT(GetMenuItemCount(it->sub)) << 8) | MF_POPUP;
  return state;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int size, UINT flags) {
  std::lock_guard lock(S().lock);
  Item* it = Locate(menu, item, flags);
  if (!it) return 0;
  if (!text || size <= 0) return int(it->text.size());
  int n = std::min<int>(int(it->text.size()), size - 1);
  std::copy_n(it->text.data(), n, text);
  text[n] = 0;
  return n;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  std::lock_guard lock(S().lock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Item* it = Locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) {
    if (Get(menu)) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it->type;
  if (info->fMask & MIIM_STATE) info->fState = it->state;
  if (info->fMask & MIIM_ID) info->wID = it->id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
  if (info->fMask & MIIM_DATA) info->dwItemData = it->data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = it->bitmap;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    if (info->dwTypeData && info->cch) {
      UINT n = std::min<UINT>(UINT(it->text.size()), info->cch - 1);
      std::copy_n(it->text.data(), n, info->dwTypeData);
      info->dwTypeData[n] = 0;
      info->cch = n;
    } else {
      info->cch = UINT(it->text.size());
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  std::lock_guard lock(S().lock);
  if (!info) return FALSE;
  Item* it = Locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it->type = info->fType;
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE | MIIM_STRING | MIIM_BITMAP | MIIM_DATA)) it->measured = false;
  if (info->fMask & MIIM_STATE) it->state = info->fState;
  if (info->fMask & MIIM_ID) it->id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it->sub = info->hSubMenu;
  if (info->fMask & MIIM_DATA) it->data = info->dwItemData;
  if (info->fMask & MIIM_BITMAP) it->bitmap = info->hbmpItem;
  if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) && !(it->type & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP)))
    it->text = info->dwTypeData ? info->dwTypeData : u"";
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m || !info) return FALSE;
  size_t at = m->items.size();
  if (byPosition) at = std::min<size_t>(item, m->items.size());
  else
    for (size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].id == item) at = i;
  m->items.insert(m->items.begin() + std::ptrdiff_t(at), Item{});
  return SetMenuItemInfoW(menu, UINT(at), TRUE, info);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m) return FALSE;
  m->items.push_back(FromFlags(flags, id, text));
  return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m) return FALSE;
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    if (position < m->items.size()) at = position;
  } else {
    HMENU owner = nullptr;
    size_t index = 0;
    if (Locate(menu, position, MF_BYCOMMAND, &owner, &index)) {
      Get(owner)->items.insert(Get(owner)->items.begin() + std::ptrdiff_t(index), FromFlags(flags, id, text));
      return TRUE;
    }
  }
  m->items.insert(m->items.begin() + std::ptrdiff_t(at), FromFlags(flags, id, text));
  return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  std::lock_guard lock(S().lock);
  Item* it = Locate(menu, position, flags);
  if (!it) return FALSE;
  *it = FromFlags(flags, id, text);
  return TRUE;
}

namespace {

BOOL Remove(HMENU menu, UINT position, UINT flags, bool destroy) {
  std::lock_guard lock(S().lock);
  HMENU owner = nullptr;
  size_t index = 0;
  Item* it = Locate(menu, position, flags, &owner, &index);
  if (!it) return FALSE;
  HMENU sub = it->sub;
  auto& items = Get(owner)->items;
  items.erase(items.begin() + std::ptrdiff_t(index));
  if (destroy && sub) DestroyMenuTree(sub);
  return TRUE;
}

}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard lock(S().lock);
  Item* it = Locate(menu, item, check);
  if (!it) return DWORD(-1);
  DWORD old = it->state & MF_CHECKED;
  it->state = (it->state & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard lock(S().lock);
  Item* it = Locate(menu, item, enable);
  if (!it) return -1;
  BOOL old = BOOL(it->state & (MF_GRAYED | MF_DISABLED));
  it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->style & WS_CHILD) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (menu && !Get(menu)) return FALSE;
    w->menu = menu;
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
  return RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    if (revert) {
      if (w->sysMenu) DestroyMenuTree(w->sysMenu);
      w->sysMenu = nullptr;
      return nullptr;
    }
    if (w->sysMenu) return w->sysMenu;
  }
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, SC_RESTORE, u"&Restore");
  AppendMenuW(m, MF_STRING, SC_MOVE, u"&Move");
  AppendMenuW(m, MF_STRING, SC_SIZE, u"&Size");
  AppendMenuW(m, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
  AppendMenuW(m, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
  std::lock_guard lock(S().lock);
  if (Window* w = Find(hwnd)) w->sysMenu = m;
  return m;
}

namespace {

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 9;

// The rectangles of a popup menu's items, in the popup's client coordinates.
std::vector<RECT> PopupLayout(HMENU menu, HWND owner, int* width) {
  std::vector<Item> items;
  {
    std::lock_guard lock(S().lock);
    if (Menu* m = Get(menu)) items = m->items;
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  std::vector<RECT> rects;
  int y = 3, w = 100;
  for (const Item& it : items) {
    int h = (it.type & MFT_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    if (it.type & MFT_OWNERDRAW) {
      SIZE size = it.size;
      if (!it.measured) {
        MEASUREITEMSTRUCT mi{ODT_MENU, 0, it.id, 0, 0, it.data};
        SendMessageW(owner, WM_MEASUREITEM, 0, LPARAM(&mi));
        size = {LONG(mi.itemWidth), LONG(mi.itemHeight)};
        std::lock_guard lock(S().lock);
        if (Menu* m = Get(menu); m && rects.size() < m->items.size()) {
          m->items[rects.size()].measured = true;
          m->items[rects.size()].size = size;
        }
      }
      h = int(size.cy);
      w = std::max(w, int(size.cx) + 40);
    } else if (!(it.type & MFT_SEPARATOR)) {
      SIZE sz{};
      GetTextExtentPoint32W(dc, it.text.data(), int(it.text.size()), &sz);
      w = std::max(w, int(sz.cx) + 60);
    }
    rects.push_back({3, y, 0, y + h});
    y += h;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  for (RECT& r : rects) r.right = w - 3;
  *width = w;
  return rects;
}

struct Tracking {
  HMENU menu;
  HWND owner;
  HWND popup;
  std::vector<RECT> rects;
  int selected = -1;
  UINT result = 0;
  bool done = false;
  Tracking* parent = nullptr;  // the popup a submenu opened from
  bool fromBar = false;        // opened from a menu-bar item: Left and Right move along the bar
  int barMove = 0;             // -1 or 1 when the user moved along the bar
  bool closeAll = false;       // a click outside every popup of the chain
};
thread_local Tracking* tracking = nullptr;

// The outermost popup of the chain `t` belongs to.
Tracking* Root(Tracking* t) {
  while (t && t->parent) t = t->parent;
  return t;
}

bool RunPopup(Tracking& t, int x, int y, int width, int height);

// The mark of a checked item in the 20 pixels left of its text: a bullet for a radio-check item,
// else a check mark.
void DrawCheckMark(HDC dc, const RECT& item, bool radio, COLORREF ink) {
  const int cx = item.left + 10, cy = (item.top + item.bottom) / 2;
  if (radio) {
    HBRUSH brush = CreateSolidBrush(ink);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, cx - 3, cy - 3, cx + 4, cy + 4);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    return;
  }
  HPEN pen = CreatePen(PS_SOLID, 2, ink);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  MoveToEx(dc, cx - 4, cy, nullptr);
  LineTo(dc, cx - 1, cy + 3);
  LineTo(dc, cx + 4, cy - 3);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void DrawPopup(HWND hwnd, HDC dc) {
  Tracking* t = tracking;
  if (!t) return;
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
  DrawEdge(dc, &client, EDGE_RAISED, BF_RECT);
  std::vector<Item> items;
  {
    std::lock_guard lock(S().lock);
    if (Menu* m = Get(t->menu)) items = m->items;
  }
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < items.size() && i < t->rects.size(); ++i) {
    const Item& it = items[i];
    RECT r = t->rects[i];
    const bool selected = int(i) == t->selected;
    if (it.type & MFT_SEPARATOR) {
      RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      continue;
    }
    if (it.type & MFT_OWNERDRAW) {
      DRAWITEMSTRUCT di{ODT_MENU, 0, it.id, ODA_DRAWENTIRE, UINT((selected ? ODS_SELECTED : 0) | ((it.state & MF_GRAYED) ? ODS_GRAYED : 0) | ((it.state & MF_CHECKED) ? ODS_CHECKED : 0)),
                        reinterpret_cast<HWND>(t->menu), dc, r, it.data};
      SendMessageW(t->owner, WM_DRAWITEM, 0, LPARAM(&di));
      continue;
    }
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor((it.state & MF_GRAYED) ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    std::u16string text = it.text, accel;
    if (auto tab = text.find(u'\t'); tab != std::u16string::npos) {
      accel = text.substr(tab + 1);
      text.resize(tab);
    }
    RECT tr{r.left + 20, r.top, r.right - 8, r.bottom};
    DrawTextW(dc, text.data(), int(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (!accel.empty()) DrawTextW(dc, accel.data(), int(accel.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    if (it.sub) {
      const RECT mark{r.right - 16, r.top, r.right - 4, r.bottom};
      DrawArrowGlyph(dc, mark, false, true, GetSysColorBrush(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    }
    if (it.state & MF_CHECKED)
      DrawCheckMark(dc, r, it.type & MFT_RADIOCHECK, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  }
  SelectObject(dc, old);
}

int ItemAt(POINT client) {
  Tracking* t = tracking;
  for (size_t i = 0; t && i < t->rects.size(); ++i)
    if (PtInRect(&t->rects[i], client)) return int(i);
  return -1;
}

// The selected item of a popup that is up carries MF_HILITE, as owner-drawn and skinned menus read it.
void Highlight(HMENU menu, int index, bool on) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m || index < 0 || size_t(index) >= m->items.size()) return;
  UINT& state = m->items[size_t(index)].state;
  state = on ? state | MF_HILITE : state & ~MF_HILITE;
}

void Select(int index) {
  Tracking* t = tracking;
  if (!t || index == t->selected) return;
  Highlight(t->menu, t->selected, false);
  Highlight(t->menu, index, true);
  t->selected = index;
  if (index >= 0) {
    UINT id = GetMenuItemID(t->menu, index);
    UINT state = GetMenuState(t->menu, UINT(index), MF_BYPOSITION);
    if (id == UINT(-1)) id = UINT(index);
    SendMessageW(t->owner, WM_MENUSELECT, MAKEWPARAM(int(id), int(state & 0xFFFF) | int(MF_HILITE)),
                 LPARAM(t->menu));
  }
  InvalidateRect(t->popup, nullptr, FALSE);
}

// Opens the submenu of item `index` to the right of it and runs it; what is chosen there ends this
// popup too, as does a click outside every popup.
void OpenSubmenu(int index) {
  Tracking* t = tracking;
  HMENU sub = GetSubMenu(t->menu, index);
  if (!sub || index >= int(t->rects.size())) return;
  SendMessageW(t->owner, WM_INITMENUPOPUP, WPARAM(sub), MAKELPARAM(index, FALSE));
  Tracking child{sub, t->owner, nullptr, {}};
  child.parent = t;
  int width = 0;
  child.rects = PopupLayout(sub, t->owner, &width);
  const int height = (child.rects.empty() ? 6 : int(child.rects.back().bottom) + 3) + 2;
  POINT at{t->rects[size_t(index)].right, t->rects[size_t(index)].top - 3};
  ClientToScreen(t->popup, &at);
  if (!child.rects.empty()) child.selected = 0;
  RunPopup(child, at.x, at.y, width, height);
  SendMessageW(t->owner, WM_UNINITMENUPOPUP, WPARAM(sub), 0);
  if (child.result || child.closeAll || Root(t)->barMove) {
    t->result = child.result;
    t->closeAll = child.closeAll;
    t->done = true;
  }
  InvalidateRect(t->popup, nullptr, FALSE);
}

void Choose(int index) {
  Tracking* t = tracking;
  if (!t || index < 0) return;
  UINT state = GetMenuState(t->menu, UINT(index), MF_BYPOSITION);
  if (state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) return;
  if (state & MF_POPUP) {
    Select(index);
    OpenSubmenu(index);
    return;
  }
  t->result = GetMenuItemID(t->menu, index);
  t->done = true;
}

}  // namespace

int jov::user::MnemonicItem(HMENU menu, WCHAR ch) {
  std::lock_guard lock(S().lock);
  Menu* m = Get(menu);
  if (!m || !ch) return -1;
  const char16_t want = QChar(ch).toUpper().unicode();
  for (size_t i = 0; i < m->items.size(); ++i) {
    const std::u16string& text = m->items[i].text;
    for (size_t k = text.find(u'&'); k != std::u16string::npos && k + 1 < text.size(); k = text.find(u'&', k + 2))
      if (text[k + 1] != u'&') {
        if (QChar(text[k + 1]).toUpper().unicode() == want) return int(i);
        break;
      }
  }
  return -1;
}

namespace {

LRESULT PopupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case MN_GETHMENU:
      return tracking ? LRESULT(tracking->menu) : 0;
    case 0x01E2:  // the popup's selected item
      return tracking ? tracking->selected : -1;
    case 0x01E5:  // select the item at a position
      Select(int(wParam));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      DrawPopup(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      // The item under the pointer is selected through the popup's own message, which a window that
      // subclasses the popup sees.
      if (const int item = ItemAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); tracking && item != tracking->selected)
        SendMessageW(hwnd, 0x01E5, WPARAM(item), 0);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      Choose(ItemAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      RECT client;
      GetClientRect(hwnd, &client);
      if (!PtInRect(&client, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) && tracking) {
        // Outside this popup: a click on a popup it opened from closes only this one.
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &p);
        tracking->closeAll = true;
        for (Tracking* up = tracking->parent; up; up = up->parent)
          if (RECT r; GetWindowRect(up->popup, &r) && PtInRect(&r, p)) tracking->closeAll = false;
        tracking->done = true;
      }
      return 0;
    }
    case WM_KEYDOWN: {
      Tracking* t = tracking;
      if (!t) return 0;
      const int n = int(t->rects.size());
      auto step = [&](int dir) {
        int i = t->selected >= 0 ? t->selected : dir > 0 ? -1 : n;  // nothing selected: the first or the last
        for (int k = 0; k < n; ++k) {
          i = (i + dir + n) % n;
          if (!(GetMenuState(t->menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR)) break;
        }
        Select(i);
      };
      const bool onSubmenu = t->selected >= 0 && (GetMenuState(t->menu, UINT(t->selected), MF_BYPOSITION) & MF_POPUP);
      if (wParam == WPARAM(VK_DOWN) && n) step(1);
      else if (wParam == WPARAM(VK_UP) && n) step(-1);
      else if (wParam == WPARAM(VK_RETURN)) Choose(t->selected);
      else if (wParam == WPARAM(VK_ESCAPE)) t->done = true;
      else if (wParam == WPARAM(VK_RIGHT) && onSubmenu) Choose(t->selected);
      else if (wParam == WPARAM(VK_LEFT) && t->parent) t->done = true;  // back to the popup it opened from
      else if ((wParam == WPARAM(VK_RIGHT) || wParam == WPARAM(VK_LEFT)) && Root(t)->fromBar) {
        Root(t)->barMove = wParam == WPARAM(VK_RIGHT) ? 1 : -1;
        t->done = true;
      }
      return 0;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
      // An item's underlined letter chooses it.
      if (tracking) Choose(MnemonicItem(tracking->menu, WCHAR(wParam)));
      return 0;
    case WM_CANCELMODE:
      if (tracking) tracking->done = true;
      return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void jov::user::RegisterMenuClass() {
  {
    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = PopupProc;
    wc.hInstance = User32Module();
    wc.lpszClassName = u"#32768";
    RegisterClassExW(&wc);
  }
}

namespace {

bool RunPopup(Tracking& t, int x, int y, int width, int height) {
  Tracking* outer = tracking;
  tracking = &t;
  t.popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"#32768", nullptr, WS_POPUP, x, y, width, height, t.owner,
                            nullptr, User32Module(), nullptr);
  if (!t.popup) {
    tracking = outer;
    return false;
  }
  Highlight(t.menu, t.selected, true);
  ShowWindow(t.popup, SW_SHOWNA);
  HWND oldCapture = SetCapture(t.popup);
  MSG msg;
  while (!t.done) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));
      t.closeAll = true;
      break;
    }
    if (HasHooks(WH_MSGFILTER) && CallHooks(WH_MSGFILTER, MSGF_MENU, 0, LPARAM(&msg))) continue;
    // Mouse and keys go to the popup while it is up.
    if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) && msg.hwnd != t.popup) {
      POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      ClientToScreen(msg.hwnd, &p);
      ScreenToClient(t.popup, &p);
      msg.hwnd = t.popup;
      msg.lParam = MAKELPARAM(p.x, p.y);
    }
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) msg.hwnd = t.popup;
    if (msg.message == WM_CANCELMODE) t.done = t.closeAll = true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ReleaseCapture();
  if (oldCapture) SetCapture(oldCapture);
  Highlight(t.menu, t.selected, false);
  DestroyWindow(t.popup);
  tracking = outer;
  return true;
}

}  // namespace

namespace {

// TrackPopupMenu's work; a popup opened from the menu bar (`barMove` given) ends when the user moves
// along the bar with Left or Right, and says which way.
BOOL Track(HMENU menu, UINT flags, int x, int y, HWND owner, int* barMove) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) return FALSE;
  if (tracking) {
    SetLastError(1401);
    return FALSE;
  }
  const bool notify = !(flags & TPM_NONOTIFY);
  if (notify) {
    SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(owner, WM_INITMENU, WPARAM(menu), 0);
    SendMessageW(owner, WM_INITMENUPOPUP, WPARAM(menu), 0);
  }
  Tracking t{menu, owner, nullptr, {}};
  t.fromBar = barMove != nullptr;
  int width = 0;
  t.rects = PopupLayout(menu, owner, &width);
  const int height = (t.rects.empty() ? 6 : int(t.rects.back().bottom) + 3) + 2;
  if (flags & TPM_RIGHTALIGN) x -= width;
  else if (flags & TPM_CENTERALIGN) x -= width / 2;
  if (flags & TPM_BOTTOMALIGN) y -= height;
  else if (flags & TPM_VCENTERALIGN) y -= height / 2;
  if (!RunPopup(t, x, y, width, height)) return FALSE;
  if (notify) {
    SendMessageW(owner, WM_UNINITMENUPOPUP, WPARAM(menu), 0);
    SendMessageW(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  }
  if (barMove) *barMove = t.barMove;
  if (flags & TPM_RETURNCMD) return BOOL(t.result);
  if (t.result && notify) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(int(t.result), 0), 0);
  return TRUE;
}

}  // namespace

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return Track(menu, flags, x, y, owner, nullptr);
}

void jov::user::TrackMenuBarItem(HWND hwnd, int index) {
  HMENU bar = GetMenu(hwnd);
  RECT r;
  if (!bar || index < 0 || !GetMenuItemRect(hwnd, bar, UINT(index), &r)) return;
  // An item with a popup opens it below itself; a plain item is a command of its own.
  if (!GetSubMenu(bar, index)) {
    if (!(GetMenuState(bar, UINT(index), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)))
      PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(int(GetMenuItemID(bar, index)), 0), 0);
    return;
  }
  const int count = GetMenuItemCount(bar);
  for (;;) {
    int move = 0;
    GetMenuItemRect(hwnd, bar, UINT(index), &r);
    Track(GetSubMenu(bar, index), TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, hwnd, &move);
    if (!move) return;
    // Left and Right go to the next item along the bar that opens a popup, round the ends.
    int next = index;
    do next = (next + move + count) % count;
    while (next != index && (!GetSubMenu(bar, next) || (GetMenuState(bar, UINT(next), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED))));
    index = next;
  }
}

BOOL EndMenu() {
  if (!tracking) return FALSE;
  PostMessageW(tracking->popup, WM_CANCELMODE, 0, 0);
  return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect) {
  if (!rect) return FALSE;
  // A popup that is up: the submenu being tracked or one of the popups it opened from.
  for (Tracking* t = tracking; t; t = t->parent)
    if (t->menu == menu) {
      if (item >= t->rects.size()) return FALSE;
      *rect = t->rects[item];
      POINT p{0, 0};
      ClientToScreen(t->popup, &p);
      OffsetRect(rect, p.x, p.y);
      return TRUE;
    }
  // A menu bar item: laid out left to right below the caption.
  if (!hwnd || GetMenu(hwnd) != menu) return FALSE;
  const int count = GetMenuItemCount(menu);
  if (int(item) >= count) return FALSE;
  RECT win;
  GetWindowRect(hwnd, &win);
  DWORD style = DWORD(GetWindowLongW(hwnd, GWL_STYLE));
  RECT in = NonClientInsets(style, DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE)), false);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int x = win.left + in.left;
  for (UINT i = 0; i <= item; ++i) {
    WCHAR buf[128];
    int len = GetMenuStringW(menu, i, buf, 128, MF_BYPOSITION);
    SIZE sz{};
    GetTextExtentPoint32W(dc, buf, len, &sz);
    *rect = {x, win.top + in.top, x + sz.cx + 16, win.top + in.top + GetSystemMetrics(SM_CYMENU)};
    x = rect->right;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return TRUE;
}
