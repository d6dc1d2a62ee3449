// The library's resources (every skin bitmap with its size, the menu bar's template, the tool
// texts), the skin sets and their one-time load, and the GDI wrappers of class-wide objects.
#include <thread>
#include <vector>

#include "kx_fixture.h"

namespace {

// The size each bitmap id has, by its role.
SIZE ExpectedSize(UINT id) {
  if (id >= 5000 && id <= 5075) {
    if (id >= 5048 && id <= 5051) return {180, 26};
    const UINT size = id < 5048 ? (id - 5000) % 12 / 4 : (id - 5052) % 12 / 4;
    return {64, LONG(size == 0 ? 26 : size == 1 ? 38 : 52)};
  }
  if ((id >= 5100 && id <= 5107) || (id >= 5110 && id <= 5117)) return {18, 18};
  if (id >= 5120 && id <= 5127) return id < 5124 ? SIZE{24, 24} : SIZE{26, 26};
  if ((id >= 5200 && id <= 5220) || (id >= 5250 && id <= 5270)) {
    const bool vertical = id >= 5250;
    const UINT part = id - (vertical ? 5250 : 5200);
    SIZE s{2, 18};
    if (part <= 3 || (part >= 16 && part <= 19)) s = {18, 18};
    else if (part >= 10 && part <= 12) s = {10, 18};
    return vertical ? SIZE{s.cy, s.cx} : s;
  }
  if (id >= 5300 && id <= 5307) return {11, 11};
  if (id >= 5400 && id <= 5431) return {16, 16};
  if (id == 601 || id == 602 || (id >= 613 && id <= 615) || id == 627) return {11, 11};
  if (id >= 603 && id <= 605) return {2, 18};
  if (id == 606) return {2, 6};
  if (id == 607) return {15, 8};
  if (id == 608) return {2, 8};
  if (id >= 609 && id <= 612) return {17, 17};
  if (id == 616 || id == 654) return {16, 16};
  if (id == 617 || id == 618 || id == 642 || id == 643) return {10, 18};
  if ((id >= 619 && id <= 621) || (id >= 624 && id <= 626)) return {10, 27};
  if (id >= 630 && id <= 641) return id % 3 == 0 ? SIZE{1, 24} : id % 3 == 1 ? SIZE{7, 24} : SIZE{16, 24};
  if (id >= 644 && id <= 653) return {384, 4};
  if (id == 3015) return {72, 28};  // two 36 x 28 images
  if (id == 3016) return {6, 26};   // two 3 x 26 images
  if (id == 3021) return {2, 28};
  if (id == 3022 || id == 3023) return {64, 21};
  if (id == 3048 || id == 3049) return {6, 27};  // two 3 x 27 images
  if (id >= 5130 && id <= 5137) return {24, 12};
  if (id >= 5138 && id <= 5145) return {26, 13};
  if (id >= 5146 && id <= 5153) return {12, 24};
  if (id >= 5154 && id <= 5161) return {13, 26};
  if (id >= 5162 && id <= 5169) return {22, 16};
  return {-1, -1};  // the implementer's size: only present
}

std::vector<UINT> AllIds() {
  std::vector<UINT> ids;
  auto range = [&](UINT a, UINT b) {
    for (UINT i = a; i <= b; ++i) ids.push_back(i);
  };
  range(5000, 5075), range(5100, 5107), range(5110, 5117), range(5120, 5127), range(5200, 5220), range(5250, 5270);
  range(5300, 5307), range(5400, 5431), range(601, 654), range(3014, 3023), range(3048, 3050), range(5130, 5169);
  range(5330, 5337);
  return ids;
}

TEST(Skin, EveryBitmapIdHasItsSize) {
  HINSTANCE module = KxCommUIDLL.hResource;
  ASSERT_NE(module, nullptr);
  for (UINT id : AllIds()) {
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(id));
    ASSERT_NE(bitmap, nullptr) << id;
    const SIZE want = ExpectedSize(id), got = BitmapSize(bitmap);
    if (want.cx < 0) EXPECT_TRUE(got.cx > 0 && got.cy > 0) << id;
    else EXPECT_TRUE(got.cx == want.cx && got.cy == want.cy) << id << ": " << got.cx << " x " << got.cy;
    DeleteObject(bitmap);
  }
  // Nothing between the ranges.
  for (UINT id : {5076u, 5108u, 5118u, 5221u, 5271u, 5308u, 5432u, 600u, 655u})
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP), nullptr) << id;
}

