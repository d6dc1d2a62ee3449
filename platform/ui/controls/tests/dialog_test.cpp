// The dialog of every control, from its template: the controls' classes and places, the dialog
// manager's keys across them, and each drawn in its look.
#include "../demo/controls_dialog.h"
#include "controls_fixture.h"

namespace controls_test {
namespace {

using namespace controls_demo;

std::u16string ClassOf(HWND h) {
  WCHAR name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

// Runs one message through the dialog manager, as a modeless dialog's loop does.
void Through(HWND dialog, UINT message, WPARAM key) {
  MSG msg{GetFocus(), message, key, 0, 0, {0, 0}};
  if (!IsDialogMessageW(dialog, &msg)) DispatchMessageW(&msg);
}

TEST_F(ControlsTest, TheDialogOfEveryControlComesFromItsTemplate) {
  HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialog), nullptr, ControlsDialogProc, 0);
  ASSERT_NE(dialog, nullptr);
  const struct {
    int id;
    const char16_t* cls;
  } classes[] = {{810, u"Static"}, {kName, u"Edit"},         {kVerify, u"Button"},  {kUnits, u"ListBox"},
                 {kCombo, u"ComboBox"}, {kHorz, u"ScrollBar"}, {kProgress, u"msctls_progress32"}, {kOwner, u"Button"},
                 {kList, u"SysListView32"}, {kSpin, u"msctls_updown32"}, {kSlider, u"msctls_trackbar32"},
                 {kTree, u"SysTreeView32"}, {kTabs, u"SysTabControl32"}, {kCalendar, u"SysMonthCal32"}};
  for (const auto& c : classes) EXPECT_EQ(ClassOf(GetDlgItem(dialog, c.id)), c.cls) << c.id;
  // The icon came from the module's resources by its ordinal, and sized the control.
  EXPECT_NE(SendDlgItemMessageW(dialog, 810, STM_GETICON, 0, 0), 0);
  RECT r;
  GetClientRect(GetDlgItem(dialog, 810), &r);
  EXPECT_EQ(r.right, 32);
  // What the procedure put in.
  EXPECT_EQ(SendDlgItemMessageW(dialog, kUnits, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendDlgItemMessageW(dialog, kSlots, LB_GETSELCOUNT, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendDlgItemMessageW(dialog, kNotes, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(GetScrollPos(GetDlgItem(dialog, kHorz), SB_CTL), 30);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kFast + 1), BST_CHECKED);
  WCHAR copies[8] = {};
  GetDlgItemTextW(dialog, kCopies, copies, 8);
  EXPECT_EQ(std::u16string(copies), u"2");  // the up-down's buddy shows its number
  EXPECT_EQ(SendDlgItemMessageW(dialog, IDOK, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  // A scroll bar from the template keeps its style and rectangle for the library to read.
  EXPECT_TRUE(GetWindowLongW(GetDlgItem(dialog, kVert), GWL_STYLE) & SBS_VERT);
  GetWindowRect(GetDlgItem(dialog, kVert), &r);
  EXPECT_GT(r.bottom - r.top, r.right - r.left);
  // Tab moves through the tab stops, skipping the disabled ones; arrows move among the radio
  // buttons; space clicks the focused check box.
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, kName));
  Through(dialog, WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kPassword);
  SetFocus(GetDlgItem(dialog, kVerify));
  Through(dialog, WM_KEYDOWN, VK_SPACE);
  Through(dialog, WM_KEYUP, VK_SPACE);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kVerify), BST_UNCHECKED);
  Through(dialog, WM_KEYDOWN, VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kFast);  // the disabled check box is skipped
  Through(dialog, WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kFast + 1);
  // The mouse reaches the check box through the group box around it, which lets it through.
  RECT box;
  GetWindowRect(GetDlgItem(dialog, kVerify), &box);
  INPUT click[3]{};
  for (INPUT& in : click) {
    in.type = INPUT_MOUSE;
    in.mi.dx = ((box.left + 5) * 65536 + GetSystemMetrics(SM_CXSCREEN) - 1) / GetSystemMetrics(SM_CXSCREEN);
    in.mi.dy = (((box.top + box.bottom) / 2) * 65536 + GetSystemMetrics(SM_CYSCREEN) - 1) / GetSystemMetrics(SM_CYSCREEN);
  }
  click[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(3, click, sizeof(INPUT));
  Pump();
  EXPECT_EQ(IsDlgButtonChecked(dialog, kVerify), BST_CHECKED);
  // Every control drawn: the dialog face, white edits and lists, the highlight of selections.
  UpdateWindow(dialog);
  Picture p(dialog);
  auto at = [&](int id, int dx, int dy) {
    RECT c;
    GetWindowRect(GetDlgItem(dialog, id), &c);
    RECT d;
    GetWindowRect(dialog, &d);
    return p.At(c.left - d.left + dx, c.top - d.top + dy);
  };
  EXPECT_EQ(at(kName, 0, 0), GetSysColor(COLOR_BTNSHADOW));          // sunken edge
  EXPECT_EQ(at(kName, 70, 4), GetSysColor(COLOR_WINDOW));            // white field
  EXPECT_EQ(at(kSerial, 100, 4), GetSysColor(COLOR_3DFACE));         // read-only: the face
  EXPECT_EQ(at(kUnits, 60, 2 + 13 + 6), GetSysColor(COLOR_HIGHLIGHT));  // the selected unit
  EXPECT_EQ(at(kOwner, 4, 4), RGB(0, 128, 64));                      // drawn by the dialog
  EXPECT_EQ(at(kProgress, 10, 8), GetSysColor(COLOR_HIGHLIGHT));
  RECT row{LVIR_BOUNDS};
  SendDlgItemMessageW(dialog, kList, LVM_GETITEMRECT, 1, LPARAM(&row));
  EXPECT_EQ(at(kList, 2 + 250, 2 + row.top + 2), GetSysColor(COLOR_3DFACE));  // selected, the list unfocused
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace controls_test
