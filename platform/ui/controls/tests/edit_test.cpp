// Edit: selection and replacement, the text limit, line messages of a multiline edit, keys and
// mouse selection, the clipboard, password and read-only edits, notifications and the look.
#include "controls_fixture.h"

namespace controls_test {
namespace {

std::u16string TextOf(HWND h) {
  std::u16string s(size_t(GetWindowTextLengthW(h)) + 1, u'\0');
  s.resize(size_t(GetWindowTextW(h, s.data(), int(s.size()))));
  return s;
}

std::pair<DWORD, DWORD> Sel(HWND h) {
  DWORD from = 0, to = 0;
  SendMessageW(h, EM_GETSEL, WPARAM(&from), LPARAM(&to));
  return {from, to};
}

TEST_F(ControlsTest, EditSelectionAndReplacementFollowTheDocumentedCases) {
  HWND e = Make(WC_EDITW, u"Cartridge", ES_AUTOHSCROLL | WS_BORDER, 40);
  EXPECT_TRUE(GetWindowLongW(e, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);  // the border became the sunken edge
  EXPECT_FALSE(GetWindowLongW(e, GWL_STYLE) & WS_BORDER);
  const struct {
    WPARAM start;
    LPARAM end;
    std::pair<DWORD, DWORD> sel;
  } cases[] = {
      {0, -1, {0, 9}},   // everything
      {2, 5, {2, 5}},    // a range
      {5, 2, {2, 5}},    // reversed: reported in order
      {3, 100, {3, 9}},  // an end past the text is the text's end
  };
  for (const auto& c : cases) {
    SendMessageW(e, EM_SETSEL, c.start, c.end);
    EXPECT_EQ(Sel(e), c.sel) << c.start << "," << c.end;
  }
  // A start of -1 removes the selection and keeps the caret.
  SendMessageW(e, EM_SETSEL, WPARAM(-1), 0);
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{9, 9}));
  EXPECT_EQ(SendMessageW(e, EM_GETSEL, 0, 0), MAKELRESULT(9, 9));
  parentLog.Take();
  SendMessageW(e, EM_SETSEL, 0, 4);
  SendMessageW(e, EM_REPLACESEL, TRUE, LPARAM(u"Disc"));
  EXPECT_EQ(TextOf(e), u"Discridge");
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{4, 4}));
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), TRUE);
  // Notifications: before the change is shown, then after.
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(40, EN_UPDATE), Command(40, EN_CHANGE)}));
  // The limit: the default, a new one, what is cut off and the parent's EN_MAXTEXT.
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 30000);
  SendMessageW(e, EM_LIMITTEXT, 12, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 12);
  SendMessageW(e, EM_SETSEL, 9, 9);
  SendMessageW(e, EM_REPLACESEL, FALSE, LPARAM(u" slot 3"));
  EXPECT_EQ(TextOf(e), u"Discridge sl");
  EXPECT_EQ(parentLog.Take(),
            (std::vector<std::string>{Command(40, EN_MAXTEXT), Command(40, EN_UPDATE), Command(40, EN_CHANGE)}));
  SendMessageW(e, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
  // WM_SETTEXT of a single-line edit tells the parent too, and keeps the first line only.
  SetWindowTextW(e, u"one\r\ntwo");
  EXPECT_EQ(TextOf(e), u"one");
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(40, EN_UPDATE), Command(40, EN_CHANGE)}));
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(e, EM_GETMARGINS, 0, 0), MAKELRESULT(1, 1));
  SendMessageW(e, EM_SETMARGINS, EC_LEFTMARGIN, MAKELPARAM(5, 0));
  EXPECT_EQ(SendMessageW(e, EM_GETMARGINS, 0, 0), MAKELRESULT(5, 1));
}