TEST(Skin, MenuBarTemplateAndToolTexts) {
  HINSTANCE module = KxCommUIDLL.hResource;
  HRSRC dialog = FindResourceW(module, MAKEINTRESOURCEW(500), RT_DIALOG);
  ASSERT_NE(dialog, nullptr);
  const auto* t = static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(module, dialog)));
  // A DLGTEMPLATEEX begins with its version 1 and signature 0xFFFF.
  const auto* words = reinterpret_cast<const WORD*>(t);
  ASSERT_EQ(words[1], 0xFFFF);
  DWORD style;
  std::memcpy(&style, words + 6, 4);
  EXPECT_TRUE(style & WS_CHILD);
  WORD size[5];
  std::memcpy(size, words + 8, sizeof size);  // items, x, y, cx, cy
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[3], 330);
  EXPECT_EQ(size[4], 16);
  const std::pair<UINT, std::u16string> texts[] = {{50000, u"メインメニュー"}, {50001, u"最小化"}, {50002, u"最大化"},
                                                   {50003, u"元のサイズに戻す"}, {50004, u"閉じる"}};
  for (const auto& [id, text] : texts) {
    WCHAR buffer[64] = {};
    ASSERT_GT(LoadStringW(module, id, buffer, 64), 0) << id;
    EXPECT_EQ(std::u16string(buffer), text);
  }
}

// The element of each id is the bitmap of that id (compared by size and a few pixels).
TEST(Skin, SetsFollowTheirIndexRulesAndLoadOnce) {
  ASSERT_EQ(LoadSkinImages(), 1);
  HINSTANCE module = KxCommUIDLL.hResource;
  std::vector<HGDIOBJ> handles;
  for (UINT id : AllIds()) {
    CBitmap* element = SkinImageOf(id);
    if (!element) continue;
    ASSERT_NE(element->m_hObject, nullptr) << id;
    handles.push_back(element->m_hObject);
    HBITMAP fresh = LoadBitmapW(module, MAKEINTRESOURCEW(id));
    const SIZE size = BitmapSize(fresh);
    EXPECT_EQ(BitmapSize(HBITMAP(element->m_hObject)).cx, size.cx) << id;
    for (POINT p : {POINT{0, 0}, POINT{size.cx / 2, size.cy / 2}, POINT{size.cx - 1, size.cy - 1}})
      EXPECT_EQ(BitmapPixel(HBITMAP(element->m_hObject), p.x, p.y), BitmapPixel(fresh, p.x, p.y)) << id;
    DeleteObject(fresh);
  }
  // Some places the rules name directly.
  EXPECT_EQ(&ButtonFaces[ButtonFaceIndex(2, 3, 0, KX_DRAW_PRESSED)], SkinImageOf(5050));
  EXPECT_EQ(&ButtonFaces[ButtonFaceIndex(3, 1, 1, KX_DRAW_HOVER)], SkinImageOf(5069));
  EXPECT_EQ(&HScrollBarParts[ScrollBarPartIndex(1, KX_DRAW_HOVER)], SkinImageOf(5204));
  EXPECT_EQ(&VScrollBarParts[ScrollBarPartIndex(4, KX_DRAW_NORMAL)], SkinImageOf(5265));
  EXPECT_EQ(&VScrollBarParts[ScrollBarPartIndex(6, KX_DRAW_NORMAL)], SkinImageOf(5270));
  EXPECT_EQ(&CaptionButtons[CaptionButtonIndex(2, 1, KX_DRAW_HOVER)], SkinImageOf(5425));
  // Elements no id fills stay empty: a style-0 button has no control state 1, a thumb no disabled look.
  EXPECT_EQ(ButtonFaces[ButtonFaceIndex(0, 0, 1, KX_DRAW_NORMAL)].m_hObject, nullptr);
  EXPECT_EQ(ButtonFaces[ButtonFaceIndex(2, 3, 1, KX_DRAW_NORMAL)].m_hObject, nullptr);
  EXPECT_EQ(HScrollBarParts[ScrollBarPartIndex(2, KX_DRAW_DISABLED)].m_hObject, nullptr);
  EXPECT_EQ(HScrollBarParts[ScrollBarPartIndex(6, KX_DRAW_HOVER)].m_hObject, nullptr);
  // Later calls, from any thread, load nothing again.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { LoadSkinImages(); });
  for (auto& t : threads) t.join();
  size_t at = 0;
  for (UINT id : AllIds())
    if (CBitmap* element = SkinImageOf(id)) EXPECT_EQ(element->m_hObject, handles[at++]) << id;
}

