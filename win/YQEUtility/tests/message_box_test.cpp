// The Utility's message box run modally, with the dialog driver playing the user: the buttons each
// style word shows, the focused button, the command id of every button and of the title bar's close,
// and the layout of the texts, the buttons and the dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "YQEMessageBoxImpl.h"
#include "dialog_driver.h"

namespace utility_test {
namespace {

// What the box looked like while it was up.
struct Seen {
  std::vector<std::pair<int, std::string>> buttons;  // visible buttons, left to right, with captions
  int focused = 0;
  bool icon = false;
  CRect message, subMessage, line, client;
  bool subVisible = false;
  std::map<int, CRect> rects;
};

Seen Look(HWND box) {
  Seen seen;
  std::vector<std::pair<int, int>> xs;
  for (int id : {1037, 1119, 1120}) {
    if (!Visible(box, id)) continue;
    seen.rects[id] = ClientRectOf(box, id);
    xs.push_back({seen.rects[id].left, id});
  }
  std::sort(xs.begin(), xs.end());
  for (const auto& [x, id] : xs) seen.buttons.push_back({id, Text8(box, id)});
  seen.focused = GetDlgCtrlID(GetFocus());
  seen.icon = Visible(box, 1117);
  seen.message = ClientRectOf(box, 1118);
  seen.subMessage = ClientRectOf(box, 1122);
  seen.subVisible = Visible(box, 1122);
  seen.line = ClientRectOf(box, 1143);
  GetClientRect(box, &seen.client);
  return seen;
}

// Runs a box; while it is up, looks at it and then ends it with `press` (0: the title bar's close).
INT_PTR RunBox(UINT style, const std::u16string& message, const std::u16string& sub, int press, Seen* seen,
            CRect* window = nullptr) {
  YQEMessageBoxImpl box;
  box.m_style = style;
  box.m_captionId = 270;
  box.m_message = message;
  box.m_subMessage = sub;
  DialogDriver driver;
  driver.whenUp("the message box", [&](HWND d) {
    if (seen) *seen = Look(d);
    if (window) GetWindowRect(d, window);
    if (press) Click(d, press);
    else CloseFromTitleBar(d);
  });
  return box.DoModal();
}

TEST(MessageBox, StyleWordsGiveTheirButtonsFocusAndCommandIds) {
  struct Case {
    UINT style;
    std::vector<std::pair<int, std::string>> buttons;  // left to right
    int focused;                                        // 0: none
    std::vector<std::pair<int, INT_PTR>> results;       // button (0 the title bar) and its command id
    bool icon;
  };
  const Case cases[] = {
      {0x134, {{1120, "Yes"}, {1037, "No"}}, 1037, {{1120, IDYES}, {1037, IDNO}, {0, IDCANCEL}}, true},
      {5, {{1037, "retry"}, {1119, "Cancel"}}, 1037, {{1037, IDRETRY}, {1119, IDCANCEL}, {0, IDCANCEL}}, false},
      {7, {{1037, "Restart"}}, 1037, {{1037, IDRETRY}}, false},
      {10, {{1120, "Restart"}, {1037, "Quit"}}, 1120, {{1120, IDOK}, {1037, IDNO}}, false},
      {0x201, {{1120, "OK"}, {1119, "Cancel"}}, 1119, {{1120, IDOK}, {1119, IDCANCEL}}, false},
      {0x100, {{1120, "Close"}}, 0, {{1120, IDOK}}, false},
      {0x10, {{1120, "Close"}}, 1120, {{1120, IDOK}, {0, IDCANCEL}}, true},
      {0x40, {{1120, "Close"}}, 1120, {{1120, IDOK}}, true},
      {3, {{1120, "Yes"}, {1037, "No"}, {1119, "Cancel"}}, 1120, {{1120, IDYES}, {1037, IDNO}, {1119, IDCANCEL}}, false},
      {8, {{1120, "Reselect"}, {1037, "Confirm"}}, 1120, {{1120, IDOK}, {1037, IDNO}}, false},
      {2, {}, 0, {{0, IDCANCEL}}, false},
      {0x2F, {}, 0, {{0, IDCANCEL}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style);
    for (const auto& [press, expected] : c.results) {
      Seen seen;
      EXPECT_EQ(RunBox(c.style, u"The cartridge is write-protected.", u"", press, &seen), expected) << press;
      EXPECT_EQ(seen.buttons, c.buttons);
      EXPECT_EQ(seen.icon, c.icon);
      if (c.focused) EXPECT_EQ(seen.focused, c.focused);
      else EXPECT_TRUE(seen.focused != 1037 && seen.focused != 1119 && seen.focused != 1120) << seen.focused;
    }
  }
}

TEST(MessageBox, ButtonsStandFromTheRightAboveTheBottomMargin) {
  Seen seen;
  ASSERT_EQ(RunBox(3, u"Save the changes?", u"", 1119, &seen), IDCANCEL);
  ASSERT_EQ(seen.buttons.size(), 3u);
  const CRect& yes = seen.rects[1120];
  const CRect& no = seen.rects[1037];
  const CRect& cancel = seen.rects[1119];
  EXPECT_EQ(cancel.right, seen.client.right - 18);
  EXPECT_EQ(no.right, cancel.left - 8);
  EXPECT_EQ(yes.right, no.left - 8);
  for (const CRect* r : {&yes, &no, &cancel}) EXPECT_EQ(r->bottom, seen.client.bottom - 18);
  EXPECT_EQ(seen.line.left, 9);
  EXPECT_EQ(seen.line.top, cancel.top - 10);
  EXPECT_EQ(seen.line.Width(), seen.client.Width() - 18);
  EXPECT_EQ(seen.line.Height(), 2);

  // The Reselect button of sets 8 and 9 is 150 pixels wide.
  ASSERT_EQ(RunBox(9, u"Select again?", u"", 1120, &seen), IDOK);
  EXPECT_EQ(seen.rects[1120].Width(), 150);
  EXPECT_EQ(seen.rects[1120].right, seen.client.right - 18);
}

TEST(MessageBox, TextFitsItsLinesAndTheBoxGrowsWithIt) {
  const std::u16string widest = u"Some inconsistency happened in the volume.";
  Seen one, three, bare, withSub;
  CRect oneWindow, threeWindow;
  ASSERT_EQ(RunBox(0x30, widest, u"", 1120, &one, &oneWindow), IDOK);
  // Three lines and an empty one, which is skipped.
  const std::u16string lines = u"Formatting incompleted.\n" + widest + u"\n\nCheck the drive.";
  ASSERT_EQ(RunBox(0x30, lines, u"", 1120, &three, &threeWindow), IDOK);
  const int lineHeight = one.message.Height();  // one line's height + 3
  EXPECT_GT(lineHeight, 3);
  EXPECT_EQ(three.message.Height(), 3 * lineHeight);
  EXPECT_EQ(three.message.Width(), one.message.Width()) << "the widest line + 10";
  EXPECT_EQ(three.message.TopLeft(), CPoint(70, 52));
  EXPECT_EQ(oneWindow.Width(), 596);
  EXPECT_EQ(oneWindow.Height(), lineHeight + 178);
  EXPECT_EQ(threeWindow.Height(), 3 * lineHeight + 178);
  EXPECT_FALSE(three.subVisible);

  // Without an icon the text starts 40 pixels further left.
  ASSERT_EQ(RunBox(0, lines, u"", 1120, &bare), IDOK);
  EXPECT_EQ(bare.message.TopLeft(), CPoint(30, 52));
  EXPECT_FALSE(bare.icon);

  // The second text stands 15 pixels under the message, fitted the same way; the box keeps the height
  // of its message.
  CRect subWindow;
  ASSERT_EQ(RunBox(0x30, lines, widest, 1120, &withSub, &subWindow), IDOK);
  EXPECT_TRUE(withSub.subVisible);
  EXPECT_EQ(withSub.subMessage.TopLeft(), CPoint(70, withSub.message.bottom + 15));
  EXPECT_EQ(withSub.subMessage.Size(), one.message.Size());
  EXPECT_EQ(subWindow.Height(), threeWindow.Height());
}

TEST(MessageBox, SecondTextIsGrey) {
  class Probe : public YQEMessageBoxImpl {
   public:
    COLORREF subColor() const { return m_subText.GetTextColor(); }
  } box;
  box.m_style = 0x40;
  box.m_captionId = 271;
  box.m_message = u"Export completed.";
  box.m_subMessage = u"C:\\logs";
  COLORREF grey = 0;
  DialogDriver driver;
  driver.whenUp("the box", [&](HWND d) {
    grey = box.subColor();
    EXPECT_EQ(Text(d, 1122), u"C:\\logs");
    EXPECT_EQ(Text(d, 1118), u"Export completed.");
    Click(d, 1120);
  });
  EXPECT_EQ(box.DoModal(), IDOK);
  EXPECT_EQ(grey, COLORREF(0x818181));
}

}  // namespace
}  // namespace utility_test
