// The keyboard layout: scan codes, virtual keys, characters and key names of a US keyboard.
#include <algorithm>
#include <vector>

#include "wm.h"

namespace {

// One key: its scan code (0xE0xx for an extended key), the virtual key it sends (the left one of a
// pair; with Num Lock off for the keypad) and its name.
struct Key {
  UINT scan;
  UINT vk;
  std::u16string name;
};

UINT Generic(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
  }
  return vk;
}

UINT CharacterKey(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
  static const std::u16string oem = u";=,-./`[\\]'";
  static const UINT vks[] = {VK_OEM_1, VK_OEM_PLUS,  VK_OEM_COMMA, VK_OEM_MINUS, VK_OEM_PERIOD, VK_OEM_2,
                             VK_OEM_3, VK_OEM_4,     VK_OEM_5,     VK_OEM_6,     VK_OEM_7};
  return vks[oem.find(c)];
}

// Where a virtual key is sent by two keys, the first listed is the one it maps to: the main Enter
// before the keypad's, the extended arrows and editing keys before the keypad's (which send them
// only with Num Lock off).
const std::vector<Key>& Layout() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> k = {
        {0x01, VK_ESCAPE, u"Esc"},         {0x0E, VK_BACK, u"Backspace"},       {0x0F, VK_TAB, u"Tab"},
        {0x1C, VK_RETURN, u"Enter"},       {0xE01C, VK_RETURN, u"Num Enter"},   {0x1D, VK_LCONTROL, u"Ctrl"},
        {0xE01D, VK_RCONTROL, u"Right Ctrl"}, {0x2A, VK_LSHIFT, u"Shift"},      {0x36, VK_RSHIFT, u"Right Shift"},
        {0x38, VK_LMENU, u"Alt"},          {0xE038, VK_RMENU, u"Right Alt"},    {0x39, VK_SPACE, u"Space"},
        {0x3A, VK_CAPITAL, u"Caps Lock"},  {0x45, VK_NUMLOCK, u"Num Lock"},     {0x46, VK_SCROLL, u"Scroll Lock"},
        {0xE035, VK_DIVIDE, u"Num /"},     {0x37, VK_MULTIPLY, u"Num *"},       {0x4A, VK_SUBTRACT, u"Num -"},
        {0x4E, VK_ADD, u"Num +"},          {0xE047, VK_HOME, u"Home"},          {0xE048, VK_UP, u"Up"},
        {0xE049, VK_PRIOR, u"Page Up"},    {0xE04B, VK_LEFT, u"Left"},          {0xE04D, VK_RIGHT, u"Right"},
        {0xE04F, VK_END, u"End"},          {0xE050, VK_DOWN, u"Down"},          {0xE051, VK_NEXT, u"Page Down"},
        {0xE052, VK_INSERT, u"Insert"},    {0xE053, VK_DELETE, u"Delete"},      {0x47, VK_HOME, u"Num 7"},
        {0x48, VK_UP, u"Num 8"},           {0x49, VK_PRIOR, u"Num 9"},          {0x4B, VK_LEFT, u"Num 4"},
        {0x4C, VK_CLEAR, u"Num 5"},        {0x4D, VK_RIGHT, u"Num 6"},          {0x4F, VK_END, u"Num 1"},
        {0x50, VK_DOWN, u"Num 2"},         {0x51, VK_NEXT, u"Num 3"},           {0x52, VK_INSERT, u"Num 0"},
        {0x53, VK_DELETE, u"Num Del"},     {0x57, VK_F11, u"F11"},              {0x58, VK_F12, u"F12"}};
    for (UINT f = 0; f < 10; ++f) k.push_back({0x3B + f, VK_F1 + f, u"F" + std::u16string(f == 9 ? u"10" : std::u16string(1, char16_t(u'1' + f)))});
    // The character keys, row by row from their first scan code.
    const std::pair<UINT, std::u16string> rows[] = {
        {0x02, u"1234567890-="}, {0x10, u"QWERTYUIOP[]"}, {0x1E, u"ASDFGHJKL;'`"}, {0x2B, u"\\ZXCVBNM,./"}};
    for (const auto& [first, row] : rows)
      for (size_t i = 0; i < row.size(); ++i) k.push_back({first + UINT(i), CharacterKey(row[i]), row.substr(i, 1)});
    return k;
  }();
  return keys;
}

const Key* ByScan(UINT scan) {
  for (const Key& k : Layout())
    if (k.scan == scan) return &k;
  return nullptr;
}

const Key* ByVirtualKey(UINT vk) {
  for (const Key& k : Layout())
    if (k.vk == vk || Generic(k.vk) == vk) return &k;
  // The keypad's digits (sent with Num Lock on) and the keypad's point.
  if (vk >= UINT(VK_NUMPAD0) && vk <= UINT(VK_NUMPAD0) + 9) {
    static const UINT scans[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    return ByScan(scans[vk - VK_NUMPAD0]);
  }
  if (vk == UINT(VK_DECIMAL)) return ByScan(0x53);
  return nullptr;
}

UINT Character(UINT vk) {
  if (vk >= UINT(VK_NUMPAD0) && vk <= UINT(VK_NUMPAD0) + 9) return u'0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_BACK: return u'\b';
    case VK_TAB: return u'\t';
    case VK_RETURN: return u'\r';
    case VK_ESCAPE: return 0x1B;
    case VK_SPACE: return u' ';
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
  }
  for (const Key& k : Layout())
    if (k.vk == vk && k.name.size() == 1) return k.name[0];
  return 0;
}

}  // namespace

UINT MapVirtualKeyW(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
      const Key* k = ByVirtualKey(code);
      if (!k) return 0;
      return mapType == MAPVK_VK_TO_VSC ? k->scan & 0xFF : k->scan;
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
      // Only the extended form takes an E0 prefix and tells the left and right keys apart.
      if (mapType == MAPVK_VSC_TO_VK && code > 0xFF) return 0;
      const Key* k = ByScan(code);
      if (!k) return 0;
      return mapType == MAPVK_VSC_TO_VK ? Generic(k->vk) : k->vk;
    }
    case MAPVK_VK_TO_CHAR: return Character(code);
  }
  return 0;
}

int GetKeyNameTextW(LONG lParam, LPWSTR name, int size) {
  if (!name || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT scan = (lParam >> 16) & 0xFF;
  const Key* k = nullptr;
  if (lParam & (1 << 24)) k = ByScan(0xE000 | scan);
  if (!k) k = ByScan(scan);
  // The "do not care" bit names the right Shift and Ctrl as the left ones.
  if (k && (lParam & (1 << 25)) && (k->vk == UINT(VK_RSHIFT) || k->vk == UINT(VK_RCONTROL)))
    k = ByVirtualKey(Generic(k->vk));
  const std::u16string text = k ? k->name : std::u16string();
  const int n = std::min<int>(int(text.size()), size - 1);
  std::copy_n(text.data(), n, name);
  name[n] = 0;
  return n;
}

namespace jov::user {

LPARAM KeyMessageData(int vk, bool alt, bool up) {
  const UINT scan = MapVirtualKeyW(UINT(vk), MAPVK_VK_TO_VSC_EX);
  return 1 | (LPARAM(scan & 0xFF) << 16) | ((scan & 0xE000) ? (LPARAM(1) << 24) : 0) | (alt ? (LPARAM(1) << 29) : 0) |
         (up ? (LPARAM(3) << 30) : 0);
}

}  // namespace jov::user