TEST(Skin, WrappersCreateOnceAndKeepTheirObject) {
  CStaticBitmapEx bitmap;
  ASSERT_TRUE(bitmap.LoadBitmapW(5400));
  HGDIOBJ first = bitmap.m_hObject;
  EXPECT_TRUE(bitmap.DeleteObject());
  EXPECT_TRUE(bitmap.LoadBitmapW(601));  // another id: the first bitmap stays
  EXPECT_EQ(bitmap.m_hObject, first);
  EXPECT_EQ(BitmapSize(HBITMAP(first)).cx, 16);
  CStaticBitmapEx missing;
  EXPECT_FALSE(missing.LoadBitmapW(4999));  // no such bitmap: empty, a later call tries again
  EXPECT_TRUE(missing.LoadBitmapW(601));

  CStaticBrushEx brush;
  ASSERT_TRUE(brush.CreateSolidBrush(RGB(1, 2, 3)));
  HGDIOBJ heldBrush = brush.m_hObject;
  EXPECT_TRUE(brush.CreateSolidBrush(RGB(9, 9, 9)));
  EXPECT_TRUE(brush.DeleteObject());
  EXPECT_EQ(brush.m_hObject, heldBrush);
  CStaticPenEx pen;
  ASSERT_TRUE(pen.CreatePen(PS_SOLID, 1, RGB(1, 2, 3)));
  HGDIOBJ heldPen = pen.m_hObject;
  EXPECT_TRUE(pen.CreatePen(PS_SOLID, 2, RGB(9, 9, 9)));
  EXPECT_EQ(pen.m_hObject, heldPen);
  CStaticDCEx dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  HDC heldDC = dc.m_hDC;
  EXPECT_TRUE(dc.DeleteDC());
  EXPECT_TRUE(dc.CreateCompatibleDC(nullptr));
  EXPECT_EQ(dc.m_hDC, heldDC);

  // An image list adds only its first image.
  CStaticImageListEx list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLORDDB | ILC_MASK, 2, 2));
  CBitmap image;
  ASSERT_TRUE(image.LoadBitmap(5400));
  EXPECT_EQ(list.Add(&image, RGB(0, 0, 0)), 0);
  EXPECT_TRUE(list.IsFilled());
  EXPECT_EQ(list.Add(&image, RGB(0, 0, 0)), 0);
  EXPECT_EQ(list.Add(&image, static_cast<CBitmap*>(nullptr)), 0);
  EXPECT_EQ(list.GetImageCount(), 1);
  EXPECT_TRUE(list.DeleteImageList());
  EXPECT_NE(list.m_hImageList, nullptr);
  // Cut from a bitmap of the resource chain: the caption band's two left ends.
  CStaticImageListEx ends(1);
  ASSERT_TRUE(ends.Create(3015, 36, 2, RGB(0, 0, 0)));
  EXPECT_EQ(ends.GetImageCount(), 2);
  EXPECT_EQ(ends.Add(&image, RGB(0, 0, 0)), 0);  // made filled
  EXPECT_EQ(ends.GetImageCount(), 2);
}

}  // namespace
