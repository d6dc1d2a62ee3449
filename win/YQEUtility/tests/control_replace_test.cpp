// The skinned check box and combo box that take the place of a template's plain controls: same id,
// parent and place, the text or style carried over, and the parent's handlers reached under the old id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "KxUIFont.h"
#include "Util.h"
#include "ui/controls.h"

namespace {

const bool kOffscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0;

// A dialog-class parent that records the command ids it gets.
class Parent : public CWnd {
 public:
  std::vector<std::pair<UINT, UINT>> commands;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class ControlReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kOffscreen);
    ASSERT_TRUE(parent.CreateEx(0, u"#32770", u"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
  }
  void TearDown() override {
    parent.DestroyWindow();
    AfxDeleteTempMaps();
  }
  HWND plain(LPCWSTR cls, LPCWSTR text, DWORD style, const CRect& r, UINT id) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.Width(), r.Height(),
                           parent.m_hWnd, HMENU(UINT_PTR(id)), nullptr, nullptr);
  }
  CRect placeOf(const CWnd& w) {
    CRect r;
    w.GetWindowRect(&r);
    parent.ScreenToClient(&r);
    return r;
  }
  Parent parent;
};

TEST_F(ControlReplaceTest, CheckBoxTakesTextPlaceAndId) {
  HWND old = plain(WC_BUTTONW, u"Verify after writing", BS_AUTOCHECKBOX | WS_TABSTOP, CRect(30, 40, 230, 60), 1010);
  CKxUICheckBox box;
  ASSERT_TRUE(Util::replaceCheckBox(&parent, 1010, box));
  EXPECT_FALSE(::IsWindow(old));
  EXPECT_EQ(parent.GetDlgItem(1010)->m_hWnd, box.m_hWnd);
  EXPECT_EQ(box.GetParent()->m_hWnd, parent.m_hWnd);
  // The text sets the width: the check part, its gap and the text.
  CWindowDC dc(nullptr);
  CFont* oldFont = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  const int textWidth = dc.GetTextExtent(CString(u"Verify after writing")).cx;
  dc.SelectObject(oldFont);
  EXPECT_EQ(placeOf(box), CRect(30, 40, 30 + textWidth + 33, 61));
  // A click reaches the parent's handler of the old id.
  box.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  box.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(box.GetCheck());
  EXPECT_EQ(parent.commands, (std::vector<std::pair<UINT, UINT>>{{1010, BN_CLICKED}}));
}

TEST_F(ControlReplaceTest, ComboBoxTakesRectStyleAndId) {
  const CRect rect(20, 100, 220, 124);
  HWND old = plain(WC_COMBOBOXW, u"", CBS_DROPDOWN | WS_TABSTOP | WS_DISABLED, rect, 1020);
  CKxUIComboBox combo;
  ASSERT_TRUE(Util::replaceComboBox(&parent, 1020, combo));
  EXPECT_FALSE(::IsWindow(old));
  EXPECT_EQ(parent.GetDlgItem(1020)->m_hWnd, combo.m_hWnd);
  EXPECT_EQ(placeOf(combo), rect);
  const DWORD style = combo.GetStyle();
  EXPECT_EQ(style & 0xF, CBS_DROPDOWNLIST);
  EXPECT_TRUE(style & WS_TABSTOP);
  EXPECT_TRUE(style & WS_DISABLED);  // the template's other style bits stay
  EXPECT_TRUE(combo.GetDlgItem(20000) == nullptr) << "a drop-down list has no edit part";
  combo.EnableWindow(TRUE);
  combo.AddString(u"UDF 2.50");
  combo.AddString(u"UDF 2.60");
  // A selection change reaches the parent under the old id.
  combo.SetCurSel(1);
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_NE(std::find(parent.commands.begin(), parent.commands.end(), std::make_pair(1020u, UINT(CBN_SELCHANGE))),
            parent.commands.end());
}

TEST_F(ControlReplaceTest, MissingIdChangesNothing) {
  HWND other = plain(WC_BUTTONW, u"Other", BS_AUTOCHECKBOX, CRect(10, 10, 100, 30), 1030);
  CKxUICheckBox box;
  CKxUIComboBox combo;
  EXPECT_FALSE(Util::replaceCheckBox(&parent, 1031, box));
  EXPECT_FALSE(Util::replaceComboBox(&parent, 1031, combo));
  EXPECT_EQ(box.m_hWnd, nullptr);
  EXPECT_EQ(combo.m_hWnd, nullptr);
  EXPECT_TRUE(::IsWindow(other));
  EXPECT_EQ(placeOf(*CWnd::FromHandle(other)), CRect(10, 10, 100, 30));
}

}  // namespace
