// The framework's control classes: created by Create and bound from a dialog's template by
// DDX_Control, their members over the control messages, and owner-drawn list items reaching the
// list's own object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../controls/demo/controls_dialog.h"
#include "ui/mfc.h"

namespace {

class MfcControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void SetUp() override {
    ASSERT_TRUE(parent_.CreateEx(0, u"#32770", u"Parent", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr));
  }
  void TearDown() override {
    parent_.DestroyWindow();
    AfxDeleteTempMaps();
  }
  CWnd parent_;
};

// A list that draws, measures, orders and frees its items itself.
class UnitList : public CListBox {
 public:
  std::vector<std::string> calls;
  void DrawItem(DRAWITEMSTRUCT* dis) override { calls.push_back("draw " + std::to_string(dis->itemData)); }
  void MeasureItem(MEASUREITEMSTRUCT* mis) override {
    mis->itemHeight = UINT(20 + mis->itemData);
    calls.push_back("measure " + std::to_string(mis->itemData));
  }
  int CompareItem(COMPAREITEMSTRUCT* cis) override {
    return cis->itemData1 < cis->itemData2 ? -1 : cis->itemData1 > cis->itemData2 ? 1 : 0;
  }
  void DeleteItem(DELETEITEMSTRUCT* dis) override { calls.push_back("delete " + std::to_string(dis->itemData)); }
};

TEST_F(MfcControlsTest, OwnerDrawnListItemsReachTheListObject) {
  UnitList list;
  ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_SORT, CRect(0, 0, 200, 200), &parent_, 5));
  list.AddString(reinterpret_cast<LPCWSTR>(3));
  list.AddString(reinterpret_cast<LPCWSTR>(1));
  EXPECT_EQ(list.GetItemData(0), 1u);  // ordered by CompareItem
  EXPECT_EQ(list.GetItemHeight(1), 23);
  parent_.ShowWindow(SW_SHOW);
  parent_.UpdateWindow();
  list.DeleteString(0);
  EXPECT_EQ(list.calls, (std::vector<std::string>{"measure 3", "measure 1", "draw 1", "draw 3", "delete 1"}));
  list.DestroyWindow();
}