TEST_F(ControlsTest, MultilineEditAnswersItsLines) {
  HWND e = Make(WC_EDITW, u"first\r\nsecond line\r\n\r\nlast", ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL, 41,
                {10, 10, 200, 40});
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 4);
  const struct {
    int line;
    LRESULT index;
  } indexes[] = {{0, 0}, {1, 7}, {2, 20}, {3, 22}, {4, -1}};
  for (const auto& c : indexes) EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, WPARAM(c.line), 0), c.index) << c.line;
  const struct {
    int at;
    LRESULT length;
  } lengths[] = {{0, 5}, {8, 11}, {20, 0}, {22, 4}, {1000, 0}};
  for (const auto& c : lengths) EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, WPARAM(c.at), 0), c.length) << c.at;
  // EM_GETLINE: the buffer's first word is its size; no terminator is added.
  WCHAR buffer[16] = {};
  buffer[0] = 6;
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 1, LPARAM(buffer)), 6);
  EXPECT_EQ(std::u16string(buffer, 6), u"second");
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 9, LPARAM(buffer)), 0);
  // The caret's line for -1; the unselected rest of the selected lines.
  SendMessageW(e, EM_SETSEL, 9, 24);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, WPARAM(-1), 0), 22);
  EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, WPARAM(-1), 0), 2 + 2);
  // Scrolling to the caret moves the first visible line; the scroll bar follows.
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  SendMessageW(e, EM_SETSEL, 24, 24);
  SendMessageW(e, EM_SCROLLCARET, 0, 0);
  EXPECT_GT(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_EQ(GetScrollPos(e, SB_VERT), SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  SendMessageW(e, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  // Without ES_AUTOHSCROLL the lines wrap at the width, after a space.
  HWND wrap = Make(WC_EDITW, u"aaaa bbbb cccc dddd eeee", ES_MULTILINE, 42, {10, 60, 70, 120});
  EXPECT_GT(SendMessageW(wrap, EM_GETLINECOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(wrap, EM_LINEINDEX, 1, 0) % 5, 0);
}

TEST_F(ControlsTest, EditKeysMouseAndClipboard) {
  HWND e = Make(WC_EDITW, u"", ES_AUTOHSCROLL, 43, {10, 10, 200, 30});
  SetFocus(e);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(43, EN_SETFOCUS)}));
  for (char16_t c : std::u16string(u"drive 7")) SendMessageW(e, WM_CHAR, c, 0);
  EXPECT_EQ(TextOf(e), u"drive 7");
  Key(VK_HOME);
  Key(VK_RIGHT, true);
  Key(VK_RIGHT, true);
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{0, 2}));
  Key(VK_END, true);
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{0, 7}));
  Key(VK_LEFT);  // collapses to the selection's start
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{0, 0}));
  Key(VK_DELETE);
  SendMessageW(e, WM_CHAR, u'\b', 0);  // nothing before the caret
  EXPECT_EQ(TextOf(e), u"rive 7");
  // Copy, cut and paste through the clipboard.
  SendMessageW(e, EM_SETSEL, 0, 4);
  SendMessageW(e, WM_COPY, 0, 0);
  SendMessageW(e, EM_SETSEL, 6, 6);
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(TextOf(e), u"rive 7rive");
  SendMessageW(e, EM_SETSEL, 4, 6);
  SendMessageW(e, WM_CUT, 0, 0);
  EXPECT_EQ(TextOf(e), u"riverive");
  SendMessageW(e, EM_SETSEL, 0, 0);
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(TextOf(e), u" 7riverive");
  SendMessageW(e, EM_SETSEL, 0, 2);
  SendMessageW(e, WM_CLEAR, 0, 0);
  EXPECT_EQ(TextOf(e), u"riverive");
  // The mouse: a press places the caret, a drag selects.
  SendMessageW(e, WM_LBUTTONDOWN, MK_LBUTTON, At(0, 5));
  SendMessageW(e, WM_MOUSEMOVE, MK_LBUTTON, At(500, 5));
  SendMessageW(e, WM_LBUTTONUP, 0, At(500, 5));
  EXPECT_EQ(Sel(e), (std::pair<DWORD, DWORD>{0, 8}));
  parentLog.Take();
  SetFocus(parent_);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Command(43, EN_KILLFOCUS)}));
}

TEST_F(ControlsTest, PasswordAndReadOnlyEdits) {
  HWND secret = Make(WC_EDITW, u"key", ES_PASSWORD, 44);
  EXPECT_EQ(SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0), u'*');
  HWND plain = Make(WC_EDITW, u"before", 0, 45, {10, 100, 130, 120});
  EXPECT_EQ(SendMessageW(plain, EM_GETPASSWORDCHAR, 0, 0), 0);
  SendMessageW(plain, EM_SETSEL, 0, -1);
  SendMessageW(plain, WM_COPY, 0, 0);
  // A password is never copied out: the clipboard keeps what it had.
  SendMessageW(secret, EM_SETSEL, 0, -1);
  SendMessageW(secret, WM_COPY, 0, 0);
  SendMessageW(secret, WM_CUT, 0, 0);
  EXPECT_EQ(TextOf(secret), u"key");
  SendMessageW(plain, WM_PASTE, 0, 0);
  EXPECT_EQ(TextOf(plain), u"before");
  HWND fixed = Make(WC_EDITW, u"fixed", ES_READONLY, 46, {10, 50, 130, 70});
  SendMessageW(fixed, EM_SETSEL, 0, -1);
  SendMessageW(fixed, WM_CHAR, u'z', 0);
  SendMessageW(fixed, WM_CLEAR, 0, 0);
  EXPECT_EQ(TextOf(fixed), u"fixed");
  // Read-only edits ask for the static colours: the parent's brush fills them.
  parentLog.staticBrush = CreateSolidBrush(RGB(200, 0, 0));
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  {
    Picture p(fixed);
    EXPECT_EQ(p.At(110, 10), RGB(200, 0, 0));
  }
  {
    Picture p(plain);
    EXPECT_EQ(p.At(110, 10), GetSysColor(COLOR_WINDOW));
  }
  DestroyWindow(fixed);
  DeleteObject(parentLog.staticBrush);
}

}  // namespace
}  // namespace controls_test
