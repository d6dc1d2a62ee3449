// File data rebuilt from its recovery record, over the storage device and an emulated unit: a data area
// of three mebibytes and a tail, whose first sectors hold the start of the parity, the rest of the
// parity behind it; the file-backed cache in the local cache folder.
#include <gmock/gmock.h>

#include <filesystem>
#include <random>

#include "drive/drive_medium.h"
#include "metadata_writer/metadata_writer.h"
#include "support/kbuffer.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr ULONG kUnit = 512;             // sectors of a mebibyte
constexpr size_t kUnitBytes = kUnit * 2048;
constexpr ULONG kDataLsn = 1024;
constexpr ULONG kDataSectors = 3 * kUnit + 100;  // three whole mebibytes and a tail
constexpr ULONG kOverlapped = 100;
constexpr ULONG kParityLsn = kDataLsn + kDataSectors;
constexpr LONGLONG kDataStart = static_cast<LONGLONG>(kDataLsn) * 2048;

class DataRecoveryTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    RtlStringCbPrintfW(YmfsData.LocalCacheFolder, sizeof(YmfsData.LocalCacheFolder), u"%ws",
                       u"\\DosDevices\\C:\\cache\\LocalCacheFile");
    std::filesystem::create_directories(Drive() / "cache");
    ASSERT_EQ(YmfsInitializeGlobalBuffers(), STATUS_SUCCESS);
    MakeDrive(12, 0xF1, 0);
    FormatWriteOnce();
    WriteFile();
    fcb_ = std::make_unique<FCB>();
    fcb_->YQE4666R = &record_;
    record_.SlotNo = 0;
    record_.OverlappedSpace = {kDataLsn, kOverlapped};
    record_.DataSpace = {kDataLsn, kDataSectors};
    record_.ParitySpace = {kParityLsn, kUnit - kOverlapped};
  }
  void TearDown() override {
    record_.Buffer.Free();
    YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
    for (auto& r : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&r);
    DriveFixture::TearDown();
  }

  // The file's data, its parity (the exclusive-or of the three whole mebibytes), and the disc: the
  // data area with the parity's first sectors laid over it, the rest of the parity behind it.
  void WriteFile() {
    std::mt19937 random(7);
    data_.resize(static_cast<size_t>(kDataSectors) * 2048);
    for (auto& b : data_) b = static_cast<UCHAR>(random());
    std::vector<UCHAR> parity(kUnitBytes, 0);
    for (size_t u = 0; u < 3; ++u) {
      for (size_t i = 0; i < kUnitBytes; ++i) parity[i] ^= data_[u * kUnitBytes + i];
    }
    std::vector<uint8_t> disc(static_cast<size_t>(kParityLsn + kUnit - kOverlapped) * 2048, 0);
    std::copy(data_.begin(), data_.end(), disc.begin() + kDataStart);
    std::copy(parity.begin(), parity.begin() + kOverlapped * 2048, disc.begin() + kDataStart);
    std::copy(parity.begin() + kOverlapped * 2048, parity.end(), disc.begin() + kParityLsn * 2048);
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    ASSERT_TRUE(drive_->WriteBlocks(0, disc).Good());
    drive_->ClearJournal();
  }

  // A recovery read as the read path makes it: with the drive-command mutex held.
  NTSTATUS Recover(LONGLONG offset, ULONG length, std::vector<UCHAR>* out) {
    out->assign(length, 0);
    KeWaitForSingleObject(&vcb_->DriveCommandMutex, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = RwkfsYqe4666RecoverData(&irpContext_, vcb_.get(), fcb_.get(), offset, length, out->data());
    KeReleaseMutex(&vcb_->DriveCommandMutex, FALSE);
    return status;
  }
  std::vector<UCHAR> Data(size_t offset, size_t length) const {
    return {data_.begin() + offset, data_.begin() + offset + length};
  }
  int Reads() const {
    int n = 0;
    for (const auto& e : Journal()) n += e.opcode() == 0xA8;
    return n;
  }

  std::vector<UCHAR> data_;
  YQE4666R_RECORD record_{};
  std::unique_ptr<FCB> fcb_;
};

