// The checks the mount runs before the UDF parse, in its order, on emulated cartridges: which drive,
// which medium, how large, does the cartridge memory fit the medium, is its record this product's, which
// disc was written last. The test reads the decision they leave and the unit's journal: the discs
// loaded, and no write of any kind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mount/mount_checks.h"
#include "testing/edited_cartridge.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

struct Decision {
  NTSTATUS status = STATUS_SUCCESS;  // STATUS_UNRECOGNIZED_VOLUME: another file system may try
  ULONG driveType = 0;
  UCHAR mediumType = 0;
  ULONG lastWrittenSlot = 0xFF;
  ULONG reasons = 0;
  ULONG mountStatus = 0;
  bool raw = false;
};

class PreUdfTest : public VolumeFixture {
 protected:
  // A unit of the drive type holding a new cartridge of the medium with slot 0 in the drive: the slots in
  // `formatted` formatted with data at LBA 0, 0D00h naming memorySlot. `product` overrides what the unit
  // reports as its model; `cmMedium` replaces attribute 0408h.
  void MakeUnit(uint32_t driveType, uint8_t medium, const std::set<uint32_t>& formatted, uint8_t memorySlot,
                const std::string& product, std::optional<uint8_t> cmMedium) {
    if (target_) jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
    const std::string name = "c" + std::to_string(made_);
    const bool writeOnce = jov::emu::FindMedium(medium)->writeOnce;
    MakeEditedCartridge(name, medium, [&](jov::emu::Cartridge& cartridge) {
      for (uint32_t slot : formatted) {
        auto disc = cartridge.OpenDisc(slot);
        if (writeOnce) {
          // Formatted as this system does: a first track and the reserved rest of the disc.
          disc->state().tracks = {{0, 64, 32, false}, {64, disc->capacity() - 64, 64, false}};
          disc->state().status = jov::emu::DiscStatus::kIncomplete;
        } else {
          disc->state().formatted = true;
        }
        ASSERT_TRUE(disc->WriteSectors(0, vol::Bytes(32 * 2048, 0x5A)));
        ASSERT_TRUE(disc->Synchronize());
      }
      cartridge.memory().Set(0x0D00, 0, std::vector<uint8_t>{memorySlot});
      if (cmMedium) cartridge.memory().SetByte(0x0408, *cmMedium);
    });
    OpenUnitWithIdentity("unit" + std::to_string(made_++), name, driveType, product, &drive_, &target_);
    vcb_->TargetDeviceObject = target_;
    vcb_->MountInfo = {};
    vcb_->DriveType = 0;
    drive_->ClearJournal();
  }

