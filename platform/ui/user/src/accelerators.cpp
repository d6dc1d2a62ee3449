// TranslateAcceleratorW: a key message that matches an entry of an accelerator table becomes a
// WM_COMMAND (high word 1) or WM_SYSCOMMAND to the window, after the window's menu had its chance to
// update the command (WM_INITMENU, WM_INITMENUPOPUP); a disabled menu item sends nothing.
#include <vector>

#include "wm.h"

namespace {

// The popup of `menu` (at any depth) holding the command `id` as an item, and its position in its parent.
HMENU PopupHolding(HMENU menu, UINT id, int* position) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (!sub) continue;
    for (int j = 0, n = GetMenuItemCount(sub); j < n; ++j)
      if (!GetSubMenu(sub, j) && GetMenuItemID(sub, j) == id) {
        *position = i;
        return sub;
      }
    if (HMENU deeper = PopupHolding(sub, id, position)) return deeper;
  }
  return nullptr;
}

bool Matches(const ACCEL& a, const MSG& msg) {
  const bool keyDown = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool character = msg.message == WM_CHAR || msg.message == WM_SYSCHAR;
  const bool alt = GetKeyState(VK_MENU) < 0;
  if (a.fVirt & FVIRTKEY) {
    if (!keyDown || a.key != WORD(msg.wParam)) return false;
    const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    return shift == bool(a.fVirt & FSHIFT) && control == bool(a.fVirt & FCONTROL) && alt == bool(a.fVirt & FALT);
  }
  // A character entry: the character itself, with Alt only when the entry asks for it.
  return character && a.key == WORD(msg.wParam) && alt == bool(a.fVirt & FALT);
}

}  // namespace

int TranslateAcceleratorW(HWND hwnd, HACCEL table, LPMSG msg) {
  if (!msg || !table) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_CHAR &&
      msg->message != WM_SYSCHAR)
    return 0;
  const int count = CopyAcceleratorTableW(table, nullptr, 0);
  std::vector<ACCEL> entries(size_t(count > 0 ? count : 0));
  if (entries.empty() || CopyAcceleratorTableW(table, entries.data(), count) != count) return 0;
  for (const ACCEL& a : entries) {
    if (!Matches(a, *msg)) continue;
    // The command goes through the window's menu first, as when the user opens it.
    bool enabled = IsWindowEnabled(hwnd);
    if (HMENU menu = GetMenu(hwnd); menu && enabled) {
      SendMessageW(hwnd, WM_INITMENU, WPARAM(menu), 0);
      int position = 0;
      if (HMENU popup = PopupHolding(menu, a.cmd, &position)) {
        SendMessageW(hwnd, WM_INITMENUPOPUP, WPARAM(popup), MAKELPARAM(position, FALSE));
        enabled = !(GetMenuState(popup, a.cmd, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
      }
    }
    if (enabled) SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}
