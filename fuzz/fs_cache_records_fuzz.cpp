// The FS-management cache's own records, read from a real cache file: the media-information records
// with the defect list, the VUVI record, the cache-version record and the integrity-sequence copy.
//
// The cache folder, the emulated unit with its cartridge memory and the open cache file are set up once
// per process. Input: a flags byte, then the bytes laid into the media-information area.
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

namespace {

// The bytes an input lays into the media-information area.
struct Area {
  const uint8_t* bytes;
  size_t size;
};

class FsCacheHarness : public fscache_testing::FsCacheTest {
 public:
  FsCacheHarness() {
    SetUp();
  // Errors only: on the in-process road the log's writer runs at once and writes every line it gets.
    RestartLog(1);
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
    // The area as the input lays it, the rest of the last input's bytes zeroed (one buffer for every
    // input).
    written_.assign(std::max(area.size, lastArea_), 0);
    std::copy_n(area.bytes, area.size, written_.begin());
    lastArea_ = area.size;
    if (!written_.empty() && !NT_SUCCESS(RwkfsrFsManagementCacheWrite(vcb, static_cast<ULONG>(written_.size()),
                                                                       written_.data(), FSCACHE_MEDIA_INFO_OFFSET))) {
      return;
    }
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
    if (!NT_SUCCESS(RwkfsrFsManagementCacheWrite(vcb, FSCACHE_REGION, first_.data(), FSCACHE_VUVI_OFFSET)) ||
        !NT_SUCCESS(RwkfsrFsManagementCacheWrite(vcb, FSCACHE_REGION, lvis_.data(), FSCACHE_LVIS_OFFSET))) {
      return;
    }
    UCHAR recreated = 0;
    RwkfsrCacheFileCoherentCheck(nullptr, vcb, sizeof(kFolder), kFolder, &recreated);
    if (!vcb->FsCacheFileHandle) Open(*volume_);
  }

  std::unique_ptr<fscache_testing::Volume> volume_;
  size_t lastArea_ = 0;
  std::vector<UCHAR> written_, first_, lvis_;  // kept from input to input
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + FSCACHE_MEDIA_INFO_SIZE) return 0;
  static FsCacheHarness harness;  // for the whole process
  harness.Run(data, size);
  return 0;
}
