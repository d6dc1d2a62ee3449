#include "testsupport/build_paths.h"
#include "pixels.h"

#include <cstdlib>
#include <filesystem>

#include "ui/gdi_surface.h"

namespace jov::gdi::test {

namespace {

// The tests draw off screen, whatever display the machine has.
const bool kOffscreen = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return true;
}();

}  // namespace

Canvas::Canvas(int width, int height) {
  dc = CreateCompatibleDC(nullptr);
  HDC screenLike = CreateCompatibleDC(nullptr);
  // A colour bitmap: compatible with a DC holding a colour bitmap.
  HBITMAP seed = CreateBitmap(1, 1, 1, 32, nullptr);
  HGDIOBJ prior = SelectObject(screenLike, seed);
  bitmap = CreateCompatibleBitmap(screenLike, width, height);
  SelectObject(screenLike, prior);
  DeleteObject(seed);
  DeleteDC(screenLike);
  old = SelectObject(dc, bitmap);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

Canvas::~Canvas() {
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

QImage Canvas::Picture() const { return BitmapImage(bitmap); }

std::string CompareWithReference(const QImage& picture, const std::string& name, int tolerance, int maxDiffering) {
  const std::string path = std::string(JOV_UI_TEST_DATA) + "/gdi/tests/reference/" + name + ".png";
  const QImage actual = picture.convertToFormat(QImage::Format_ARGB32);
  if (const char* write = std::getenv("JOV_UI_WRITE_REFERENCES"); write && std::string(write) == "1") {
    actual.save(QString::fromStdString(path), "PNG");
    return {};
  }
  QImage expected(QString::fromStdString(path));
  if (expected.isNull()) return "no reference picture " + path;
  expected = expected.convertToFormat(QImage::Format_ARGB32);
  if (expected.size() != actual.size()) return "size differs from " + path;
  int differing = 0, worst = 0;
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
      int d = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)), std::abs(qBlue(a) - qBlue(e)),
                        std::abs(qAlpha(a) - qAlpha(e))});
      worst = std::max(worst, d);
      if (d > tolerance) ++differing;
    }
  if (differing > maxDiffering) {
    actual.save(QString::fromStdString(std::filesystem::temp_directory_path().string() + "/" + name + ".actual.png"));
    return name + ": " + std::to_string(differing) + " pixels differ (worst by " + std::to_string(worst) + ")";
  }
  return {};
}

HBITMAP SolidDib(int width, int height, uint32_t pixel, uint32_t** bits) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* memory = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
  auto* p = static_cast<uint32_t*>(memory);
  std::fill(p, p + width * height, pixel);
  if (bits) *bits = p;
  return b;
}

}  // namespace jov::gdi::test

// Fontconfig keeps a little of its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
