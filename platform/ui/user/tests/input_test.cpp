// The keyboard layout's scan codes, virtual keys, characters and key names, and the pointer's
// cursor.
#include <QGuiApplication>
#include <QWindow>

#include "user_fixture.h"

namespace {

std::u16string KeyName(LONG lParam) {
  char16_t buf[32];
  const int n = GetKeyNameTextW(lParam, buf, 32);
  return std::u16string(buf, size_t(n));
}

LONG Scan(UINT scan, bool extended = false, bool dontCare = false) {
  return LONG((scan << 16) | (extended ? 1u << 24 : 0) | (dontCare ? 1u << 25 : 0));
}

TEST(KeyboardLayout, ScanCodesVirtualKeysAndCharacters) {
  struct Case {
    UINT vk, scan, scanEx, character;
  };
  // The extended keys (E0 prefix) only show it in the _EX form; left and right keys share a scan
  // code's virtual key unless the _EX form asks.
  const Case cases[] = {{'A', 0x1E, 0x1E, 'A'},          {'0', 0x0B, 0x0B, '0'},
                        {VK_OEM_1, 0x27, 0x27, ';'},     {VK_OEM_5, 0x2B, 0x2B, '\\'},
                        {VK_RETURN, 0x1C, 0x1C, '\r'},   {VK_SPACE, 0x39, 0x39, ' '},
                        {VK_SHIFT, 0x2A, 0x2A, 0},       {VK_RSHIFT, 0x36, 0x36, 0},
                        {VK_RCONTROL, 0x1D, 0xE01D, 0},  {VK_HOME, 0x47, 0xE047, 0},
                        {VK_DELETE, 0x53, 0xE053, 0},    {VK_DIVIDE, 0x35, 0xE035, '/'},
                        {VK_NUMPAD0 + 7, 0x47, 0x47, '7'}, {VK_F12, 0x58, 0x58, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC), c.scan);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_VSC_EX), c.scanEx);
    EXPECT_EQ(MapVirtualKeyW(c.vk, MAPVK_VK_TO_CHAR), c.character);
  }
  EXPECT_EQ(MapVirtualKeyW(0x36, MAPVK_VSC_TO_VK), UINT(VK_SHIFT));
  EXPECT_EQ(MapVirtualKeyW(0x36, MAPVK_VSC_TO_VK_EX), UINT(VK_RSHIFT));
  EXPECT_EQ(MapVirtualKeyW(0xE01D, MAPVK_VSC_TO_VK_EX), UINT(VK_RCONTROL));
  EXPECT_EQ(MapVirtualKeyW(0xE01D, MAPVK_VSC_TO_VK), 0u);
  EXPECT_EQ(MapVirtualKeyW(0x47, MAPVK_VSC_TO_VK), UINT(VK_HOME));  // the keypad with Num Lock off
  EXPECT_EQ(MapVirtualKeyW(0x7F, MAPVK_VSC_TO_VK), 0u);
  EXPECT_EQ(MapVirtualKeyW(0xFF, MAPVK_VK_TO_VSC), 0u);
  EXPECT_EQ(MapVirtualKeyW('A', 9), 0u);
}

TEST(KeyboardLayout, KeyNames) {
  const std::pair<LONG, std::u16string> cases[] = {
      {Scan(0x1E), u"A"},          {Scan(0x01), u"Esc"},        {Scan(0x1C), u"Enter"},
      {Scan(0x1C, true), u"Num Enter"}, {Scan(0x53), u"Num Del"}, {Scan(0x53, true), u"Delete"},
      {Scan(0x1D, true), u"Right Ctrl"}, {Scan(0x1D, true, true), u"Ctrl"}, {Scan(0x36), u"Right Shift"},
      {Scan(0x36, false, true), u"Shift"}, {Scan(0x44), u"F10"},  {Scan(0x58), u"F12"},
      {Scan(0x2A, true), u"Shift"},  // no extended form: the key itself
      {Scan(0x35), u"/"},          {Scan(0x7F), u""}};
  for (const auto& [lParam, name] : cases) {
    SCOPED_TRACE(lParam);
    EXPECT_EQ(KeyName(lParam), name);
  }
  // The name is cut to the buffer, which always ends in a null.
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetKeyNameTextW(Scan(0x0E), small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"Bac");
  EXPECT_EQ(GetKeyNameTextW(Scan(0x0E), nullptr, 4), 0);
}

TEST_F(UserTest, KeyMessagesCarryTheScanCodeAndExtendedBit) {
  HWND w = Make(WS_POPUP | WS_VISIBLE, u"keys");
  SetFocus(w);
  Pump();
  INPUT keys[2]{};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = VK_DELETE;
  keys[1].ki.wVk = 'A';
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(KeyName(LONG(msg.lParam)), u"Delete");
  EXPECT_TRUE(msg.lParam & (1 << 24));
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYUP);
  EXPECT_EQ(msg.lParam, LPARAM(1 | (0x1E << 16) | (3u << 30)));
  keys[0].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, keys, sizeof(INPUT));
  Pump();
  DestroyWindow(w);
}

}  // namespace
