// The unit commands against an emulated unit: identity and serial number cut to the caller's sizes,
// mode page 22h, the drive clock, medium removal with its retries, the eject-lock count, stopping the
// unit and the eject-request event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/time.h"
#include "testing/drive_fixture.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"

namespace {

constexpr NTSTATUS kDeviceError = STATUS_IO_DEVICE_ERROR;

class UnitCommandsTest : public TransportTest {
 protected:
  static std::string Text(const UCHAR* bytes, size_t length) { return {reinterpret_cast<const char*>(bytes), length}; }
  // System time of a UTC date.
  static int64_t At(CSHORT year, CSHORT month = 1, CSHORT day = 1) {
    TIME_FIELDS fields{};
    fields.Year = year;
    fields.Month = month;
    fields.Day = day;
    LARGE_INTEGER time;
    RtlTimeFieldsToTime(&fields, &time);
    return time.QuadPart;
  }
};

TEST_F(UnitCommandsTest, IdentityFieldsAreCutToTheCallersSizes) {
  MakeDrive(12);
  struct Case {
    ULONG vendor, product, revision;
  };
  for (const Case& c : {Case{8, 16, 4}, Case{3, 5, 2}}) {
    std::vector<UCHAR> vendor(9, 0xEE), product(17, 0xEE), revision(5, 0xEE);
    ASSERT_EQ(RwkfsrGetStdData(&irpContext_, target_, vcb_.get(), vendor.data(), c.vendor, product.data(), c.product,
                               revision.data(), c.revision, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(Text(vendor.data(), c.vendor), std::string("ZARV    ").substr(0, c.vendor));
    EXPECT_EQ(Text(product.data(), c.product), std::string("VMT-K310F       ").substr(0, c.product));
    EXPECT_EQ(Text(revision.data(), c.revision), std::string("1.06").substr(0, c.revision));
    EXPECT_EQ(vendor[c.vendor], 0xEE);
    EXPECT_EQ(product[c.product], 0xEE);
    EXPECT_EQ(revision[c.revision], 0xEE);
  }
  FailCommand(0x12, 5, 0x24, 0);
  EXPECT_EQ(RwkfsrGetStdData(&irpContext_, target_, vcb_.get(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            kDeviceError);
  EXPECT_TRUE(Has(Messages(StopLog()), "E Retrieve Standard Data with INQUIRY err C0000185"));
}

TEST_F(UnitCommandsTest, SerialNumberPageLengthFollowsTheDriveGeneration) {
  struct Case {
    uint32_t driveType;
    uint8_t allocation;
  };
  for (const Case& c : {Case{9, 20}, Case{11, 32}}) {
    SCOPED_TRACE(c.driveType);
    MakeDrive(c.driveType, c.driveType == 9 ? 0xE3 : 0xF2);
    std::vector<UCHAR> serial(40, 0xEE);
    ASSERT_EQ(RwkfsrGetProductSNO(&irpContext_, target_, vcb_.get(), serial.data(), 40, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Text(serial.data(), 16), "        ZV000042");
    EXPECT_EQ(serial[16], 0xEE);  // never more than 16 bytes
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].cdb[2], 0x80);
    EXPECT_EQ(journal[0].cdb[4], c.allocation);
    jov::storage::DeleteStorageDevice(target_);
    target_ = nullptr;
  }
  MakeDrive(12);
  jov::PoolFailAllocation(jov::PoolTag("MqFT"), 1);
  UCHAR serial[16];
  EXPECT_EQ(RwkfsrGetProductSNO(&irpContext_, target_, vcb_.get(), serial, sizeof(serial), nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(UnitCommandsTest, ModePage22ValuesAndFailureLeavesOutputs) {
  MakeDrive();
  USHORT value1 = 7, value2 = 7, blockSize = 7;
  ASSERT_EQ(RwkfsrGetReadWriteBlockSizeModePage(&irpContext_, vcb_.get(), &value1, &value2, &blockSize), STATUS_SUCCESS);
  EXPECT_EQ(value1, 528);
  EXPECT_EQ(value2, 0);
  EXPECT_EQ(blockSize, 1);

  FailCommand(0x5A, 5, 0x24, 0);
  value1 = value2 = blockSize = 7;
  EXPECT_EQ(RwkfsrGetReadWriteBlockSizeModePage(&irpContext_, vcb_.get(), &value1, &value2, &blockSize), kDeviceError);
  EXPECT_EQ(value1 + value2 + blockSize, 21);
  EXPECT_TRUE(Has(Messages(StopLog()), "I MODE_SENSE(0x22) status C0000185"));
}

TEST_F(UnitCommandsTest, ClockIsSentAsSecondsSince2003AndRefusedOutOfRange) {
  MakeDrive();
  jov::ManualClock clock(At(2003, 1, 2));
  ASSERT_EQ(YmfsSetCurrentTime(&irpContext_, target_), STATUS_SUCCESS);
  auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].opcode(), 0xCF);
  EXPECT_EQ(journal[0].cdbLength, 10);
  EXPECT_EQ(journal[0].cdb[8], 0x0C);
  EXPECT_EQ(journal[0].dataLength, 12u);

  drive_->ClearJournal();
  clock.Set(At(2002, 12, 31));
  EXPECT_EQ(YmfsSetCurrentTime(&irpContext_, target_), STATUS_UNSUCCESSFUL);
  clock.Set(At(2003) + (static_cast<int64_t>(1) << 32) * 10000000);
  EXPECT_EQ(YmfsSetCurrentTime(&irpContext_, target_), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Opcodes().empty());
  const auto messages = Messages(StopLog());
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("I Current Time (in seconds) is incorrect. HIGH PART ", 0) == 0;
  }));
  EXPECT_TRUE(Has(messages, "E Current Time (in seconds) is over valid time. HIGH PART 00000001 and LOW PART 00000000.."));
}

TEST_F(UnitCommandsTest, AllowIsRetriedUpToTenTimesAndPreventOnce) {
  MakeDrive();
  struct Case {
    const char* name;
    BOOLEAN prevent;
    int32_t failures;  // -1: every attempt fails
    NTSTATUS status;
    size_t attempts;
    const char* lastLine;
  };
  const Case cases[] = {
      {"prevent fails once", TRUE, 1, kDeviceError, 1, "I [0] Prevent Media Removal: Status=0xC0000185"},
      {"allow succeeds at the third", FALSE, 2, STATUS_SUCCESS, 3, "I [2] Allow Media Removal: Status=0x00000000"},
      {"allow never succeeds", FALSE, -1, kDeviceError, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_->ClearFaults();
    drive_->ClearJournal();
    FailCommand(0x1E, 6, 0x29, 0, c.failures);
    EXPECT_EQ(YmfsPerformMediaRemoval(&irpContext_, target_, 12, 0, c.prevent, 0, c.lastLine != nullptr), c.status);
    const auto codes = Opcodes();
    EXPECT_EQ(static_cast<size_t>(std::count(codes.begin(), codes.end(), 0x1E)), c.attempts);
    if (!c.lastLine) continue;
    const auto messages = Messages(StopLog());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), c.lastLine);
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }
}

TEST_F(UnitCommandsTest, EjectLockIsCountedPerVolume) {
  MakeDrive();
  auto removals = [&] {
    std::vector<int> sent;
    for (const auto& entry : Journal()) {
      if (entry.opcode() == 0x1E) sent.push_back(entry.cdb[4]);
    }
    return sent;
  };
  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(removals(), std::vector<int>{1});
  EXPECT_FALSE(drive_->EjectCartridge());  // still prevented

  // A disable with eject while still locked: no allow, but the eject request goes to the drive, which
  // refuses it.
  ASSERT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), TRUE, FALSE), STATUS_SUCCESS);
  drive_->ClearJournal();
  EXPECT_FALSE(NT_SUCCESS(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, TRUE)));
  EXPECT_EQ(Opcodes(), std::vector<uint8_t>{0x1B});
  EXPECT_EQ(vcb_->PreventEjectionCount, 1u);

  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(removals(), std::vector<int>{0});
  EXPECT_FALSE(drive_->cartridge().has_value());
}

