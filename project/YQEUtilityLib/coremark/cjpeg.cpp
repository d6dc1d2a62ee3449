// JPEG encoding of a 64 x 64 colour picture with libjpeg-turbo.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "workload.h"

// One iteration: the picture encoded 509 times (workload.h).
constexpr int kWeight = 509;

extern "C" int cjpeg_rose7_main(int argc, char** argv, CoreMarkPrint print) {
  constexpr int kSide = 64;
  std::vector<unsigned char> picture(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      unsigned char* p = &picture[(y * kSide + x) * 3];
      p[0] = static_cast<unsigned char>(x * 4);
      p[1] = static_cast<unsigned char>(y * 4);
      p[2] = static_cast<unsigned char>((x ^ y) * 4);
    }
  }
  return coremark::runWorkload("cjpeg-rose7", argc, argv, print, kWeight, [&] {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = &picture[info.next_scanline * kSide * 3];
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const bool ok = size > 2 && out[0] == 0xFF && out[1] == 0xD8;
    free(out);
    return ok;
  });
}
