// The driver's readers on a volume of the test fixture, driven from a fuzz harness. The fixture (a
// formatted rewritable disc in an emulated unit, the registry key, driver object, log, lookaside lists and
// the VCB) is set up once per process; every input starts with no directory tree, no cached metadata
// blocks, a fresh mount state and a disc whose sectors the previous input put read as zeros again, so that
// no input leaves state for the next.
#pragma once

#include <vector>

#include "testing/entries_fixture.h"

namespace jov::fuzz {

class EntriesHarness : public jov::rwkudfsr::testing::EntriesVolume {
 public:
  EntriesHarness() { SetUp(); }
  void TestBody() override {}

  // Runs the call on a cleared volume; a status the driver raises is an answer, not a fault.
  template <typename Call>
  void Run(Call call) {
    Clear();
    try {
      call(*this);
    } catch (const jov::NtException&) {
    }
  }
  using EntriesVolume::Context;
  using EntriesVolume::MakeRoot;
  using EntriesVolume::PutDirectory;
  using EntriesVolume::PutEntry;
  using EntriesVolume::Vcb;
  using EntriesVolume::disc_;
  using EntriesVolume::kMainLsn;
  using EntriesVolume::kPartitionStart;
  using EntriesVolume::kRootRsn;

 private:
  void Clear() {
    if (vcb_->RootDcb) {
      YmfsTearDownFcbTree(&irpContext_, vcb_.get());
      vcb_->RootDcb = nullptr;
    }
    for (KPooledBuffer& block : vcb_->Metadata.BlockBuffers) block.Free();
    vcb_->MountInfo = {};
    vcb_->MountInfo.VolumeStatus = 3;
    const std::vector<uint8_t> zeros(jov::rwkudfsr::testing::udf::kSector, 0);
    for (uint32_t lsn : written_) drive_->WriteBlocks(lsn, zeros);
    written_.clear();
    disc_ = jov::rwkudfsr::testing::udf::MetadataDisc{kPartitionStart, {{0, kMainLsn, kMetaSectors}},
                                                      {{0, kMirrorLsn, kMetaSectors}}};
    disc_.recorder = [this](uint32_t lsn, const uint8_t* sector) {
      written_.push_back(lsn);
      drive_->WriteBlocks(lsn, std::vector<uint8_t>(sector, sector + jov::rwkudfsr::testing::udf::kSector));
    };
    nextFidsRsn_ = kMetaSectors / 2;
    drive_->ClearJournal();
  }

  std::vector<uint32_t> written_;  // the sectors this input put on the disc
};

}  // namespace jov::fuzz
