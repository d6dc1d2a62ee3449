// The skinned push button, check box and radio button: sizes, presses released inside and outside,
// toggles, the dialog's default button, icon files, the group's unchecking and the faces drawn.
#include <QImage>
#include <filesystem>

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "controls_fixture.h"

namespace {

using ButtonTest = ControlsTest;

TEST_F(ButtonTest, ButtonSizes) {
  // Template buttons subclassed keep their width (8 at least) and become 26 high; made by Create
  // they take the size of their size value.
  for (const auto& [width, expected] : std::vector<std::pair<int, CSize>>{{100, {100, 26}}, {5, {8, 26}}}) {
    HWND plain = CreateWindowExW(0, WC_BUTTONW, u"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, width, 40,
                                 parent.m_hWnd, HMENU(5), nullptr, nullptr);
    CKxUIButton button;
    ASSERT_TRUE(button.SubclassWindow(plain));
    EXPECT_EQ(SizeOf(button), expected) << width;
    EXPECT_TRUE(button.GetStyle() & BS_OWNERDRAW);
    button.DestroyWindow();
  }
  const std::vector<std::pair<KX_BUTTON_SIZE, CSize>> made = {
      {KX_BUTTON_SIZE_SMALL, {64, 26}}, {KX_BUTTON_SIZE_MEDIUM, {64, 38}}, {KX_BUTTON_SIZE_LARGE, {64, 52}},
      {KX_BUTTON_SIZE_WIDE, {180, 26}}, {KX_BUTTON_SIZE_FIT, {120, 26}},   {KX_BUTTON_SIZE(9), {64, 26}}};
  for (const auto& [size, expected] : made) {
    CKxUIButton button;
    ASSERT_TRUE(button.Create(u"Go", WS_CHILD | WS_VISIBLE, CRect(0, 0, 120, 40), &parent, 6, KX_BUTTON_STYLE_2, size));
    EXPECT_EQ(SizeOf(button), expected) << size;
  }
}

TEST_F(ButtonTest, ToggleFlipsOnlyOnAClickInside) {
  CKxUIButton button;
  ASSERT_TRUE(button.Create(u"On", WS_CHILD | WS_VISIBLE, CRect(10, 10, 74, 36), &parent, 7, KX_BUTTON_STYLE_TOGGLE,
                            KX_BUTTON_SIZE_SMALL));
  std::vector<int> seen;  // the control state the parent's click handler sees
  parent.onCommand = [&](UINT, UINT) { seen.push_back(button.GetControlState()); };
  button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  button.SendMessage(WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(button.GetControlState(), KX_CONTROL_ON);
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(GetCapture(), nullptr);
  button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  button.SendMessage(WM_LBUTTONUP, 0, At(200, 5));  // released outside
  EXPECT_EQ(button.GetControlState(), KX_CONTROL_ON);
  // A double click: the second press comes as WM_LBUTTONDBLCLK and flips nothing more.
  button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  button.SendMessage(WM_LBUTTONUP, 0, At(5, 5));
  button.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, At(5, 5));
  button.SendMessage(WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(button.GetControlState(), KX_CONTROL_OFF);
  // A non-toggle style never flips.
  button.SetButtonStyle(KX_BUTTON_STYLE_0);
  button.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  button.SendMessage(WM_LBUTTONUP, 0, At(5, 5));
  EXPECT_EQ(button.GetControlState(), KX_CONTROL_OFF);
}

TEST_F(ButtonTest, FocusMakesTheButtonTheDialogsDefault) {
  CDialog dialog;
  ASSERT_TRUE(dialog.Create(100, nullptr));
  CKxUIButton button;
  ASSERT_TRUE(button.Create(u"Apply", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 74, 36), &dialog, 9,
                            KX_BUTTON_STYLE_0, KX_BUTTON_SIZE_SMALL));
  EXPECT_EQ(LOWORD(dialog.SendMessage(DM_GETDEFID)), IDOK);
  button.SetFocus();
  EXPECT_EQ(LOWORD(dialog.SendMessage(DM_GETDEFID)), 9);
  dialog.GetDlgItem(IDOK)->SetFocus();
  EXPECT_EQ(LOWORD(dialog.SendMessage(DM_GETDEFID)), IDOK);
  button.DestroyWindow();
  dialog.DestroyWindow();
}

TEST_F(ButtonTest, FaceByState) {
  CKxUIButton button;
  ASSERT_TRUE(button.Create(u"Go", WS_CHILD | WS_VISIBLE, CRect(10, 10, 74, 36), &parent, 7, KX_BUTTON_STYLE_0,
                            KX_BUTTON_SIZE_SMALL));
  auto face = [](int drawState) {
    return BitmapPixel(HBITMAP(CKxUIButton::FaceBitmap(0, 0, 0, drawState)->m_hObject), 1, 13);
  };
  EXPECT_EQ(Picture(button.m_hWnd, PW_CLIENTONLY).At(1, 13), face(KX_DRAW_NORMAL));
  button.SendMessage(WM_MOUSEHOVER, 0, At(5, 5));
  EXPECT_EQ(Picture(button.m_hWnd, PW_CLIENTONLY).At(1, 13), face(KX_DRAW_HOVER));
  EXPECT_TRUE(button.GetHOver());
  // Disabled shows the disabled face even while hovered, and grey text.
  button.EnableWindow(FALSE);
  Picture disabled(button.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(disabled.At(1, 13), face(KX_DRAW_DISABLED));
  EXPECT_FALSE(disabled.Has(CRect(20, 5, 44, 21), RGB(220, 220, 220)));
  button.SendMessage(WM_MOUSELEAVE);
  EXPECT_FALSE(button.GetHOver());

  // Size 4 stretches the 3-column ends; the middle is column 3 of the face.
  CKxUIButton wide;
  ASSERT_TRUE(wide.Create(u"", WS_CHILD | WS_VISIBLE, CRect(10, 50, 210, 90), &parent, 8, KX_BUTTON_STYLE_0,
                          KX_BUTTON_SIZE_FIT));
  const HBITMAP skin = HBITMAP(CKxUIButton::FaceBitmap(0, 0, 0, KX_DRAW_NORMAL)->m_hObject);
  Picture pic(wide.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(pic.At(0, 0), BitmapPixel(skin, 0, 0));
  EXPECT_EQ(pic.At(199, 0), BitmapPixel(skin, 63, 0));
  EXPECT_EQ(pic.At(100, 0), BitmapPixel(skin, 3, 0));
}

// Writes a 4 x 4 picture of one colour; `alpha` false writes a file without an alpha channel.
std::u16string WritePicture(const std::string& name, QRgb color, bool alpha) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  QImage image(4, 4, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  image.fill(color);
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  std::u16string dos = u"C:" + std::u16string(path.begin(), path.end());
  for (char16_t& c : dos)
    if (c == u'/') c = u'\\';
  return dos;
}

TEST_F(ButtonTest, IconFiles) {
  // Half-transparent red premultiplies to half red; a file without alpha is opaque.
  const std::u16string half = WritePicture("kx-half.png", qRgba(200, 0, 0, 128), true);
  const std::u16string opaque = WritePicture("kx-opaque.png", qRgb(0, 0, 200), false);
  HBITMAP b = CKxUIButton::LoadPremultipliedImage(half.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(Near(BitmapPixel(b, 1, 1), RGB(100, 0, 0), 2));
  DeleteObject(b);
  b = CKxUIButton::LoadPremultipliedImage(opaque.c_str());
  EXPECT_EQ(BitmapPixel(b, 1, 1), RGB(0, 0, 200));
  DeleteObject(b);

  CKxUIButton button;
  ASSERT_TRUE(button.Create(u"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 74, 36), &parent, 7, KX_BUTTON_STYLE_0,
                            KX_BUTTON_SIZE_SMALL));
  // Only the normal file: every state shows it, centred.
  button.SetCustomBmp(BUTTON_ICON_ONLY, opaque.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(button.GetIconStyle(), BUTTON_ICON_ONLY);
  EXPECT_EQ(Picture(button.m_hWnd, PW_CLIENTONLY).At(31, 12), RGB(0, 0, 200));
  button.EnableWindow(FALSE);
  EXPECT_EQ(Picture(button.m_hWnd, PW_CLIENTONLY).At(31, 12), RGB(0, 0, 200));
  // A file that does not load switches the icon off.
  button.SetCustomBmp(BUTTON_ICON_TEXT, opaque.c_str(), u"C:\\no\\such.png", nullptr, nullptr);
  EXPECT_EQ(button.GetIconStyle(), BUTTON_ICON_NONE);
}

TEST_F(ButtonTest, TabCloseButtonTellsItsParent) {
  std::vector<UINT> got;
  struct Tab : CWnd {
    std::vector<UINT>* got;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == CKxUICusButton::kCloseMessage) got->push_back(m);
      return CWnd::WindowProc(m, w, l);
    }
  } tab;
  tab.got = &got;
  ASSERT_TRUE(tab.CreateEx(0, u"#32770", u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 30, parent.m_hWnd, nullptr));
  CKxUICusButton close;
  ASSERT_TRUE(close.Create(&tab, CRect(80, 8, 91, 19)));
  EXPECT_EQ(close.GetDlgCtrlID(), int(CKxUICusButton::kId));
  close.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
  close.SendMessage(WM_LBUTTONUP, 0, At(30, 3));  // outside: nothing
  EXPECT_TRUE(got.empty());
  close.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
  close.SendMessage(WM_LBUTTONUP, 0, At(3, 3));
  EXPECT_EQ(got, std::vector<UINT>{CKxUICusButton::kCloseMessage});
  EXPECT_EQ(GetCapture(), nullptr);
  tab.DestroyWindow();
}

TEST_F(ButtonTest, CheckBoxSizesAndClicks) {
  CKxUICheckBox empty, box;
  ASSERT_TRUE(empty.Create(u"", 10, 10, &parent, 20, CKxUICheckBox::kAlignLeft));
  EXPECT_EQ(SizeOf(empty), CSize(21, 21));
  ASSERT_TRUE(box.Create(u"Verify", 10, 40, &parent, 21, CKxUICheckBox::kAlignLeft));
  CWindowDC dc(nullptr);
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  EXPECT_EQ(SizeOf(box), CSize(dc.GetTextExtent(CString(u"Verify")).cx + 33, 21));
  dc.SelectObject(old);
  EXPECT_TRUE(box.GetStyle() & WS_TABSTOP);

  struct Case {
    const char* name;
    HWND target;  // the box or its check part
    POINT release;
    BOOL after;
    size_t commands;
  };
  const POINT inside{30, 10}, outside{300, 10};
  const std::vector<Case> cases = {
      {"inside", box.m_hWnd, inside, TRUE, 1},
      {"outside keeps and notifies twice", box.m_hWnd, outside, TRUE, 2},
      {"press on the check part", box.CheckPart().m_hWnd, inside, FALSE, 1},
  };
  for (const Case& c : cases) {
    parent.commands.clear();
    ::SendMessageW(c.target, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
    EXPECT_EQ(GetCapture(), box.m_hWnd) << c.name;
    box.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.release.x, c.release.y));
    EXPECT_EQ(box.GetCheck(), c.after) << c.name;
    EXPECT_EQ(parent.commands, Commands(c.commands, {21, BN_CLICKED})) << c.name;
    EXPECT_EQ(GetCapture(), nullptr) << c.name;
  }
  // Space toggles once; SetCheck notifies nothing.
  parent.commands.clear();
  box.SendMessage(WM_KEYDOWN, VK_SPACE);
  EXPECT_TRUE(box.GetCheck());
  box.SetCheck(FALSE);
  EXPECT_EQ(parent.commands, Commands(1, {21, BN_CLICKED}));
  // Disabling the box disables its check part.
  box.EnableWindow(FALSE);
  EXPECT_FALSE(box.CheckPart().IsWindowEnabled());
}

TEST_F(ButtonTest, CheckMarksAndText) {
  CKxUICheckBox box;
  ASSERT_TRUE(box.Create(u"Verify", 10, 10, &parent, 21, CKxUICheckBox::kAlignLeft));
  LoadSkinImages();
  auto mark = [](int index) { return BitmapPixel(HBITMAP(CheckBoxMarks[index].m_hObject), 9, 9); };
  CRect part;
  box.CheckPart().GetWindowRect(&part);
  box.ScreenToClient(&part);
  EXPECT_EQ(part, CRect(0, 1, 18, 19));
  EXPECT_EQ(Picture(box.CheckPart().m_hWnd, PW_CLIENTONLY).At(9, 9), mark(KX_DRAW_NORMAL));
  box.SetCheck(TRUE);
  EXPECT_EQ(Picture(box.CheckPart().m_hWnd, PW_CLIENTONLY).At(9, 9), mark(4 + KX_DRAW_NORMAL));
  box.SendMessage(WM_MOUSEHOVER);
  EXPECT_EQ(Picture(box.CheckPart().m_hWnd, PW_CLIENTONLY).At(9, 9), mark(4 + KX_DRAW_HOVER));
  Picture pic(box.m_hWnd, PW_CLIENTONLY);
  EXPECT_TRUE(pic.Has(CRect(28, 0, 80, 21), RGB(220, 220, 220)) || pic.Has(CRect(28, 0, 80, 21), RGB(221, 221, 221)));
  EXPECT_EQ(pic.At(24, 0), COLORREF(0x262626));
}

TEST_F(ButtonTest, RadioGroup) {
  // Three radio buttons of one group (the first opens it), a fourth in a group of its own.
  CKxUIRadioButton radios[4];
  const DWORD style = WS_CHILD | WS_VISIBLE | BS_RADIOBUTTON;
  for (int i = 0; i < 4; ++i) {
    HWND plain = CreateWindowExW(0, WC_BUTTONW, u"Choice", style | ((i == 0 || i == 3) ? WS_GROUP : 0), 10,
                                 10 + 30 * i, 200, 20, parent.m_hWnd, HMENU(INT_PTR(30 + i)), nullptr, nullptr);
    ASSERT_TRUE(radios[i].SubclassWindow(plain));
  }
  CClientDC dc(&radios[0]);
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  const CSize text = dc.GetTextExtent(CString(u"Choice"));
  dc.SelectObject(old);
  EXPECT_EQ(SizeOf(radios[0]), CSize(text.cx + 28, std::max<int>(text.cy + 4, 18)));

  radios[3].SetCheck(TRUE);
  radios[0].SetCheck(TRUE);
  parent.commands.clear();
  radios[1].SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
  radios[1].SendMessage(WM_LBUTTONUP, 0, At(3, 3));
  EXPECT_EQ(parent.commands, Commands(1, {31, BN_CLICKED}));
  for (int i = 0; i < 4; ++i) {
    const bool checked = i == 1 || i == 3;
    EXPECT_EQ(radios[i].GetCheck(), checked) << i;
    EXPECT_EQ(radios[i].SendMessage(BM_GETCHECK), checked ? 1 : 0) << i;
    EXPECT_EQ((radios[i].GetStyle() & WS_TABSTOP) != 0, checked) << i;
  }
  // A double click acts as a press; it stays checked.
  radios[1].SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, At(3, 3));
  radios[1].SendMessage(WM_LBUTTONUP, 0, At(3, 3));
  EXPECT_TRUE(radios[1].GetCheck());
  // Released outside: nothing changes.
  radios[2].SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, At(3, 3));
  radios[2].SendMessage(WM_LBUTTONUP, 0, At(3, 300));
  EXPECT_FALSE(radios[2].GetCheck());
  EXPECT_EQ(GetCapture(), nullptr);
  // Disabled: its own state changes, the group is left alone and the parent not told.
  parent.commands.clear();
  radios[2].EnableWindow(FALSE);
  radios[2].SendMessage(BM_SETCHECK, BST_CHECKED);
  EXPECT_TRUE(radios[2].GetCheck());
  EXPECT_TRUE(radios[1].GetCheck());
  EXPECT_TRUE(parent.commands.empty());
  // A larger font resizes it to its text.
  const CSize before = SizeOf(radios[0]);
  radios[0].SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_LARGE)->m_hObject), TRUE);
  EXPECT_GT(SizeOf(radios[0]).cx, before.cx);
  EXPECT_EQ(radios[0].SendMessage(WM_GETDLGCODE), DLGC_RADIOBUTTON);
}

TEST_F(ButtonTest, RadioFace) {
  CKxUIRadioButton radio;
  HWND plain = CreateWindowExW(0, WC_BUTTONW, u"Choice", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 10, 200, 20,
                               parent.m_hWnd, HMENU(40), nullptr, nullptr);
  ASSERT_TRUE(radio.SubclassWindow(plain));
  radio.SetCheck(TRUE);
  LoadSkinImages();
  CRect client;
  radio.GetClientRect(&client);
  Picture pic(radio.m_hWnd, PW_CLIENTONLY);
  const int y = (client.Height() + 2 - 18) / 2;
  EXPECT_EQ(pic.At(9, y + 9), BitmapPixel(HBITMAP(RadioButtonMarks[4 + KX_DRAW_NORMAL].m_hObject), 9, 9));
  EXPECT_TRUE(pic.Has(CRect(24, 0, client.right, client.bottom), RGB(0, 120, 216)));  // focused: the blue frame
}

}  // namespace
