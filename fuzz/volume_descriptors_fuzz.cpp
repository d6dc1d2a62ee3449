// The readers of the volume structures: the recognition area, the two anchors, the two copies of the
// volume descriptor sequence and the integrity sequence, each read from a disc laid down from the input.
// The first byte picks the reader, the medium and whether the tags are made to match their sectors, the
// second the volume's size; the rest are the sectors laid from the reader's first sector on (for the
// anchors: 256, then the volume's last sector).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "disc_harness.h"
#include "kernel/seh.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kVrsLsn = 16;
constexpr ULONG kAnchorLsn = 256;
constexpr ULONG kMvdsLsn = 288;
constexpr ULONG kRvdsLsn = 304;
constexpr ULONG kLvisLsn = 320;
constexpr ULONG kLvisLength = 0x10000;
constexpr UCHAR kMedia[] = {0xF1, 0xF2, 0xE1, 0xE2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 40 * kSector) return 0;
  static auto* harness = new jov::fuzz::DiscHarness();  // for the whole process: never torn down
  harness->Run([&](PVCB vcb, PIRP_CONTEXT context) {
    using jov::fuzz::Disc;
    const ULONG reader = data[0] % 4;
    vcb->MountInfo.MediumType = kMedia[(data[0] >> 2) % 4];
    vcb->IsREMedium = (data[0] >> 4) & 1;
    vcb->TagSerialNumber = 7;
    // The last anchor lies in the last sector of the volume, any of the 32 sectors of its block.
    const ULONG volumeSectors = 0x20000 - (data[1] % 32);
    const uint8_t* sectors = data + 2;
    const size_t length = size - 2;
    if (reader == 1) {
      Disc::Put(kAnchorLsn, sectors, std::min<size_t>(length, kSector));
      if (length > kSector) Disc::Put(volumeSectors - 1, sectors + kSector, std::min<size_t>(length - kSector, kSector));
    } else {
      const ULONG first[] = {kVrsLsn, 0, kMvdsLsn, kLvisLsn};
      Disc::Put(first[reader], sectors, length);
    }
    if (data[0] & 0x20) Disc::FixTags();
    KPooledBuffer buffer;  // the recognition area or the integrity sequence as read
    jov::TerminationHandler release([&] { buffer.Free(); });
    switch (reader) {
      case 0:
        YmfsParseVRS(context, vcb, &buffer, 0);
        break;
      case 1:
        YmfsParseAVDP(context, vcb, SLOT_NO_CHANGE, volumeSectors, 0, 0, 0);
        break;
      case 2: {
        UCHAR discChange = 0;
        YmfsParseVDS(context, vcb, kMvdsLsn, kRvdsLsn, 16 * kSector, &discChange, 0, 0, 0);
        break;
      }
      default: {
        ULONG restored = 0;
        YmfsParseLVIDS(context, vcb, kLvisLsn, kLvisLength, &buffer, &restored, 0, 0, 0);
        break;
      }
    }
  });
  return 0;
}
