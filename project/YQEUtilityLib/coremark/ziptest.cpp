// zlib: 16 KiB of text compressed and expanded again.
#include <zlib.h>

#include <vector>

#include "workload.h"

// One iteration: the text packed and expanded 5 times (workload.h).
constexpr int kWeight = 5;

extern "C" int ziptest_main(int argc, char** argv, CoreMarkPrint print) {
  std::vector<Bytef> text(16384);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<Bytef>("cartridge archive "[i % 18] + (i / 997) % 3);
  return coremark::runWorkload("zip-test", argc, argv, print, kWeight, [&] {
    std::vector<Bytef> packed(compressBound(text.size())), back(text.size());
    uLongf packedSize = packed.size(), backSize = back.size();
    if (compress2(packed.data(), &packedSize, text.data(), text.size(), 6) != Z_OK) return false;
    if (uncompress(back.data(), &backSize, packed.data(), packedSize) != Z_OK) return false;
    return backSize == text.size() && back == text;
  });
}
