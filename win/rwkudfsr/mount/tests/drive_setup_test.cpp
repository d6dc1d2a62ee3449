// The drive's set-up at mount on the real road: vendor mode pages 20h and 21h as the unit stores them,
// the drive left protected for volumes that are not to be written, and the USB storage driver's
// transfer size in the machine's registry, keyed by the ids the emulated models carry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <algorithm>
#include <string>

#include "emu/models.h"
#include "mount/mount_checks.h"
#include "registry/store.h"
#include "storage/emulated_unit.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

// An emulated unit whose READ CAPACITY reports a smaller disc: the last LBA given.
class SmallDiscUnit final : public jov::storage::Unit {
 public:
  SmallDiscUnit(std::unique_ptr<jov::storage::EmulatedUnit> unit, uint32_t lastLba)
      : unit_(std::move(unit)), lastLba_(lastLba) {}
  jov::scsi::ScsiResult Execute(const jov::scsi::ScsiRequest& request) override {
    jov::scsi::ScsiResult result = unit_->Execute(request);
    if (request.cdb[0] == 0x25 && request.data.size() >= 4) YmfsPutBe32(request.data.data(), lastLba_);
    return result;
  }
  jov::scsi::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override {
    return unit_->ReadBlocks(lba, data);
  }
  jov::scsi::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override {
    return unit_->WriteBlocks(lba, data);
  }
  uint32_t MediaChangeCount() override { return unit_->MediaChangeCount(); }
  uint64_t MediumSectors() override { return unit_->MediumSectors(); }
  jov::storage::AdapterInfo Adapter() const override { return unit_->Adapter(); }

 private:
  std::unique_ptr<jov::storage::EmulatedUnit> unit_;
  uint32_t lastLba_;
};

class DriveSetupTest : public VolumeFixture {
 protected:
  // A unit holding a new cartridge of the medium, its disc in slot 0 ready for the page.
  void Make(uint8_t medium) {
    const bool rewritable = !jov::emu::FindMedium(medium)->writeOnce;
    MakeDrive(rewritable ? 8 : 12, medium, 0);
    vcb_->IsREMedium = rewritable ? 1 : 0;
    if (rewritable) {
      FormatRewritable();
    } else {
      FormatWriteOnce();
    }
  }
  // The same unit behind a storage device whose READ CAPACITY reports lastLba.
  void MakeSmallRewritable(uint32_t lastLba) {
    const std::string name = "c" + std::to_string(made_);
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE4), "SN-" + name);
    jov::emu::UnitConfig config;
    config.name = "unit" + std::to_string(made_++);
    config.driveType = 8;
    config.cartridge = name;
    config.slot = 0;
    auto unit = std::make_unique<jov::storage::EmulatedUnit>(config);
    drive_ = &unit->drive();
    const uint8_t testUnitReady[12] = {};
    drive_->Execute({testUnitReady});
    ASSERT_EQ(jov::storage::CreateStorageDevice(std::make_unique<SmallDiscUnit>(std::move(unit), lastLba), 0, &target_),
              STATUS_SUCCESS);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = 8;
    vcb_->MountInfo.MediumType = 0xE4;
    vcb_->IsREMedium = 1;
    FormatRewritable();
  }
  // The page as the unit now holds it (MODE SENSE(10), current values): its bytes from the page code.
  std::vector<UCHAR> Page(UCHAR code, ULONG length) {
    std::vector<UCHAR> data(8 + length);
    const UCHAR cdb[12] = {0x5A, 0x08, code, 0, 0, 0, 0, 0, static_cast<UCHAR>(data.size())};
    EXPECT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data.data(),
                                 static_cast<ULONG>(data.size()), 60, nullptr, nullptr),
              STATUS_SUCCESS);
    return {data.begin() + 8, data.end()};
  }
  size_t Count(uint8_t opcode) const {
    size_t n = 0;
    for (const auto& e : Journal()) n += e.opcode() == opcode;
    return n;
  }
};

