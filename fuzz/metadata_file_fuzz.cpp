// The entries of the metadata file, its mirror and its bitmap: the entry, its extended attributes and
// its allocation descriptors with their continuation sectors, read from the 32-sector block that holds
// it. The first byte picks the file type, the volume's state (rollback mode, finalized medium) and
// whether the tags are made to match their sectors, the second the entry's sector in the block; the
// rest is the block.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "disc_harness.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlockRsn = 0x100;
constexpr UCHAR kFileTypes[] = {250, 251, 252, 250};
constexpr ULONG kFinalizedMedia = 0x1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 32 * kSector + 2) return 0;
  static auto* harness = new jov::fuzz::DiscHarness();  // for the whole process: never torn down
  harness->Run([&](PVCB vcb, PIRP_CONTEXT context) {
    const UCHAR fileType = kFileTypes[data[0] % 4];
    vcb->RollbackMode = (data[0] >> 2) & 1;
    vcb->RollbackOperationMode = (data[0] >> 3) & 1;
    if (data[0] & 0x10) vcb->MountInfo.WriteProtectReasonFlags |= kFinalizedMedia;
    const ULONG feRsn = kBlockRsn + data[1] % 32;
    jov::fuzz::Disc::Put(jov::fuzz::DiscHarness::kPartitionStart + kBlockRsn, data + 2, size - 2);
    if (data[0] & 0x20) jov::fuzz::Disc::FixTags();
    ULONG firstExtent = 0, feLsn = 0;
    ULONG64 extentSize = 0;
    UCHAR modified[12], implementation[32];
    YmfsParseMetadataFileEntry(context, vcb, fileType, feRsn, kSector, &firstExtent, &extentSize, 0, &feLsn, modified,
                               0, 0, implementation);
  });
  return 0;
}
