// Recovery of damaged files on the real road: files written with their parity streams by the writer
// library onto a blank cartridge (formatted at mount with parity), the machine booted again, RUBs of a
// file or of its stream made unreadable in the emulated unit, and the file rebuilt into a local folder.
// The test keeps the bytes it wrote and compares MD5 sums.
#include <boost/uuid/detail/md5.hpp>

#include <cstring>
#include <fstream>
#include <optional>

#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "DataArray.h"
#include "DriveCtrl.h"
#include "ParityFile.h"
#include "Util.h"
#include "YQEUtilityLib.h"
#include "emu/drive.h"
#include "front_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "test_log.h"

namespace utillib_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using YqeUtilityLib::ParityFile;
using YqeUtilityLib::YQEUtility;

std::string Md5(const Bytes& bytes) {
  boost::uuids::detail::md5 hash;
  hash.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::md5::digest_type digest;
  hash.get_digest(digest);
  const auto* raw = reinterpret_cast<const uint8_t*>(&digest);
  std::string text;
  char hex[3];
  for (size_t i = 0; i < sizeof digest; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", raw[i]);
    text += hex;
  }
  return text;
}

// A blank cartridge of the medium in unit0, formatted with parity when it mounts; files go on it
// through the writer library's front, as the writer handler writes them.
class ParityRecoveryRoad : public writer_testing::FrontFixture, public ::testing::WithParamInterface<uint8_t> {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("pr"), *jov::emu::FindMedium(GetParam()), "SN-pr");
    // A first-generation medium goes into a drive of its generation.
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = GetParam() == 0xE1 ? 8 : 12;
    unit.serial = "ZV000042";
    unit.cartridge = "pr";
    unit.slot = 0;
    jov::emu::WriteUnitConfig(unit);
    fs::create_directories(machine_.root() / "c" / "cache" / "writer");
    Boot();
    BLXKKZE::setFileEngineFactory(BLXKKZE::defaultFileEngineFactory());
    YmfsCtrlVolume::forgetWritePolicy();
    DRULWriter::CreateVolume(u"E:", Parameters());
    rub_ = static_cast<uint32_t>(USBManager::getRubBytes());
    sectors_ = rub_ / 2048;
  }
  void TearDown() override {
    FrontFixture::TearDown();
    // The RUB is the process's: the next volume set-up starts from the first-generation one.
    USBManager::setupRubForMedium(0xF1);
  }

  // Writes the files, then boots the machine again so that every read reaches the unit.
  void WriteAndRemount(const std::map<std::u16string, Bytes>& files) {
    for (const auto& [name, bytes] : files) WriteFile(name, bytes);
    const auto g = ParityConstant::current();
    ASSERT_TRUE(g.enabled && YmfsCtrlVolume::settings().generateParity) << "the files were written without parity";
    ASSERT_EQ(g.symbolBytes, rub_);
    n_ = g.totalSymbols;
    k_ = g.dataSymbols;
    m_ = g.paritySymbols;
    DRULWriter::closeProxy();
    Halt();
    Boot();
  }

  // M of the medium's parity geometry, known before any file is written.
  uint32_t ParityRubs() const { return rub_ == 0x10000 ? 16 : 4; }

  jov::emu::EmulatedDrive& Drive() {
    auto* unit = dynamic_cast<jov::storage::EmulatedUnit*>(&jov::storage::UnitOf(machineKernel_->units().at(0).device));
    return unit->drive();
  }

  // The unit's address of RUB `rub` of the file (or of its parity stream).
  uint32_t RubLba(const std::u16string& name, bool stream, uint64_t rub) {
    std::u16string path = u"E:\\" + name;
    if (stream) path += u":" + ParityConstant::streamName(n_, k_);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    uint32_t count = 0;
    std::unique_ptr<uint8_t[]> answer;
    EXPECT_EQ(YqeUtilityLib::getFileAlloc(!stream, count, file, answer), 0u);
    CloseHandle(file);
    uint64_t sector = rub * sectors_;
    for (uint32_t e = 0; e < count; ++e) {
      ParityFile::Extent x;
      std::memcpy(&x, answer.get() + 4 + e * 12, 12);
      if (sector < x.numberOfBlocks) return x.blockOffset + static_cast<uint32_t>(sector) + 0x1000;
      sector -= x.numberOfBlocks;
    }
    ADD_FAILURE() << "RUB " << rub << " lies outside the allocation";
    return 0;
  }
  void Damage(uint32_t lba) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kReadError;
    fault.lba = lba;
    fault.count = sectors_;
    fault.times = -1;
    Drive().AddFault(fault);
  }

  struct Recovered {
    uint32_t result = 0;
    std::u16string name;
    Bytes bytes;
  };
  // Recovers E:\name into C:\out (emptied first) through the facade.
  Recovered Recover(const std::u16string& name, const YQEUtility::RequiredFileInformation* entry = nullptr) {
    const fs::path out = machine_.root() / "c" / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    Recovered r;
    YQEUtility utility(u"E:", nullptr);
    r.result = entry ? utility.doRecoveryFile(*entry, u"C:\\out", nullptr, &r.name, nullptr)
                     : utility.doRecoveryFile(u"\\" + name, u"C:\\out", nullptr, &r.name, nullptr);
    std::ifstream in(out / fs::path(std::string(r.name.begin(), r.name.end())), std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }

  uint32_t n_ = 0, k_ = 0, m_ = 0, rub_ = 0, sectors_ = 0;
};

// Reads of the unit that cover `lba` since the journal was cleared.
size_t ReadsOf(jov::emu::EmulatedDrive& drive, uint32_t lba) {
  size_t reads = 0;
  const jov::emu::Journal journal = drive.journal();
  for (const auto& e : journal.entries()) {
    if (!e.blockPath || e.direction != jov::emu::DataDirection::kIn) continue;
    // READ(12): the address and the count in four bytes each.
    auto be32 = [&](size_t at) {
      return uint32_t{e.cdb[at]} << 24 | uint32_t{e.cdb[at + 1]} << 16 | uint32_t{e.cdb[at + 2]} << 8 | e.cdb[at + 3];
    };
    const uint32_t first = be32(2), count = be32(6);
    if (lba >= first && lba < first + count) ++reads;
  }
  return reads;
}

void SetReadRetry(std::optional<uint32_t> retry) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (retry) {
    RegSetValueExA(key, "MaxRcvryRdRetry", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*retry), sizeof *retry);
  } else {
    RegDeleteValueW(key, u"MaxRcvryRdRetry");
  }
  RegCloseKey(key);
}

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
  // Cleared after a whole recovery. The driver answers the query of an empty list with a general
  // failure (not "invalid parameter"), which the list request reports as its failure.
  const uint32_t result = utility.getRecoveryRequiredFile(listed);
  EXPECT_TRUE(result == 0x00120C00 || result == 0) << std::hex << result;
  EXPECT_TRUE(listed.empty());
}

INSTANTIATE_TEST_SUITE_P(Media, ParityRecoveryRoad, ::testing::Values(uint8_t{0xE1}, uint8_t{0xF2}),
                         [](const auto& info) { return info.param == 0xE1 ? "E1" : "F2"; });

}  // namespace
}  // namespace utillib_test