TEST_F(DataRecoveryTest, TheFirstMebibyteIsRebuiltFromTheParity) {
  std::vector<UCHAR> out;
  ASSERT_EQ(Recover(kDataStart, kUnitBytes, &out), STATUS_SUCCESS);
  EXPECT_TRUE(out == Data(0, kUnitBytes)) << "the first mebibyte is the file's data, byte for byte";
  EXPECT_EQ(record_.CacheStatus, 1u);
  // The data area in 1 MiB reads and the parity once.
  EXPECT_EQ(Reads(), 4);

  // Later reads come from the cache, also across the units; the last cached byte is served.
  drive_->ClearJournal();
  ASSERT_EQ(Recover(kDataStart + kUnitBytes - 4096, 8192, &out), STATUS_SUCCESS);
  EXPECT_TRUE(out == Data(kUnitBytes - 4096, 8192));
  ASSERT_EQ(Recover(kDataStart + 3 * kUnitBytes - 10, 10, &out), STATUS_SUCCESS);
  EXPECT_TRUE(out == Data(3 * kUnitBytes - 10, 10));
  EXPECT_EQ(Reads(), 0);
}

TEST_F(DataRecoveryTest, RequestsOutsideTheCachedMebibytesAreRefused) {
  struct Case {
    const char* name;
    LONGLONG offset;
    ULONG length;
  } cases[] = {
      // The tail of the data area is on the disc but not in the cache.
      {"the tail", kDataStart + 3 * kUnitBytes, 2048},
      {"one byte past the cached end", kDataStart + 3 * kUnitBytes - 10, 11},
      {"before the data area", kDataStart - 1, 2},
      {"far beyond", 0x7FFFFFFFFFFFF000LL, 0x2000},
  };
  std::vector<UCHAR> out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Recover(c.offset, c.length, &out), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(record_.CacheStatus, 1u) << "a refused request leaves the cache as it is";
  }
  EXPECT_THAT(Messages(StopLog()),
              Contains("E YQE4666R illegal range recovery is required.(5242880, 2048) against (2097152, 5242880)"));
}

TEST_F(DataRecoveryTest, AFailedBuildIsFinalAndARecordThatCannotBeRebuiltIsRefused) {
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kReadError;
  fault.lba = kDataLsn + 2 * kUnit;
  drive_->AddFault(fault);
  std::vector<UCHAR> out;
  EXPECT_FALSE(NT_SUCCESS(Recover(kDataStart, 2048, &out)));
  EXPECT_EQ(record_.CacheStatus, 2u);
  drive_->ClearJournal();
  EXPECT_EQ(Recover(kDataStart, 2048, &out), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Journal().empty());
  EXPECT_THAT(Messages(StopLog()), Contains(HasSubstr("E YQE4666R YmfsPerformDiskRead(Lsn=2048/Len=200) error ")));
  StartLog(1);

  // Parity that does not fit one mebibyte, a data area shorter than one: nothing is read.
  for (ULONG paritySectors : {kUnit - kOverlapped + 1, 0xFFFFFFFFu}) {
    record_ = {};
    record_.OverlappedSpace = {kDataLsn, kOverlapped};
    record_.DataSpace = {kDataLsn, kDataSectors};
    record_.ParitySpace = {kParityLsn, paritySectors};
    EXPECT_EQ(Recover(kDataStart, 2048, &out), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(record_.CacheStatus, 2u);
  }
  record_ = {};
  record_.DataSpace = {kDataLsn, kUnit - 1};
  EXPECT_EQ(Recover(kDataStart, 2048, &out), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Journal().empty());
}

TEST_F(DataRecoveryTest, ACallWithoutTheMutexOrRecordIsRefused) {
  std::vector<UCHAR> out(2048);
  EXPECT_EQ(RwkfsYqe4666RecoverData(&irpContext_, vcb_.get(), fcb_.get(), kDataStart, 2048, out.data()),
            STATUS_UNSUCCESSFUL);
  fcb_->YQE4666R = nullptr;
  EXPECT_EQ(Recover(kDataStart, 2048, &out), STATUS_UNSUCCESSFUL);
  EXPECT_THAT(Messages(StopLog()), Contains("E YQE4666R unexpected calling."));
  EXPECT_EQ(record_.CacheStatus, 0u);
}

}  // namespace
