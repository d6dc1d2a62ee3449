// Drive and medium recognition on the real road: the storage device over an emulated unit, whose
// identity unit.conf can override, answers the descriptor query, MODE SENSE and the length requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mount/mount_checks.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

namespace {

class RecognitionTest : public VolumeFixture {
 protected:
  // A unit of the drive type whose INQUIRY says what the override gives.
  // sectors, when not 0, is the disc length the lower device reports in place of the disc's own.
  void MakeIdentified(uint32_t driveType, const std::string& vendor, const std::string& product, int deviceType = -1,
                      uint8_t medium = 0xF2, uint64_t sectors = 0) {
    if (target_) jov::storage::DeleteStorageDevice(target_);
    const std::string name = "c" + std::to_string(made_);
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(medium), "SN-" + name);
    jov::emu::UnitConfig config;
    config.name = "unit" + std::to_string(made_++);
    config.driveType = driveType;
    config.cartridge = name;
    config.slot = 0;
    config.vendor = vendor;
    config.product = product;
    config.deviceType = deviceType;
    jov::emu::WriteUnitConfig(config);
    if (sectors) {
      auto unit = std::make_unique<OtherLengthUnit>(jov::emu::ReadUnitConfig(config.name), sectors);
      drive_ = &unit->drive();
      ASSERT_EQ(jov::storage::CreateStorageDevice(std::move(unit), 0, &target_), STATUS_SUCCESS);
    } else {
      OpenEmulatedUnit(jov::emu::ReadUnitConfig(config.name), &drive_, &target_);
    }
    vcb_->TargetDeviceObject = target_;
  }

  // An emulated unit whose disc length, as the storage device reports it, is another one.
  class OtherLengthUnit final : public jov::storage::Unit {
   public:
    OtherLengthUnit(const jov::emu::UnitConfig& config, uint64_t sectors) : unit_(config), sectors_(sectors) {}
    jov::scsi::ScsiResult Execute(const jov::scsi::ScsiRequest& request) override { return unit_.Execute(request); }
    jov::scsi::ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) override {
      return unit_.ReadBlocks(lba, data);
    }
    jov::scsi::ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) override {
      return unit_.WriteBlocks(lba, data);
    }
    uint32_t MediaChangeCount() override { return unit_.MediaChangeCount(); }
    uint64_t MediumSectors() override { return sectors_; }
    jov::storage::AdapterInfo Adapter() const override { return unit_.Adapter(); }
    jov::emu::EmulatedDrive& drive() { return unit_.drive(); }

   private:
    jov::storage::EmulatedUnit unit_;
    uint64_t sectors_;
  };
};

TEST_F(RecognitionTest, EveryModelAndTheRefusals) {
  struct Case {
    const char* vendor;
    const char* product;
    int deviceType;
    NTSTATUS status;
    ULONG driveType;
  };
  const Case cases[] = {
      {"", "", -1, STATUS_SUCCESS, 0},  // the model's own identity: its drive type
      {"QORVEN", "VMT-K310F", -1, STATUS_SUCCESS, 12},
      {"ZARVXYZW", "VMT-K310F-EXTRA", -1, STATUS_SUCCESS, 12},  // four vendor bytes, a prefix match
      {"QORVE", "VMT-K310F", -1, STATUS_UNRECOGNIZED_VOLUME, 99},
      {"ZARV", "QRX-T1", -1, STATUS_UNRECOGNIZED_VOLUME, 99},
      {"QORVEN", "QRX-T1", -1, STATUS_UNRECOGNIZED_VOLUME, 99},  // passes the name refusal, matches no model
      {"ZARV", "QRX-T2", -1, STATUS_UNRECOGNIZED_VOLUME, 99},
      {"QORVEN", "QRX-T2", -1, STATUS_UNRECOGNIZED_VOLUME, 99},
      {"ZARV", "VMT-K31", -1, STATUS_UNRECOGNIZED_VOLUME, 99},
      {"ZARV", "VMT-K310F", 0, STATUS_UNRECOGNIZED_VOLUME, 99},  // a removable disk, not an optical device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "/" + c.product);
    MakeIdentified(12, c.vendor, c.product, c.deviceType);
    ULONG driveType = 99;
    EXPECT_EQ(RwkfsrCheckVIdAndPId(&irpContext_, target_, nullptr, nullptr, &driveType), c.status);
    EXPECT_EQ(driveType, c.driveType ? c.driveType : 12u);
  }
  for (uint32_t type = 5; type <= 13; ++type) {
    MakeIdentified(type, "", "");
    ULONG driveType = 0;
    EXPECT_EQ(RwkfsrCheckVIdAndPId(&irpContext_, target_, nullptr, nullptr, &driveType), STATUS_SUCCESS);
    EXPECT_EQ(driveType, type);
  }
}

// The comparisons stay inside the 132 bytes the query returns.
TEST(DeviceDescriptor, ComparisonsStopAtTheBufferEdge) {
  struct Case {
    ULONG productOffset;
    const char* product;
    NTSTATUS status;
  };
  for (const Case& c : {Case{124, "VMT-K12U", STATUS_SUCCESS}, Case{124, "VMT-K310F", STATUS_UNRECOGNIZED_VOLUME},
                        Case{123, "VMT-K310F", STATUS_SUCCESS}, Case{0xFFFFFFF8, "", STATUS_UNRECOGNIZED_VOLUME}}) {
    UCHAR d[132] = {};
    d[8] = 7;
    d[10] = 1;
    const ULONG vendor = 40;
    std::memcpy(d + 12, &vendor, 4);
    std::memcpy(d + 16, &c.productOffset, 4);
    std::memcpy(d + vendor, "ZARV", 4);
    if (c.productOffset < sizeof(d)) {
      std::memcpy(d + c.productOffset, c.product, std::min<size_t>(std::strlen(c.product), sizeof(d) - c.productOffset));
    }
    ULONG type = 0;
    EXPECT_EQ(RwkfsrClassifyDeviceDescriptor(nullptr, d, sizeof(d), &type), c.status) << c.productOffset;
  }
}

