// A cartridge of files written with their parity streams: a blank cartridge of the medium in unit0,
// formatted with parity when it mounts, files put on it by the writer library's front in the test
// process (as the writer handler writes them), and the machine booted again so that every read reaches
// the unit. Helpers find a file's RUBs on the unit, make them unreadable, and recover a file.
#pragma once

#include <boost/uuid/detail/md5.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "DriveCtrl.h"
#include "ParityFile.h"
#include "Util.h"
#include "YQEUtilityLib.h"
#include "emu/drive.h"
#include "front_fixture.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"

namespace utillib_test {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline std::string Md5(const Bytes& bytes) {
  boost::uuids::detail::md5 hash;
  if (!bytes.empty()) hash.process_bytes(bytes.data(), bytes.size());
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

// The bytes of a file (or "file:stream") read through the volume; empty, with a failure, if it cannot
// be opened.
inline Bytes ReadVolumeFile(const std::u16string& path) {
  Bytes bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << std::string(path.begin(), path.end()) << ": " << GetLastError();
    return bytes;
  }
  std::vector<uint8_t> chunk(1 << 20);
  for (DWORD got = 0; ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0;) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  CloseHandle(file);
  return bytes;
}

// A blank cartridge of the medium in unit0, formatted with parity when it mounts; files go on it
// through the writer library's front, as the writer handler writes them.
class ParityCartridge : public writer_testing::FrontFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("pr"), *jov::emu::FindMedium(medium_), "SN-pr");
    // A first-generation medium goes into a drive that takes it: E1 a first-generation one, E2 a K12.
    jov::emu::UnitConfig unit;
    unit.name = "unit0";
    unit.driveType = medium_ == 0xE1 ? 8 : medium_ == 0xE2 ? 7 : 12;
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
      YqeUtilityLib::ParityFile::Extent x;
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
  Recovered Recover(const std::u16string& name,
                    const YqeUtilityLib::YQEUtility::RequiredFileInformation* entry = nullptr) {
    const fs::path out = machine_.root() / "c" / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    Recovered r;
    YqeUtilityLib::YQEUtility utility(u"E:", nullptr);
    r.result = entry ? utility.doRecoveryFile(*entry, u"C:\\out", nullptr, &r.name, nullptr)
                     : utility.doRecoveryFile(u"\\" + name, u"C:\\out", nullptr, &r.name, nullptr);
    std::ifstream in(out / fs::path(std::string(r.name.begin(), r.name.end())), std::ios::binary);
    r.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }

  uint8_t medium_ = 0xE1;
  uint32_t n_ = 0, k_ = 0, m_ = 0, rub_ = 0, sectors_ = 0;
};

// Reads of the unit that cover `lba` since the journal was cleared.
inline size_t ReadsOf(jov::emu::EmulatedDrive& drive, uint32_t lba) {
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

inline void SetReadRetry(std::optional<uint32_t> retry) {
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

}  // namespace utillib_test
