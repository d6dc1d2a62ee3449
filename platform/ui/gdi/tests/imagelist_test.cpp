// Image lists: adding with and without masks, drawing with overlays, changing the count.
#include <gtest/gtest.h>

#include "pixels.h"
#include "ui/imagelist.h"

using namespace jov::gdi::test;

namespace {

// A strip of `n` 4x4 images: image i is filled with colors[i], with its top-left pixel magenta.
HBITMAP Strip(const std::vector<COLORREF>& colors) {
  Canvas c(int(colors.size()) * 4, 4);
  for (size_t i = 0; i < colors.size(); ++i) {
    RECT r{int(i) * 4, 0, int(i) * 4 + 4, 4};
    HBRUSH b = CreateSolidBrush(colors[i]);
    FillRect(c.dc, &r, b);
    DeleteObject(b);
    SetPixel(c.dc, int(i) * 4, 0, RGB(255, 0, 255));
  }
  HBITMAP result = c.bitmap;
  SelectObject(c.dc, c.old);
  c.bitmap = CreateBitmap(1, 1, 1, 1, nullptr);  // the canvas frees this one instead
  c.old = SelectObject(c.dc, c.bitmap);
  return result;
}

}  // namespace

TEST(ImageLists, AddDrawOverlayAndCount) {
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 1, 1);
  ASSERT_NE(list, nullptr);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 4);
  HBITMAP strip = Strip({RGB(255, 0, 0), RGB(0, 255, 0)});
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  HBITMAP blue = Strip({RGB(0, 0, 255)});
  EXPECT_EQ(ImageList_Add(list, blue, nullptr), 2);  // no mask: opaque everywhere
  EXPECT_EQ(ImageList_GetImageCount(list), 3);

  Canvas c(12, 4);
  RECT all{0, 0, 12, 4};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  // Transparent: the mask colour's pixel keeps the background.
  ASSERT_TRUE(ImageList_Draw(list, 0, c.dc, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(128, 128, 128));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(255, 0, 0));
  // ILD_IMAGE ignores the mask; ILD_NORMAL with a background colour fills the masked pixels.
  ImageList_Draw(list, 1, c.dc, 4, 0, ILD_IMAGE);
  EXPECT_EQ(GetPixel(c.dc, 4, 0), RGB(255, 0, 255));
  ImageList_SetBkColor(list, RGB(1, 2, 3));
  ImageList_Draw(list, 1, c.dc, 8, 0, ILD_NORMAL);
  EXPECT_EQ(GetPixel(c.dc, 8, 0), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(c.dc, 9, 1), RGB(0, 255, 0));
  ImageList_SetBkColor(list, CLR_NONE);

  // Overlay 1 is image 0, drawn transparently over image 2.
  ASSERT_TRUE(ImageList_SetOverlayImage(list, 0, 1));
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  ASSERT_TRUE(ImageList_Draw(list, 2, c.dc, 0, 0, ILD_NORMAL | INDEXTOOVERLAYMASK(1)));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 255));  // the overlay is clear there: image 2 shows
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(255, 0, 0));

  IMAGEINFO info{};
  ASSERT_TRUE(ImageList_GetImageInfo(list, 1, &info));
  EXPECT_EQ(info.rcImage.left, 4);
  EXPECT_EQ(info.rcImage.right, 8);
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);

  // The count grows with blank images and shrinks.
  ASSERT_TRUE(ImageList_SetImageCount(list, 5));
  EXPECT_EQ(ImageList_GetImageCount(list), 5);
  ImageList_Draw(list, 4, c.dc, 4, 0, ILD_NORMAL);
  EXPECT_EQ(GetPixel(c.dc, 5, 1), RGB(0, 0, 0));
  ASSERT_TRUE(ImageList_SetImageCount(list, 1));
  EXPECT_FALSE(ImageList_Draw(list, 1, c.dc, 0, 0, ILD_NORMAL));

  ASSERT_TRUE(ImageList_Destroy(list));
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  DeleteObject(strip);
  DeleteObject(blue);
}

TEST(ImageLists, ThirtyTwoBitImagesBlendTheirAlpha) {
  HIMAGELIST list = ImageList_Create(2, 2, ILC_COLOR32, 1, 1);
  HBITMAP half = SolidDib(2, 2, 0x80800000u);  // half-transparent red, premultiplied
  ASSERT_EQ(ImageList_Add(list, half, nullptr), 0);
  HDC dc = CreateCompatibleDC(nullptr);
  uint32_t* bits = nullptr;
  HBITMAP target = SolidDib(2, 2, 0xFF0000FFu, &bits);
  SelectObject(dc, target);
  ASSERT_TRUE(ImageList_Draw(list, 0, dc, 0, 0, ILD_TRANSPARENT));
  EXPECT_EQ(bits[0], 0xFF80007Fu);
  DeleteDC(dc);
  DeleteObject(target);
  DeleteObject(half);
  ImageList_Destroy(list);
}