TEST_F(DriveSetupTest, NonReplacementAreaOfEachDiscKind) {
  struct Case {
    uint8_t medium;
    UCHAR verify;
    ULONG first, last;
  };
  const ULONG e4 = 24'438'784 - 1, f2 = 244'143'360 - 1;
  for (const Case& c : {Case{0xE4, 1, 4096, e4 - 288}, Case{0xF2, 0, 0, f2}}) {
    SCOPED_TRACE(c.medium);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    Make(c.medium);
    vcb_->VerifyOnWrite = c.verify;
    EXPECT_EQ(RwkfsrNonReplaceAreaSet(&irpContext_, vcb_.get(), target_, SLOT_NO_CHANGE, nullptr), STATUS_SUCCESS);
    const std::vector<UCHAR> page = Page(0x20, 20);
    EXPECT_EQ(page[0] & 0x3F, 0x20);
    EXPECT_EQ(page[2], vcb_->IsREMedium);
    EXPECT_EQ(page[3], c.verify);
    EXPECT_EQ(YmfsGetBe32(page.data() + 4), c.first);
    EXPECT_EQ(YmfsGetBe32(page.data() + 8), c.last);
  }
}

// A rewritable disc too small to hold its spare area gets no range (its last LBA less 288 would wrap
// or turn the range round); an unformatted write-once disc (last LBA 0) gets none either.
TEST_F(DriveSetupTest, NoRangeForADiscWithoutRoomForIt) {
  struct Case {
    uint32_t lastLba;
    NTSTATUS status;
  };
  for (const Case& c : {Case{100, STATUS_DISK_CORRUPT_ERROR}, Case{4096 + 287, STATUS_DISK_CORRUPT_ERROR},
                        Case{4096 + 288, STATUS_SUCCESS}}) {
    SCOPED_TRACE(c.lastLba);
    if (target_) jov::storage::DeleteStorageDevice(target_);
    MakeSmallRewritable(c.lastLba);
    EXPECT_EQ(RwkfsrNonReplaceAreaSet(&irpContext_, vcb_.get(), target_, SLOT_NO_CHANGE, nullptr), c.status);
    EXPECT_EQ(Count(0x55), NT_SUCCESS(c.status) ? 1u : 0u);
    if (NT_SUCCESS(c.status)) EXPECT_EQ(YmfsGetBe32(Page(0x20, 20).data() + 8), 4096u);
  }
  if (target_) jov::storage::DeleteStorageDevice(target_);
  MakeDrive(12, 0xF2, 0);  // a blank write-once disc
  EXPECT_EQ(RwkfsrNonReplaceAreaSet(&irpContext_, vcb_.get(), target_, SLOT_NO_CHANGE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Count(0x55), 0u);
}

TEST_F(DriveSetupTest, LastWrittenSlotPage) {
  Make(0xE4);
  struct Case {
    UCHAR slots;
    BOOLEAN setSlot;
    UCHAR slot;
    BOOLEAN setSecond;
    NTSTATUS status;
    UCHAR flags, second, slotByte;
  };
  const Case cases[] = {
      {12, TRUE, 11, FALSE, STATUS_SUCCESS, 2, 0, 11},
      {12, TRUE, 12, FALSE, STATUS_INVALID_PARAMETER, 0, 0, 0},
      {12, TRUE, 0xFF, FALSE, STATUS_INVALID_PARAMETER, 0, 0, 0},  // a byte slot compared unsigned
      {0, TRUE, 0, FALSE, STATUS_INVALID_PARAMETER, 0, 0, 0},      // no slots: no slot is valid
      {12, FALSE, 5, TRUE, STATUS_SUCCESS, 1, 9, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.slot));
    vcb_->TotalNumberOfDiscs = c.slots;
    drive_->ClearJournal();
    EXPECT_EQ(RwkfsrJovDtaCtrlModePageUseModeSelectSet(&irpContext_, vcb_.get(), target_, c.setSlot, c.slot,
                                                       c.setSecond, 9, nullptr),
              c.status);
    EXPECT_EQ(Count(0x55), NT_SUCCESS(c.status) ? 1u : 0u);
    if (!NT_SUCCESS(c.status)) continue;
    const std::vector<UCHAR> page = Page(0x21, 10);
    EXPECT_EQ(page[2], c.flags);
    EXPECT_EQ(page[3], c.second);
    EXPECT_EQ(page[4], c.slotByte);
  }
}

