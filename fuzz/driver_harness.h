// The driver's readers on a volume of the test fixture, driven from a fuzz harness. The fixture's
// surroundings (registry key, driver object, quiet log, lookaside lists, the emulated unit with its formatted
// rewritable disc) are set up once per process; every input gets a fresh VCB on that unit, a new disc
// image and cleared stand-ins. The sectors an input records are held in memory (memory_disc.h), where the
// driver's disc reads find them, and dropped before the next input, so that the readers (which follow the
// input's allocation descriptors) never meet an earlier input's bytes. Include it in exactly one source of
// a program.
#pragma once

#include "fuzz_vcb.h"
#include "memory_disc.h"
#include "testing/entries_fixture.h"
#include "in_process.h"
#include "quiet_log.h"

namespace jov::fuzz {

class EntriesHarness : public WithQuietLog<jov::rwkudfsr::testing::EntriesVolume> {
 public:
  EntriesHarness() {
    SetUp();
    QuietLog();
    FreshDisc();
  }
  void TestBody() override {}

  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault. The disc goes
  // with its input: an input that left more allocations than it freed would be run a second time for
  // libFuzzer's leak check.
  template <typename Call>
  void Run(Call call) {
    nextFidsRsn_ = kMetaSectors / 2;
    ResetStandIns();
    NewVcb();
    try {
      call(*this);
    } catch (const jov::NtException&) {
    }
    DropVcb();
    FreshDisc();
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
  void FreshDisc() {
    disc_ = jov::rwkudfsr::testing::udf::MetadataDisc{kPartitionStart, {{0, kMainLsn, kMetaSectors}},
                                                      {{0, kMirrorLsn, kMetaSectors}}};
    Disc::sectors.clear();
    disc_.recorder = [](uint32_t lsn, const uint8_t* sector) {
      Disc::Put(lsn, sector, jov::rwkudfsr::testing::udf::kSector);
    };
  }
  // A mounted volume's VCB on the fixture's unit whose metadata maps describe the fixture's disc.
  void NewVcb() {
    fixtureVcb_ = std::move(vcb_);
    vcb_ = jov::fuzz::NewVcb(kPartitionStart);
    InitializeDriveLocks(vcb_.get());
    vcb_->TargetDeviceObject = fixtureVcb_->TargetDeviceObject;
    vcb_->DriveType = fixtureVcb_->DriveType;
    vcb_->TotalNumberOfDiscs = fixtureVcb_->TotalNumberOfDiscs;
    vcb_->SlotNumber = fixtureVcb_->SlotNumber;
    vcb_->LastWrittenSlot = 0;
    for (bool mirror : {false, true}) {
      PLARGE_MCB map = mirror ? &vcb_->Metadata.MirrorMetadataMCB : &vcb_->Metadata.MetadataMCB;
      for (const auto& run : disc_.Runs(mirror)) FsRtlAddLargeMcbEntry(map, run.rsn, run.lsn, run.sectors);
    }
    irpContext_.Vcb = vcb_.get();
  }
  void DropVcb() {
    if (vcb_->RootDcb) YmfsTearDownFcbTree(&irpContext_, vcb_.get());
    ExDeleteResourceLite(&vcb_->DriveIoResource);
    jov::fuzz::DropVcb(vcb_);
    vcb_ = std::move(fixtureVcb_);
    irpContext_.Vcb = vcb_.get();
  }
  std::unique_ptr<VCB> fixtureVcb_;
};

}  // namespace jov::fuzz

