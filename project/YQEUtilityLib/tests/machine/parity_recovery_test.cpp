// Recovery of damaged files on the real road: files written with their parity streams by the writer
// library onto a blank cartridge (formatted at mount with parity), the machine booted again, RUBs of a
// file or of its stream made unreadable in the emulated unit, and the file rebuilt into a local folder.
// The test keeps the bytes it wrote and compares MD5 sums.
#include "DataArray.h"
#include "parity_cartridge.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

class ParityRecoveryRoad : public ParityCartridge, public ::testing::WithParamInterface<uint8_t> {
 protected:
  ParityRecoveryRoad() { medium_ = GetParam(); }
};

TEST_P(ParityRecoveryRoad, DamagedRubsComeBackFromTheirChains) {
  SetReadRetry(0);  // a lost RUB is read once
  // 2M + 5 RUBs and a short one: every chain holds two or three RUBs of the one group.
  const uint32_t m = ParityRubs();
  const Bytes data = writer_testing::Pattern(size_t{rub_} * (2 * m + 5) + 1234, 21);
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"damaged.bin", data}}));
  ASSERT_EQ(m_, m);
  // The allocation names the unit's sectors of the file.
  {
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    YqeUtilityLib::DataArray sector;
    ASSERT_EQ(drive.readSector(RubLba(u"damaged.bin", false, 3), 1, sector), 0u);
    ASSERT_EQ(std::memcmp(sector.getArray(0, 2048), data.data() + 3 * size_t{rub_}, 2048), 0);
  }
  const struct {
    const char* what;
    std::vector<uint32_t> dataRubs;
    std::vector<uint32_t> parityRubs;
    uint32_t result;
    std::vector<uint32_t> zeroRubs;
  } cases[] = {
      {"undamaged", {}, {}, 0, {}},
      {"one RUB of a chain", {3}, {}, 0, {}},
      {"two RUBs of different chains", {3, 4}, {}, 0, {}},
      {"the last, short RUB", {2 * m_ + 5}, {}, 0, {}},
      {"two RUBs of one chain", {3, 3 + m_}, {}, 0x0400F001, {3, 3 + m_}},
      {"a parity RUB of an intact chain", {3}, {2}, 0, {}},
      {"the parity RUB of the damaged chain", {3}, {3}, 0x0400F001, {3}},
  };
  const std::string original = Md5(data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Drive().ClearFaults();
    for (uint32_t rub : c.dataRubs) Damage(RubLba(u"damaged.bin", false, rub));
    for (uint32_t rub : c.parityRubs) Damage(RubLba(u"damaged.bin", true, rub));
    LogTail log;
    const Recovered r = Recover(u"damaged.bin");
    EXPECT_EQ(r.result, c.result) << log.text();
    EXPECT_EQ(r.name, u"damaged.bin");
    ASSERT_EQ(r.bytes.size(), data.size());
    if (c.result == 0) {
      EXPECT_EQ(Md5(r.bytes), original);
      continue;
    }
    // Zeros exactly in the lost RUBs, the rest as written.
    Bytes expected = data;
    for (uint32_t rub : c.zeroRubs) {
      std::fill_n(expected.begin() + size_t{rub} * rub_, std::min<size_t>(rub_, data.size() - size_t{rub} * rub_), 0);
    }
    EXPECT_TRUE(r.bytes == expected);
    EXPECT_TRUE(log.contains("Uncorrectable")) << log.text();
  }
  Drive().ClearFaults();
}

// A failing RUB is read once and MaxRcvryRdRetry times more (10 when the value is absent), each read
// with the driver's own attempts; the driver's recovery-required entry of the file is listed, kept
// after a recovery with lost RUBs and cleared after a whole one.
TEST_P(ParityRecoveryRoad, RetriesAndTheRequiredList) {
  const Bytes data = writer_testing::Pattern(size_t{rub_} * (ParityRubs() + 3) + 7, 5);
  ASSERT_NO_FATAL_FAILURE(WriteAndRemount({{u"listed.bin", data}}));
  const uint32_t lba = RubLba(u"listed.bin", false, 2);
  Damage(lba);
  // What one read of the file costs the unit: the driver's attempts.
  Drive().ClearJournal();
  HANDLE file = CreateFileW(u"E:\\listed.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_NO_BUFFERING, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes buffer(rub_);
  LARGE_INTEGER at{};
  at.QuadPart = 2 * int64_t{rub_};
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(file, buffer.data(), rub_, &read, nullptr));
  CloseHandle(file);
  const size_t attempts = ReadsOf(Drive(), lba);
  ASSERT_GT(attempts, 0u);
  for (const std::optional<uint32_t> retry : {std::optional<uint32_t>(2), std::optional<uint32_t>()}) {
    SetReadRetry(retry);
    Drive().ClearJournal();
    EXPECT_EQ(Recover(u"listed.bin").result, 0u);
    EXPECT_EQ(ReadsOf(Drive(), lba), (retry.value_or(10) + 1) * attempts);
  }

  // The entry registered through the driver.
  {
    HANDLE listed = CreateFileW(u"E:\\listed.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    ASSERT_TRUE(GetFileInformationByHandle(listed, &information));
    CloseHandle(listed);
    YqeUtilityLib::DriveCtrl drive(u"E:", false);
    ASSERT_EQ(drive.open(), 0u);
    ASSERT_EQ(drive.registerRecoveryRequiredFile(information.nFileIndexLow, information.nFileIndexHigh), 0u);
  }
  YQEUtility utility(u"E:", nullptr);
  std::vector<YQEUtility::RequiredFileInformation> listed;
  ASSERT_EQ(utility.getRecoveryRequiredFile(listed), 0u);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, u"\\listed.bin");
  Damage(RubLba(u"listed.bin", false, 2 + m_));  // a second RUB of the damaged chain
  EXPECT_EQ(Recover(u"listed.bin", &listed[0]).result, 0x0400F001u);
  ASSERT_EQ(utility.getRecoveryRequiredFile(listed), 0u);
  ASSERT_EQ(listed.size(), 1u) << "kept after lost RUBs";
  Drive().ClearFaults();
  const Recovered whole = Recover(u"listed.bin", &listed[0]);
  EXPECT_EQ(whole.result, 0u);
  EXPECT_EQ(Md5(whole.bytes), Md5(data));
  // Cleared after a whole recovery: the driver's answer to the query of an empty list reads as no entries.
  EXPECT_EQ(utility.getRecoveryRequiredFile(listed), 0u);
  EXPECT_TRUE(listed.empty());
}

INSTANTIATE_TEST_SUITE_P(Media, ParityRecoveryRoad, ::testing::Values(uint8_t{0xE1}, uint8_t{0xF2}),
                         [](const auto& info) { return info.param == 0xE1 ? "E1" : "F2"; });

}  // namespace
}  // namespace utillib_test