TEST_F(MfcControlsTest, ControlClassesOverTheirMessages) {
  CButton check;
  ASSERT_TRUE(check.Create(u"Verify", WS_CHILD | BS_AUTOCHECKBOX, CRect(0, 0, 80, 20), &parent_, 10));
  check.SetCheck(BST_CHECKED);
  EXPECT_EQ(check.GetCheck(), BST_CHECKED);
  EXPECT_EQ(check.GetButtonStyle(), BS_AUTOCHECKBOX);
  EXPECT_TRUE(check.IsKindOf(RUNTIME_CLASS(CWnd)));
  CEdit edit;
  ASSERT_TRUE(edit.Create(WS_CHILD | ES_MULTILINE, CRect(0, 30, 200, 90), &parent_, 11));
  edit.SetWindowText(u"one\r\ntwo");
  edit.SetSel(5, 8);
  int from = 0, to = 0;
  edit.GetSel(from, to);
  EXPECT_EQ(from, 5);
  EXPECT_EQ(to, 8);
  edit.ReplaceSel(u"three");
  EXPECT_EQ(edit.GetLineCount(), 2);
  EXPECT_EQ(edit.LineIndex(1), 5);
  WCHAR line[8] = {};
  EXPECT_EQ(edit.GetLine(1, line, 8), 5);
  EXPECT_EQ(std::u16string(line, 5), u"three");
  edit.SetLimitText(20);
  EXPECT_EQ(edit.GetLimitText(), 20u);
  CComboBox combo;
  ASSERT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWNLIST, CRect(0, 100, 150, 200), &parent_, 12));
  combo.AddString(u"Write once");
  combo.SetCurSel(0);
  CString text;
  combo.GetLBText(0, text);
  EXPECT_EQ(std::u16string(LPCWSTR(text)), u"Write once");
  CScrollBar bar;
  ASSERT_TRUE(bar.Create(WS_CHILD | SBS_HORZ, CRect(0, 210, 150, 227), &parent_, 13));
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 10, 0, 0};
  EXPECT_TRUE(bar.SetScrollInfo(&si));
  EXPECT_EQ(bar.GetScrollLimit(), 90);
  bar.SetScrollPos(95);
  EXPECT_EQ(bar.GetScrollPos(), 90);
  CProgressCtrl progress;
  ASSERT_TRUE(progress.Create(WS_CHILD, CRect(0, 240, 150, 255), &parent_, 14));
  progress.SetRange32(0, 400);
  progress.SetPos(100);
  progress.OffsetPos(50);
  int low = 0, high = 0;
  progress.GetRange(low, high);
  EXPECT_EQ(high, 400);
  EXPECT_EQ(progress.GetPos(), 150);
  CListBox list;
  ASSERT_TRUE(list.Create(WS_CHILD | LBS_MULTIPLESEL, CRect(200, 0, 300, 100), &parent_, 15));
  for (const char16_t* s : {u"a", u"b", u"c", u"d"}) list.AddString(s);
  list.SelItemRange(TRUE, 1, 3);
  list.SelItemRange(FALSE, 2, 2);
  int items[4] = {};
  EXPECT_EQ(list.GetSelItems(4, items), 2);
  EXPECT_EQ(items[1], 3);
  BOOL outside = FALSE;
  EXPECT_EQ(list.ItemFromPoint(CPoint(5, 95), outside), 3u);
  EXPECT_TRUE(outside);
  list.GetText(1, text);
  EXPECT_EQ(std::u16string(LPCWSTR(text)), u"b");
  list.GetText(9, text);
  EXPECT_EQ(text.GetLength(), 0);
  CSliderCtrl slider;
  ASSERT_TRUE(slider.Create(WS_CHILD | TBS_NOTICKS, CRect(0, 260, 150, 280), &parent_, 16));
  slider.SetRange(0, 8);
  slider.SetPos(12);
  EXPECT_EQ(slider.GetPos(), 8);
  CSpinButtonCtrl spin;
  ASSERT_TRUE(spin.Create(WS_CHILD | UDS_SETBUDDYINT, CRect(160, 30, 176, 50), &parent_, 17));
  spin.SetBuddy(&edit);
  EXPECT_EQ(spin.GetBuddy()->m_hWnd, edit.m_hWnd);
  spin.SetRange32(1, 3);
  spin.SetPos32(2);
  CString shown;
  edit.GetWindowText(shown);
  EXPECT_EQ(std::u16string(LPCWSTR(shown)), u"2");
  CTabCtrl tabs;
  ASSERT_TRUE(tabs.Create(WS_CHILD, CRect(200, 120, 390, 250), &parent_, 18));
  tabs.InsertItem(0, u"General");
  tabs.InsertItem(1, u"Drives");
  EXPECT_EQ(tabs.SetCurSel(1), 0);
  EXPECT_EQ(tabs.GetCurSel(), 1);
  EXPECT_EQ(tabs.GetItemCount(), 2);
  CToolTipCtrl tips;
  ASSERT_TRUE(tips.Create(&parent_, TTS_ALWAYSTIP));
  EXPECT_TRUE(tips.AddTool(&check, u"Verify what was written"));
  tips.UpdateTipText(u"Read back after writing", &check);
  CString tipText;
  tips.GetText(tipText, &check);
  EXPECT_EQ(std::u16string(LPCWSTR(tipText)), u"Read back after writing");
  EXPECT_EQ(tips.GetToolCount(), 1);
  tips.DestroyWindow();
  CTreeCtrl tree;
  ASSERT_TRUE(tree.Create(WS_CHILD | TVS_HASBUTTONS, CRect(300, 0, 390, 110), &parent_, 19));
  HTREEITEM root = tree.InsertItem(u"Library");
  HTREEITEM child = tree.InsertItem(u"Magazine", root);
  tree.SetItemData(child, 12);
  EXPECT_EQ(tree.GetChildItem(root), child);
  EXPECT_EQ(tree.GetParentItem(child), root);
  EXPECT_TRUE(tree.ItemHasChildren(root));
  EXPECT_TRUE(tree.SelectItem(child));
  EXPECT_EQ(tree.GetSelectedItem(), child);
  EXPECT_EQ(tree.GetItemData(child), 12u);
  EXPECT_EQ(std::u16string(LPCWSTR(tree.GetItemText(root))), u"Library");
  EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), TVIS_EXPANDED);  // opened for the selection
  EXPECT_EQ(tree.GetCount(), 2u);
  CMonthCalCtrl calendar;
  ASSERT_TRUE(calendar.Create(WS_CHILD, CRect(0, 0, 10, 10), &parent_, 20));
  ASSERT_TRUE(calendar.SizeMinReq());
  CRect need, have;
  calendar.GetMinReqRect(&need);
  calendar.GetClientRect(&have);
  EXPECT_EQ(have.Width(), need.Width());
  SYSTEMTIME first{2027, 1, 0, 1}, last{2027, 1, 0, 31}, day{2027, 1, 0, 9};
  EXPECT_TRUE(calendar.SetRange(&first, &last));
  EXPECT_TRUE(calendar.SetCurSel(&day));
  SYSTEMTIME got{};
  calendar.GetCurSel(&got);
  EXPECT_EQ(got.wDay, 9);
  EXPECT_EQ(calendar.GetRange(nullptr, &got), DWORD(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(got.wDay, 31);
}

TEST_F(MfcControlsTest, ListControlsOverTheReportView) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_CHILD | LVS_REPORT, CRect(0, 0, 300, 200), &parent_, 20));
  list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  EXPECT_EQ(list.InsertColumn(0, u"Volume", LVCFMT_LEFT, 120), 0);
  EXPECT_EQ(list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 60), 1);
  EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 2);
  for (int i = 0; i < 4; ++i) list.InsertItem(i, u"Disc");
  list.SetItemText(2, 1, u"25 GB");
  EXPECT_EQ(std::u16string(LPCWSTR(list.GetItemText(2, 1))), u"25 GB");
  list.SetItemData(3, 77);
  EXPECT_EQ(list.GetItemData(3), 77u);
  list.SetCheck(1);
  EXPECT_TRUE(list.GetCheck(1));
  EXPECT_FALSE(list.GetCheck(0));
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  std::vector<int> selected;
  for (POSITION pos = list.GetFirstSelectedItemPosition(); pos;) selected.push_back(list.GetNextSelectedItem(pos));
  EXPECT_EQ(selected, (std::vector<int>{0, 2}));
  CRect sub;
  ASSERT_TRUE(list.GetSubItemRect(1, 1, LVIR_BOUNDS, sub));
  EXPECT_EQ(sub.left, 120);
  UINT flags = 0;
  EXPECT_EQ(list.HitTest(CPoint(60, sub.top + 2), &flags), 1);
  EXPECT_EQ(flags, LVHT_ONITEMLABEL);
  CImageList images;
  images.Create(16, 16, ILC_COLOR32, 0, 1);
  EXPECT_EQ(list.SetImageList(&images, LVSIL_SMALL), nullptr);
  EXPECT_EQ(list.GetImageList(LVSIL_SMALL), &images);
  EXPECT_EQ(list.GetView(), LV_VIEW_DETAILS);
  list.DestroyWindow();
}

