// Pixel checks of the drawing tests: pictures compared with PNGs kept beside the tests.
#pragma once

#include <QImage>
#include <string>

#include "ui/gdi.h"

namespace jov::gdi::test {

// A memory DC with a compatible bitmap of the given size selected, filled white.
struct Canvas {
  Canvas(int width, int height);
  ~Canvas();
  QImage Picture() const;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// Compares `picture` with reference/<name>.png. `tolerance` is the largest difference allowed in
// any channel of a pixel, `maxDiffering` how many pixels may exceed it (font rasterisation varies
// slightly between builds of FreeType). With JOV_UI_WRITE_REFERENCES=1 in the environment the
// reference is written instead (for a reviewed first run). Returns a message, empty on a match.
std::string CompareWithReference(const QImage& picture, const std::string& name, int tolerance = 0,
                                 int maxDiffering = 0);

// A 32-bit top-down DIB section filled with one premultiplied pixel value (0xAARRGGBB).
HBITMAP SolidDib(int width, int height, uint32_t pixel, uint32_t** bits = nullptr);

}  // namespace jov::gdi::test
