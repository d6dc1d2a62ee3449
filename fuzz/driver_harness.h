// The driver's readers on a volume of the test fixture, driven from a fuzz harness. The fixture's
// surroundings (registry key, driver object, log, lookaside lists) are set up once per process; every
// input gets a fresh VCB, an empty disc and cleared stand-ins, so that no input leaves state for the next.
#pragma once

#include "fuzz_vcb.h"
#include "testing/entries_fixture.h"

namespace jov::fuzz {

class EntriesHarness : public jov::rwkudfsr::testing::EntriesVolume {
 public:
  EntriesHarness() {
    SetUp();
    DropVcb();
  }
  void TestBody() override {}

  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault.
  template <typename Call>
  void Run(Call call) {
    disc_ = jov::rwkudfsr::testing::udf::MetadataDisc{kPartitionStart, {{0, kMainLsn, kMetaSectors}},
                                                      {{0, kMirrorLsn, kMetaSectors}}};
    EntriesStandIns::Reset();
    EntriesStandIns::disc = &disc_;
    NewVcb();
    try {
      call(*this);
    } catch (const jov::NtException&) {
    }
    DropVcb();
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
  // A mounted volume's VCB whose metadata maps describe the fixture's disc.
  void NewVcb() {
    vcb_ = jov::fuzz::NewVcb(kPartitionStart);
    for (bool mirror : {false, true}) {
      PLARGE_MCB map = mirror ? &vcb_->Metadata.MirrorMetadataMCB : &vcb_->Metadata.MetadataMCB;
      for (const auto& run : disc_.Runs(mirror)) FsRtlAddLargeMcbEntry(map, run.rsn, run.lsn, run.sectors);
    }
    context_.Vcb = vcb_.get();
  }
  void DropVcb() {
    if (vcb_->RootDcb) YmfsTearDownFcbTree(&context_, vcb_.get());
    jov::fuzz::DropVcb(vcb_);
    context_.Vcb = nullptr;
  }
};

}  // namespace jov::fuzz
