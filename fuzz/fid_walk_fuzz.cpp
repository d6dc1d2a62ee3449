// FID walks: the input is the root's FID stream, then entries for the metadata sectors 2 to 7 (one
// 2048-byte block each, as far as the input goes); every child is built, subdirectories and stream
// directories included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 64 * 1024) return 0;
  static auto* harness = new jov::fuzz::EntriesHarness();  // for the whole process: never torn down
  harness->Run([&](jov::fuzz::EntriesHarness& h) {
    namespace udf = jov::rwkudfsr::testing::udf;
    // The first two bytes give the length of the root's FID stream; the rest are entry blocks, each
    // also the FID stream of the directory it describes.
    const size_t fidLength = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const udf::Bytes fids(data + 2, data + 2 + fidLength);
    PDCB root = h.MakeRoot();
    h.PutDirectory(h.kRootRsn, fids);
    const uint8_t* blocks = data + 2 + fidLength;
    const size_t left = size - 2 - fidLength;
    for (uint32_t rsn = 2; rsn < 8 && (rsn - 2) * udf::kSector < left; ++rsn) {
      const size_t at = (rsn - 2) * udf::kSector;
      const udf::Bytes block(blocks + at, blocks + std::min(left, at + udf::kSector));
      h.disc_.Put(rsn, block);
      DispatchStandIns::directories[rsn] = block;
    }
    YmfsInitializeDcb(h.Context(), h.Vcb(), root, nullptr, TRUE, nullptr, FALSE);
  });
  return 0;
}
