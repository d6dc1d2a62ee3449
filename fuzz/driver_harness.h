// The driver's readers on a volume of the test fixture, driven from a fuzz harness. The fixture's
// surroundings (registry key, driver object, log, lookaside lists) are set up once per process; every
// input gets a fresh VCB, an empty disc and cleared stand-ins, so that no input leaves state for the next.
#pragma once

#include "testing/entries_fixture.h"
#include "volume/volume_descriptors.h"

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
  // A mounted volume's VCB as the fixture makes it: the metadata file's two maps over the disc's runs.
  void NewVcb() {
    vcb_ = std::make_unique<VCB>();
    ExInitializeResourceLite(&vcb_->VcbResource);
    InitializeListHead(&vcb_->MetaImageSpaceList);
    InitializeListHead(&vcb_->CcbList);
    InitializeListHead(&vcb_->GhostList);
    vcb_->VolumeFileHeader.NodeTypeCode = YMFS_NTC_VCB;
    vcb_->VolumeFileHeader.NodeByteSize = YMFS_NODE_SIZE_VCB;
    vcb_->VcbCondition = VcbGood;
    vcb_->DosName = u'E';
    vcb_->UniqueID = 0x0A0B0C01;
    vcb_->MountInfo.VolumeStatus = 3;
    vcb_->MountInfo.MediumType = 0xF1;
    vcb_->PhysicalPartition.StartLsn = kPartitionStart;
    for (bool mirror : {false, true}) {
      PLARGE_MCB map = mirror ? &vcb_->Metadata.MirrorMetadataMCB : &vcb_->Metadata.MetadataMCB;
      FsRtlInitializeLargeMcb(map, PagedPool);
      for (const auto& run : disc_.Runs(mirror)) FsRtlAddLargeMcbEntry(map, run.rsn, run.lsn, run.sectors);
    }
    context_.Vcb = vcb_.get();
  }
  // Gives back what the readers leave with the VCB: the FCB tree, the descriptor sequence images and
  // the metadata entry blocks.
  void DropVcb() {
    if (vcb_->RootDcb) YmfsTearDownFcbTree(&context_, vcb_.get());
    MvdsCache(vcb_.get()).Free();
    RvdsCache(vcb_.get()).Free();
    for (KPooledBuffer& block : vcb_->Metadata.BlockBuffers) block.Free();
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MetadataMCB);
    FsRtlUninitializeLargeMcb(&vcb_->Metadata.MirrorMetadataMCB);
    ExDeleteResourceLite(&vcb_->VcbResource);
    vcb_.reset();
    context_.Vcb = nullptr;
  }
};

}  // namespace jov::fuzz