TEST_F(UnitCommandsTest, EjectLockGivenUpByTheVerificationSendsNothing) {
  MakeDrive();
  vcb_->VcbState |= VCB_STATE_EJECT_LOCK_RELEASED;
  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), TRUE, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), FALSE, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(vcb_->PreventEjectionCount, 0u);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(UnitCommandsTest, StartStopUnitSendsThePowerByte) {
  MakeDrive();
  ASSERT_EQ(YmfsrStartStopUnit(&irpContext_, vcb_.get(), 0, nullptr), STATUS_SUCCESS);
  auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].opcode(), 0x1B);
  EXPECT_EQ(journal[0].cdb[4], 0);
  EXPECT_EQ(YmfsrStartStopUnit(&irpContext_, nullptr, 0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(YmfsrStartStopUnit(nullptr, vcb_.get(), 0, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Journal().size(), 1u);
}

TEST_F(UnitCommandsTest, EjectRequestIsReportedOnlyForKnownDriveTypes) {
  MakeDrive();
  ASSERT_EQ(YmfsToggleMediaEjectDisable(&irpContext_, vcb_.get(), TRUE, FALSE), STATUS_SUCCESS);
  BOOLEAN requested = TRUE;
  ASSERT_EQ(YmfsGetMediaEventStatus(&irpContext_, vcb_.get(), target_, FALSE, &requested, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(requested);

  EXPECT_FALSE(drive_->EjectCartridge());  // the user presses eject while the lock holds
  vcb_->DriveType = 4;
  drive_->ClearJournal();
  IO_STATUS_BLOCK iosb{{STATUS_PENDING}, 99};
  requested = TRUE;
  EXPECT_EQ(YmfsGetMediaEventStatus(&irpContext_, vcb_.get(), target_, TRUE, &requested, &iosb), STATUS_SUCCESS);
  EXPECT_FALSE(requested);
  EXPECT_EQ(iosb.Information, 0u);
  EXPECT_TRUE(Opcodes().empty());

  vcb_->DriveType = 12;
  ASSERT_EQ(YmfsGetMediaEventStatus(&irpContext_, vcb_.get(), target_, TRUE, &requested, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(requested);
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].cdb[4], 0x10);
  EXPECT_EQ(journal[0].cdb[9], 0x40);
}

}  // namespace
