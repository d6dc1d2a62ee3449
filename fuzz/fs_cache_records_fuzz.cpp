// The FS-management cache's own records, read from a real cache file: the media-information records
// with the defect list, the VUVI record, the cache-version record and the integrity-sequence copy.
//
// The cache folder, the emulated unit with its cartridge memory and the open cache file are set up once
// per process. An input writes only the bytes in which its areas differ from what the file holds from
// the inputs before (the whole areas again once the check recreated the file), and the log makes
// every line but writes none. Input: a flags byte, then the bytes laid into the media-information area.
//   flags bit 0  rewritable medium (RDS_8, RDS_0, RDS_12 records), else write-once (RDI_0 ... ORD)
//   flags bit 1  medium type E6h (the large RDS_8) on a rewritable medium
//   flags bit 2  the mount's coherence check as well: the area's bytes laid from the VUVI record on
//                (a short area gets a version record behind), and from its byte 128 on as the
//                integrity-sequence copy; a failed check purges and recreates the file
//   flags bit 3  that version record carries the mark of a driver that knows the purge rule
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "testing/fs_cache_fixture.h"
#include "in_process.h"
#include "quiet_log.h"

namespace {

// The bytes an input lays into the media-information area.
struct Area {
  const uint8_t* bytes;
  size_t size;
};

class FsCacheHarness : public jov::fuzz::WithQuietLog<fscache_testing::FsCacheTest> {
 public:
  FsCacheHarness() {
    SetUp();
    QuietLog();
    volume_ = std::make_unique<fscache_testing::Volume>(target_);
    Open(*volume_);
  }
  // The cache file closed and the unit gone before the process ends, so that the leak check at exit
  // sees only what the inputs left.
  ~FsCacheHarness() override {
    volume_.reset();
    TearDown();
  }
  void TestBody() override {}

  void Run(const uint8_t* data, size_t size) {
    PVCB vcb = volume_->get();
    const uint8_t flags = data[0];
    const Area area{data + 1, size - 1};
    // The area as the input lays it, the rest of the bytes earlier inputs laid zeroed.
    written_.assign(std::max(area.size, media_.size()), 0);
    std::copy_n(area.bytes, area.size, written_.begin());
    if (!Put(vcb, written_, FSCACHE_MEDIA_INFO_OFFSET, &media_)) return;
    RwkfsrFsManagementCacheClearInfo(nullptr, vcb);
    vcb->IsUseMediaInfo = 0;
    vcb->IsREMedium = flags & 1;
    vcb->MountInfo.MediumType = (flags & 1) ? ((flags & 2) ? 0xE6 : 0xE4) : 0x11;
    if (NT_SUCCESS(RwkfsrFsManagementCacheReadMediaInfo(nullptr, vcb)) && vcb->IsStoredMiDfl) {
      std::vector<UCHAR> package(FSCACHE_DFL_PACKAGE);
      for (UCHAR i = 0; i <= YMFS_MAX_DFL_PACKAGES; ++i) {
        YmfsReadDefectList(nullptr, vcb, i, package.data(), static_cast<USHORT>(package.size()), 0);
      }
    }
    vcb->IsUseMediaInfo = 0;
    RwkfsrFsManagementCacheClearInfo(nullptr, vcb);
    if (flags & 4) Coherence(vcb, area, flags & 8);
  }

 private:
  // The area's bytes as the VUVI record (with a version record behind a short one) and as the
  // integrity-sequence copy, then the check the mount runs on an existing cache.
  void Coherence(PVCB vcb, const Area& area, bool marked) {
    first_.assign(FSCACHE_REGION, 0);
    lvis_.assign(FSCACHE_REGION, 0);
    std::copy_n(area.bytes, std::min<size_t>(area.size, first_.size()), first_.begin());
    if (area.size <= FSCACHE_VERSION_OFFSET) {
      first_[FSCACHE_VERSION_OFFSET] = FSCACHE_VERSION;
      first_[FSCACHE_VERSION_OFFSET + 1] = marked ? FSCACHE_VERSION_MARK : 0;
    }
    if (area.size > FSCACHE_VUVI_SIZE) {
      std::copy_n(area.bytes + FSCACHE_VUVI_SIZE, std::min<size_t>(area.size - FSCACHE_VUVI_SIZE, lvis_.size()),
                  lvis_.begin());
    }
    if (!Put(vcb, first_, FSCACHE_VUVI_OFFSET, &vuvi_) || !Put(vcb, lvis_, FSCACHE_LVIS_OFFSET, &sequence_)) return;
    UCHAR recreated = 0;
    RwkfsrCacheFileCoherentCheck(nullptr, vcb, sizeof(kFolder), kFolder, &recreated);
    // The check may write the records it read; a failed one recreates the file.
    vuvi_.clear();
    sequence_.clear();
    if (recreated || !vcb->FsCacheFileHandle) media_.clear();
    if (!vcb->FsCacheFileHandle) Open(*volume_);
  }

  // Writes bytes at the offset, as far as they differ from what the file holds there (held, as the
  // inputs wrote it; empty when unknown); true when the file holds them.
  static bool Put(PVCB vcb, const std::vector<UCHAR>& bytes, ULONG64 offset, std::vector<UCHAR>* held) {
    // Bytes past what the file holds are written whatever they are.
    const size_t known = std::min(held->size(), bytes.size());
    size_t first = 0, end = bytes.size();
    while (first < known && bytes[first] == (*held)[first]) ++first;
    if (end == known) {
      while (end > first && bytes[end - 1] == (*held)[end - 1]) --end;
    }
    held->clear();
    if (first < end && !NT_SUCCESS(RwkfsrFsManagementCacheWrite(vcb, static_cast<ULONG>(end - first), bytes.data() + first,
                                                                 offset + first))) {
      return false;
    }
    *held = bytes;
    return true;
  }

  std::unique_ptr<fscache_testing::Volume> volume_;
  std::vector<UCHAR> written_, first_, lvis_;  // kept from input to input
  std::vector<UCHAR> media_, vuvi_, sequence_;  // what the file holds in the three areas
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + FSCACHE_MEDIA_INFO_SIZE) return 0;
  static FsCacheHarness harness;  // for the whole process
  harness.Run(data, size);
  return 0;
}
