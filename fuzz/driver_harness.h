// The driver's readers on a volume of the test fixture, driven from a fuzz harness. The fixture's
// surroundings (registry key, driver object, log, lookaside lists, the emulated unit with its formatted
// rewritable disc) are set up once per process; every input gets a fresh VCB on that unit, a new disc
// image and cleared stand-ins. The sectors an input records are held in memory, where the disc reads of
// the driver find them (the routines below stand in for the transfers through the unit), and dropped
// before the next input, so that the readers (which follow the input's allocation descriptors) never
// meet an earlier input's bytes.
//
// The header defines the stand-ins of the disc transfers: include it in exactly one source of a program.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "fuzz_vcb.h"
#include "testing/entries_fixture.h"
#include "in_process.h"

namespace jov::fuzz {

class EntriesHarness : public jov::rwkudfsr::testing::EntriesVolume {
 public:
  EntriesHarness() { SetUp(); }
  void TestBody() override {}

  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault.
  template <typename Call>
  void Run(Call call) {
    disc_ = jov::rwkudfsr::testing::udf::MetadataDisc{kPartitionStart, {{0, kMainLsn, kMetaSectors}},
                                                      {{0, kMirrorLsn, kMetaSectors}}};
    Recorded().clear();
    disc_.recorder = [](uint32_t lsn, const uint8_t* sector) {
      std::copy_n(sector, jov::rwkudfsr::testing::udf::kSector, Recorded()[lsn].begin());
    };
    nextFidsRsn_ = kMetaSectors / 2;
    ResetStandIns();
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

  // The sectors the current input recorded; every other sector reads as zeros.
  static std::map<ULONG, std::array<UCHAR, 2048>>& Recorded() {
    static auto* sectors = new std::map<ULONG, std::array<UCHAR, 2048>>;
    return *sectors;
  }

 private:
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

// ---- Stand-ins: the disc transfers over the recorded sectors ----------------------------------------------

NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, BOOLEAN, UCHAR,
                             BOOLEAN) {
  if (SectorCount == 0) return STATUS_INVALID_PARAMETER;
  const auto& recorded = jov::fuzz::EntriesHarness::Recorded();
  auto* out = static_cast<PUCHAR>(Buffer);
  for (ULONG i = 0; i < SectorCount; ++i, out += 2048) {
    auto it = recorded.find(Lsn + i);
    if (it == recorded.end()) {
      std::memset(out, 0, 2048);
    } else {
      std::memcpy(out, it->second.data(), 2048);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS YmfsPerformDiskVerifyWrite(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, ULONG,
                                    BOOLEAN, BOOLEAN) {
  auto& recorded = jov::fuzz::EntriesHarness::Recorded();
  const auto* in = static_cast<const UCHAR*>(Buffer);
  for (ULONG i = 0; i < SectorCount; ++i, in += 2048) std::memcpy(recorded[Lsn + i].data(), in, 2048);
  return STATUS_SUCCESS;
}