// A dialog of the framework binding its template's controls to control objects.
class ControlsDialog : public CDialog {
 public:
  ControlsDialog() : CDialog(UINT(controls_demo::kDialog)) {}
  CEdit name;
  CListBox units;
  CButton verify;
  CStatic icon;
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, controls_demo::kName, name);
    DDX_Control(dx, controls_demo::kUnits, units);
    DDX_Control(dx, controls_demo::kVerify, verify);
    DDX_Control(dx, 810, icon);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    name.SetWindowText(u"Unit 9");
    units.AddString(u"first");
    verify.SetCheck(BST_CHECKED);
    return TRUE;
  }
};

TEST_F(MfcControlsTest, DialogsBindTheirTemplatesControls) {
  ControlsDialog dialog;
  ASSERT_TRUE(dialog.Create(UINT(controls_demo::kDialog), &parent_));
  EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dialog.m_hWnd, controls_demo::kUnits)), &dialog.units);
  EXPECT_EQ(dialog.units.GetCount(), 1);
  EXPECT_EQ(dialog.verify.GetCheck(), BST_CHECKED);
  EXPECT_NE(dialog.icon.GetIcon(), nullptr);
  CString text;
  dialog.name.GetWindowText(text);
  EXPECT_EQ(std::u16string(LPCWSTR(text)), u"Unit 9");
  dialog.DestroyWindow();
}

}  // namespace
