// The skinned edit fields: characters by edit kind, the limits (63 characters, UTF-8 bytes), the
// paste filtered and cut on a character boundary, the state colours and the read-only edit.
#include <cstring>

#include "KxUIEdit.h"
#include "controls_fixture.h"

namespace {

void PutOnClipboard(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HANDLE memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

std::u16string TextOf(const CWnd& edit) {
  CString text;
  edit.GetWindowText(text);
  return std::u16string(LPCWSTR(text));
}

class EditTest : public ControlsTest {
 protected:
  template <typename Edit>
  void Make(Edit& edit, DWORD style = 0) {
    HWND plain = CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | style, 10, 10,
                                 200, 22, parent.m_hWnd, HMENU(70), nullptr, nullptr);
    ASSERT_TRUE(edit.SubclassWindow(plain));
  }
  static void Type(CWnd& edit, const std::u16string& text) {
    for (char16_t c : text) edit.SendMessage(WM_CHAR, c, 1);
  }
};

TEST_F(EditTest, CharactersByKind) {
  struct Case {
    const char* kind;
    std::u16string typed;
    std::u16string kept;
  };
  const std::vector<Case> cases = {
      {"edit", u"a:b\\c.", u"a:b\\c."},
      {"folder", u"C:\\a/b*c?d\"e<f>g|h", u"C:\\abcdefgh"},
      {"file", u"C:\\name.txt", u"Cname.txt"},
      {"label", u"Vol.1[a]b,c;d+e=f\u00A5g h", u"Vol1abcdefg h"},
      {"utf8", u"x\u00E9y", u"x\u00E9y"},
  };
  for (const Case& c : cases) {
    CKxUIEdit plain;
    CKxUIFolderEdit folder;
    CKxUIFileEdit file;
    CKxUIZqvVolumeLabelEdit label;
    CKxUIUTF8Edit utf8;
    CKxUIEdit* edit = std::string(c.kind) == "folder" ? &folder
                      : std::string(c.kind) == "file" ? &file
                      : std::string(c.kind) == "label" ? &label
                      : std::string(c.kind) == "utf8" ? static_cast<CKxUIEdit*>(&utf8)
                                                      : &plain;
    Make(*edit);
    Type(*edit, c.typed);
    EXPECT_EQ(TextOf(*edit), c.kept) << c.kind;
    // Backspace and other control characters pass the check.
    EXPECT_TRUE(edit->CheckChar(VK_BACK)) << c.kind;
    EXPECT_TRUE(edit->CheckChar(3)) << c.kind;
    edit->SendMessage(WM_CHAR, VK_BACK, 1);
    EXPECT_EQ(TextOf(*edit), c.kept.substr(0, c.kept.size() - 1)) << c.kind;
    // A single-line edit takes no line break.
    EXPECT_FALSE(edit->IsValidChar(13)) << c.kind;
    edit->DestroyWindow();
  }
  // With the check switched off every character goes in.
  CKxUIFileEdit file;
  Make(file);
  file.SetOption(0);
  Type(file, u"a:b");
  EXPECT_EQ(TextOf(file), u"a:b");
}

TEST_F(EditTest, Limits) {
  CKxUIZqvVolumeLabelEdit label;
  Make(label);
  EXPECT_EQ(label.GetLimitText(), 63u);
  Type(label, std::u16string(64, u'a'));
  EXPECT_EQ(TextOf(label).size(), 63u);

  CKxUIFolderEdit folder;
  Make(folder);
  EXPECT_EQ(folder.GetLimitText(), 256u);

  // Three 3-byte characters fill a limit of 10 bytes; a fourth is refused, a 1-byte one fits.
  CKxUIUTF8Edit utf8;
  Make(utf8);
  EXPECT_EQ(utf8.GetLimitAsUTF8(), 0xFFFFFFFFu);
  utf8.SetLimitAsUTF8(10);
  Type(utf8, u"\u3042\u3044\u3046\u3048");
  EXPECT_EQ(TextOf(utf8), u"\u3042\u3044\u3046");
  Type(utf8, u"z!");
  EXPECT_EQ(TextOf(utf8), u"\u3042\u3044\u3046z");
  EXPECT_EQ(utf8.CalcLength(u"\u3042z\U0001F600"), 8u);
  // Typing over a selection counts the selection out.
  utf8.SetSel(0, 1);
  Type(utf8, u"\u304A");
  EXPECT_EQ(TextOf(utf8), u"\u304A\u3044\u3046z");
  utf8.SetLimitAsUTF8(0);
  EXPECT_EQ(utf8.GetLimitAsUTF8(), 0xFFFFFFFFu);
}

TEST_F(EditTest, PasteIsFilteredAndCut) {
  struct Case {
    const char* name;
    int kind;  // 0 file edit (limit 6 units), 1 UTF-8 edit (limit 10 bytes)
    std::u16string before;
    std::u16string pasted;
    std::u16string after;
  };
  const std::vector<Case> cases = {
      {"forbidden characters dropped", 0, u"", u"a:b\\c", u"abc"},
      {"cut to the room", 0, u"abcd", u"xyz", u"abcdxy"},
      {"no room", 0, u"abcdef", u"x", u"abcdef"},
      {"nothing valid", 0, u"ab", u"::", u"ab"},
      {"a pair is not split", 0, u"abcde", u"\U0001F600", u"abcde"},
      {"a pair that fits", 0, u"abcd", u"\U0001F600z", u"abcd\U0001F600"},
      {"five 3-byte characters, three go in", 1, u"", u"\u3042\u3044\u3046\u3048\u304A", u"\u3042\u3044\u3046"},
      {"4-byte pair not split", 1, u"abcdefg", u"\U0001F600", u"abcdefg"},
      {"bytes counted whole", 1, u"abcdef", u"\U0001F600\u3042", u"abcdef\U0001F600"},
  };
  for (const Case& c : cases) {
    CKxUIFileEdit file;
    CKxUIUTF8Edit utf8;
    CKxUIEdit& edit = c.kind == 0 ? static_cast<CKxUIEdit&>(file) : utf8;
    Make(edit);
    if (c.kind == 0) file.SetLimitText(6);
    else utf8.SetLimitAsUTF8(10);
    edit.SetWindowText(CString(c.before.c_str()));
    edit.SetSel(int(c.before.size()), int(c.before.size()));
    PutOnClipboard(c.pasted);
    edit.Paste();
    EXPECT_EQ(TextOf(edit), c.after) << c.name;
    edit.DestroyWindow();
  }
  // The selection is replaced: its room counts as free.
  CKxUIFileEdit file;
  Make(file);
  file.SetLimitText(4);
  file.SetWindowText(u"abcd");
  file.SetSel(1, 3);
  PutOnClipboard(u"xyz");
  file.Paste();
  EXPECT_EQ(TextOf(file), u"axyd");
}

TEST_F(EditTest, StateColours) {
  CKxUIEdit edit;
  Make(edit);
  EXPECT_TRUE(edit.GetExStyle() & WS_EX_CLIENTEDGE);
  EXPECT_FALSE(edit.GetStyle() & WS_BORDER);
  struct Step {
    const char* name;
    std::function<void()> act;
    int state;
    COLORREF back;
  };
  const std::vector<Step> steps = {
      {"normal", [] {}, CKxUIEdit::STATE_NORMAL, 0x4E4E4E},
      {"hover", [&] { edit.SendMessage(WM_MOUSEHOVER); }, CKxUIEdit::STATE_HOVER, 0x6E6E6E},
      {"left", [&] { edit.SendMessage(WM_MOUSELEAVE); }, CKxUIEdit::STATE_NORMAL, 0x4E4E4E},
      {"focused", [&] { edit.SetFocus(); }, CKxUIEdit::STATE_FOCUSED, 0xC8C8C8},
      {"hover keeps focus", [&] { edit.SendMessage(WM_MOUSEHOVER); }, CKxUIEdit::STATE_FOCUSED, 0xC8C8C8},
      {"focus gone", [&] { parent.SetFocus(); }, CKxUIEdit::STATE_NORMAL, 0x4E4E4E},
      {"disabled", [&] { edit.EnableWindow(FALSE); }, CKxUIEdit::STATE_DISABLED, 0x414141},
  };
  for (const Step& s : steps) {
    s.act();
    Picture pic(edit.m_hWnd, PW_CLIENTONLY);
    EXPECT_EQ(edit.GetEditState(), s.state) << s.name;
    EXPECT_EQ(pic.At(190, 10), s.back) << s.name;
  }
}

TEST_F(EditTest, ReadOnlyEditIsDrawnDisabled) {
  CKxUIEdit edit;
  Make(edit, ES_READONLY);
  edit.SetWindowText(u"E:\\Archive");
  Picture first(edit.m_hWnd, PW_CLIENTONLY);
  EXPECT_FALSE(edit.IsWindowEnabled());
  Picture pic(edit.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(pic.At(190, 10), COLORREF(0x414141));
  EXPECT_TRUE(pic.Has(CRect(0, 0, 100, 20), 0x8E8E8E));
  edit.SetFocus();
  EXPECT_NE(GetFocus(), edit.m_hWnd);
}

TEST_F(EditTest, DirectFileEdit) {
  CKxUIDirectFileEdit edit;
  Make(edit);
  Type(edit, u"a:b*c");
  EXPECT_EQ(TextOf(edit), u"abc");
  Type(edit, std::u16string(300, u'n'));
  EXPECT_EQ(TextOf(edit).size(), 256u);
  // A pasted name is cleaned at once and selected.
  edit.SetWindowText(u"");
  PutOnClipboard(u"re|port?.txt");
  edit.Paste();
  EXPECT_EQ(TextOf(edit), u"report.txt");
  int start = -1, end = -1;
  edit.GetSel(start, end);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 10);
  EXPECT_EQ(Picture(edit.m_hWnd, PW_CLIENTONLY).At(190, 10), COLORREF(0x4E4E4E));
  edit.SetFocus();
  EXPECT_EQ(Picture(edit.m_hWnd, PW_CLIENTONLY).At(190, 10), COLORREF(0xC8C8C8));
}

}  // namespace