// The pages need no write enabling: only a volume that may be written opens the drive for writes.
TEST_F(DriveSetupTest, DriveStaysProtectedForVolumesNotToBeWritten) {
  struct Case {
    const char* name;
    ULONG accessMode, reasons;
    bool opened;
  };
  const Case cases[] = {
      {"writable", 0, 0, true},
      {"raw", RWKFS_ACCESS_MODE_RAW, 0, false},
      {"read-only", 0, RWKFS_WRITE_PROTECT_CM_CONDITIONS, false},
      {"read-only for the file structure", 0, RWKFS_WRITE_PROTECT_FILE_STRUCTURE, false},
  };
  Make(0xE4);
  vcb_->TotalNumberOfDiscs = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->MountInfo.AccessMode = c.accessMode;
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    EXPECT_EQ(RwkfsrVolumeMayBeWritten(vcb_.get()), c.opened);
    drive_->ClearJournal();
    EXPECT_EQ(RwkfsrNonReplaceAreaSet(&irpContext_, vcb_.get(), target_, SLOT_NO_CHANGE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(RwkfsrJovDtaCtrlModePageUseModeSelectSet(&irpContext_, vcb_.get(), target_, TRUE, 3, FALSE, 0, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(Count(0x55), 2u);  // both pages reached the drive
    EXPECT_EQ(Count(0xC8) > 0, c.opened);
    EXPECT_EQ(Page(0x21, 10)[4], 3);
  }
}

// The driver's USB models and the emulated models carry the same USB ids and transfer sizes.
TEST(UsbModels, DriverTableMatchesTheEmulatedModels) {
  int usb = 0;
  for (const RWKFS_DRIVE_MODEL& model : RwkfsDriveModels) {
    const jov::emu::DriveModel* emulated = jov::emu::FindDriveModel(model.DriveType);
    ASSERT_NE(emulated, nullptr) << model.DriveType;
    EXPECT_EQ(emulated->product.substr(0, std::strlen(model.ProductPrefix)), model.ProductPrefix);
    if (!model.UsbId) continue;
    ++usb;
    EXPECT_EQ(emulated->bus, jov::emu::Bus::kUsb) << model.ProductPrefix;
    EXPECT_EQ(jov::Utf8ToUtf16(std::string(emulated->usbId)), std::u16string(model.UsbId)) << model.ProductPrefix;
    EXPECT_EQ(emulated->maxTransferBytes, model.MaximumTransferLength) << model.ProductPrefix;
  }
  EXPECT_EQ(usb, 3);
}

TEST_F(DriveSetupTest, UsbTransferLengthInTheRegistry) {
  constexpr char16_t kUsbstor[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\usbstor\\3A5C0112";
  auto value = [&]() -> std::optional<ULONG> {
    jov::registry::Key key;
    if (!NT_SUCCESS(jov::registry::OpenKey(kUsbstor, &key))) return std::nullopt;
    jov::registry::Value v;
    if (!NT_SUCCESS(key.QueryValue(u"MaximumTransferLength", &v)) || v.type != REG_DWORD || v.data.size() != 4) {
      return std::nullopt;
    }
    ULONG number = 0;
    std::memcpy(&number, v.data.data(), sizeof(number));
    return number;
  };
  auto set = [&](ULONG length) {
    return RwkfsrSetMaximumTransferLength(&irpContext_, nullptr, u"3A5C0112", 8, length);
  };
  EXPECT_EQ(RwkfsrSetMaximumTransferLength(&irpContext_, nullptr, u"3A5C011", 7, 0x200000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(value(), std::nullopt);
  EXPECT_EQ(set(0x200000), STATUS_SUCCESS);  // key and value made
  EXPECT_EQ(value(), 0x200000u);
  RestartLog(1);
  EXPECT_EQ(set(0x200000), STATUS_SUCCESS);  // left alone
  EXPECT_EQ(set(0x100000), STATUS_SUCCESS);  // replaced
  EXPECT_EQ(value(), 0x100000u);
  const auto messages = LogMessages();
  EXPECT_TRUE(Has(messages, "W Registry value was set with an unexpected value: 0x00200000"));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "I Registry value was set with the default value"), 1);
}

}  // namespace