TEST_F(RecognitionTest, MediumTypes) {
  struct Case {
    uint32_t driveType;
    uint8_t medium;
    BOOLEAN refuse;
    NTSTATUS status;
    UCHAR rewritable, unrecordable;
  };
  for (const Case& c : {Case{12, 0xF2, TRUE, STATUS_SUCCESS, 0, 0}, Case{12, 0xE4, TRUE, STATUS_SUCCESS, 1, 1},
                        Case{8, 0xE4, TRUE, STATUS_SUCCESS, 1, 0}, Case{8, 0xE5, FALSE, STATUS_SUCCESS, 0, 0},
                        Case{8, 0xE5, TRUE, STATUS_UNRECOGNIZED_VOLUME, 0, 0}}) {
    SCOPED_TRACE(c.medium);
    MakeIdentified(c.driveType, "", "", -1, c.medium);
    UCHAR medium = 0, rewritable = 9, unrecordable = 9, failed = 9;
    ULONG window = 1;
    EXPECT_EQ(RwkfsrCheckMediumTypeToModeSense(&irpContext_, target_, nullptr, &medium, &rewritable, nullptr, c.refuse,
                                               &unrecordable, &window, &failed),
              c.status);
    EXPECT_EQ(medium, c.medium);
    EXPECT_EQ(rewritable, c.rewritable);
    EXPECT_EQ(unrecordable, c.unrecordable);
    EXPECT_EQ(window, 0u);
    EXPECT_EQ(failed, 0);
  }
  FailCommand(0x1A, 2, 0x3A, 0);
  UCHAR failed = 0, medium = 0x77;
  EXPECT_EQ(RwkfsrCheckMediumTypeToModeSense(&irpContext_, target_, nullptr, &medium, nullptr, nullptr, TRUE, nullptr,
                                             nullptr, &failed),
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(medium, 0x77);
}

TEST_F(RecognitionTest, LengthIsTakenOnlyInWholeBlocksOf64KiB) {
  struct Case {
    uint8_t medium;
    uint64_t sectors;  // the length the lower device reports; 0: the disc's own
    LONGLONG expected;
  };
  // E1h and F2h discs are whole numbers of 64 KiB; a length 26 sectors past one is not taken.
  for (const Case& c : {Case{0xE1, 0, 12'219'392LL * 2048}, Case{0xF2, 0, 244'143'360LL * 2048},
                        Case{0xF2, 244'143'386, 0x1234'0000LL}}) {
    MakeIdentified(12, "", "", -1, c.medium, c.sectors);
    LONGLONG length = 0x1234'0000LL;
    ULONG sectors = 0;
    UCHAR recognized = 0, noMedia = 9;
    RwkfsrCheckLengthMedia(&irpContext_, target_, nullptr, &recognized, &length, &sectors, 12, &noMedia);
    EXPECT_EQ(length, c.expected);
    EXPECT_EQ(sectors, static_cast<ULONG>(c.expected >> 11));
    EXPECT_EQ(recognized, 1);
    EXPECT_EQ(noMedia, 0);
  }
  // An unknown model's device below the smallest disc is refused before the recognition area is read
  // (the device's own length is not taken, so the caller's stands).
  LONGLONG length = (RWKFS_SL_MIN_SECTORS - 1) * 2048LL + 0x100;
  ULONG sectors = 0;
  MakeIdentified(12, "", "", -1, 0xF2, 244'143'386);
  drive_->ClearJournal();
  UCHAR recognized = 0;
  EXPECT_EQ(RwkfsrCheckLengthMedia(&irpContext_, target_, nullptr, &recognized, &length, &sectors, 0, nullptr),
            STATUS_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(sectors, RWKFS_SL_MIN_SECTORS - 1);
  for (const auto& entry : Journal()) EXPECT_NE(entry.opcode(), 0x28);
}

TEST_F(RecognitionTest, CapacityOfTheDiscInTheDrive) {
  MakeIdentified(12, "", "", -1, 0xE4);
  vcb_->IsREMedium = 1;
  IO_STATUS_BLOCK ioStatus{};
  ULONG last = 0, bytes = 0;
  drive_->ClearJournal();
  EXPECT_EQ(RwkfsrReadCapacity(&irpContext_, target_, vcb_.get(), SLOT_NO_CHANGE, nullptr, nullptr, &ioStatus),
            STATUS_SUCCESS);
  EXPECT_TRUE(Opcodes().empty());
  EXPECT_EQ(RwkfsrReadCapacity(&irpContext_, target_, vcb_.get(), SLOT_NO_CHANGE, &last, &bytes, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RwkfsrReadCapacity(&irpContext_, target_, vcb_.get(), SLOT_NO_CHANGE, &last, &bytes, &ioStatus),
            STATUS_SUCCESS);
  EXPECT_EQ(bytes, 2048u);
  EXPECT_EQ(last, 24'438'784u - 1);
  UCHAR type = 9;
  EXPECT_EQ(RwkfsrReadFormatCapacity(&irpContext_, vcb_.get(), SLOT_NO_CHANGE, &type), STATUS_SUCCESS);
  EXPECT_EQ(type, 1);  // an unformatted rewritable disc
}

}  // namespace