  // The checks in the mount's order, with the mount's reading of their outputs.
  Decision Run() {
    Decision d;
    PVCB vcb = vcb_.get();
    auto end = [&](NTSTATUS status) {
      d.status = status;
      d.driveType = vcb->DriveType;
      d.mediumType = vcb->MountInfo.MediumType;
      d.lastWrittenSlot = vcb->LastWrittenSlot;
      d.reasons = vcb->MountInfo.WriteProtectReasonFlags;
      d.mountStatus = vcb->MountInfo.MountStatus;
      d.raw = vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW;
      return d;
    };
    vcb->LastWrittenSlot = 0xFF;
    NTSTATUS status = RwkfsrCheckVIdAndPId(&irpContext_, target_, nullptr, nullptr, &vcb->DriveType);
    if (!NT_SUCCESS(status)) return end(status);
    UCHAR medium = 0, rewritable = 0, unrecordable = 0, commandFailed = 0;
    ULONG window = 0;
    status = RwkfsrCheckMediumTypeToModeSense(&irpContext_, target_, vcb, &medium, &rewritable, nullptr, FALSE,
                                              &unrecordable, &window, &commandFailed);
    if (!NT_SUCCESS(status) && commandFailed) return end(STATUS_UNRECOGNIZED_VOLUME);
    vcb->MountInfo.MediumType = medium;
    vcb->IsREMedium = rewritable;
    LONGLONG length = 0;
    ULONG sectors = 0;
    UCHAR recognized = 0, noMedia = 0;
    RwkfsrCheckLengthMedia(&irpContext_, target_, nullptr, &recognized, &length, &sectors, vcb->DriveType, &noMedia);
    LONG current = -1;
    UCHAR slots = 0;
    EXPECT_EQ(RwkfsrMechanismStatus(&irpContext_, target_, &current, &slots), STATUS_SUCCESS);
    vcb->SlotNumber = static_cast<ULONG>(current);
    vcb->TotalNumberOfDiscs = slots;

    UCHAR readOnly = 0, msln = 0xFF, unread = 0;
    status = RwkfsrIsCorrespondMedia(&irpContext_, target_, vcb, &readOnly, nullptr, nullptr, nullptr, &unread, &msln);
    if (!NT_SUCCESS(status)) {
      if (!readOnly) {
        YmfsMarkVolumeRawFor(&irpContext_, vcb, 0x80000020, RWKFS_WRITE_PROTECT_MEDIA_DEFECT);
        return end(STATUS_SUCCESS);
      }
      vcb->MountInfo.MountStatus = 0x80000030;
      vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    }
    UCHAR rawMount = 0, mismatch = 0, notUsable = 0;
    RwkfsrIsCorrespondFormat(&irpContext_, target_, vcb, &rawMount, &mismatch, nullptr, &notUsable, nullptr, nullptr);

    ULONG formatStatus = 0, tracks = 0;
    UCHAR slot = 0xFF, memorySlot = 0xFF;
    UCHAR found = current >= 0 ? 1 : 0;  // a disc in the drive, as MECHANISM STATUS saw it
    // Without a status block of the caller's (it is optional): a write-once disc is still judged.
    RwkfsrLastWrittenDiscSearch(&irpContext_, target_, vcb, sectors, &formatStatus, &tracks, &slot, &found, nullptr,
                                &memorySlot);
    if (!found) {
      if (vcb->MountInfo.WriteProtectReasonFlags == 0) {
        YmfsMarkVolumeRawFor(&irpContext_, vcb, 0x80000030, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
        return end(STATUS_SUCCESS);
      }
    }
    vcb->LastWrittenSlot = slot;
    return end(STATUS_SUCCESS);
  }

  // The slots loaded, with every command checked for a write to the medium or the cartridge memory.
  std::vector<int> Loads() const {
    static const std::set<uint8_t> kWrites = {0x04, 0x0A, 0x2A, 0x2E, 0x35, 0x53, 0x5B, 0x8D, 0xAA, 0xDB};
    std::vector<int> slots;
    for (const auto& entry : Journal()) {
      EXPECT_EQ(kWrites.count(entry.opcode()), 0u) << std::hex << int(entry.opcode());
      if (entry.opcode() == 0xA6) slots.push_back(entry.cdb[8]);
    }
    return slots;
  }
};

TEST_F(PreUdfTest, DecisionOnEachKindOfCartridge) {
  struct Case {
    const char* name;
    uint32_t driveType;
    uint8_t medium;
    std::set<uint32_t> formatted;
    uint8_t memorySlot;
    Decision expected;
    std::vector<int> loads;
    std::string product;
    std::optional<uint8_t> cmMedium;
  };
  const Case cases[] = {
      // A blank disc in slot 0 is the last written disc: the mount goes on to format it.
      {"blank write-once", 12, 0xF2, {}, 0, {STATUS_SUCCESS, 12, 0xF2, 0, 0, 0, false}, {}},
      {"formatted write-once, last written disc named", 12, 0xF2, {0, 1, 2}, 2,
       {STATUS_SUCCESS, 12, 0xF2, 2, 0, 0, false}, {2}},
      {"rewritable, last written disc in the drive", 8, 0xE4, {0}, 0, {STATUS_SUCCESS, 8, 0xE4, 0, 0, 0, false}, {}},
      {"generation-1 cartridge in a VMT-K310U", 11, 0xE4, {0}, 0,
       {STATUS_SUCCESS, 11, 0xE4, 0, 0, 0, false}, {}},
      {"the maker's QRX-T1 drive", 12, 0xF2, {0}, 0, {STATUS_UNRECOGNIZED_VOLUME, 0, 0, 0xFF, 0, 0, false}, {},
       "QRX-T1"},
      {"cleaning cartridge", 8, 0xE4, {0}, 0,
       {STATUS_SUCCESS, 8, 0xE4, 0xFF, RWKFS_WRITE_PROTECT_MEDIA_DEFECT, 0x80000020, true}, {}, "", 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeUnit(c.driveType, c.medium, c.formatted, c.memorySlot, c.product, c.cmMedium);
    const Decision d = Run();
    EXPECT_EQ(d.status, c.expected.status);
    EXPECT_EQ(d.driveType, c.expected.driveType);
    EXPECT_EQ(d.mediumType, c.expected.mediumType);
    EXPECT_EQ(d.lastWrittenSlot, c.expected.lastWrittenSlot);
    EXPECT_EQ(d.reasons, c.expected.reasons) << std::hex << d.reasons;
    EXPECT_EQ(d.mountStatus, c.expected.mountStatus) << std::hex << d.mountStatus;
    EXPECT_EQ(d.raw, c.expected.raw);
    EXPECT_EQ(Loads(), c.loads);
  }
}

}  // namespace
