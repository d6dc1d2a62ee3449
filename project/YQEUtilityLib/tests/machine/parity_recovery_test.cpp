// Recovery of damaged files on the real road: files written with their parity streams by the writer
// library onto a blank cartridge (formatted at mount with parity), the machine booted again, RUBs of a
// file or of its stream made unreadable in the emulated unit, and the file rebuilt into a local folder.
// The test keeps the bytes it wrote and compares MD5 sums.
#include <boost/uuid/detail/md5.hpp>

#include <cstring>
#include <fstream>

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

TEST_P(ParityRecoveryRoad, DamagedRubsComeBackFromTheirChains) {
  // 2M + 5 RUBs and a short one: every chain holds two or three RUBs of the one group.
  const uint32_t m = rub_ == 0x10000 ? 16 : 4;  // the medium's parity RUBs per group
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

INSTANTIATE_TEST_SUITE_P(Media, ParityRecoveryRoad, ::testing::Values(uint8_t{0xE1}, uint8_t{0xF2}),
                         [](const auto& info) { return info.param == 0xE1 ? "E1" : "F2"; });

}  // namespace
}  // namespace utillib_test
