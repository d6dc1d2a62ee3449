// Media duplication cartridge to cartridge in one machine with two drive units: the source cartridge in
// F: holds a tree of mixed files (nested folders, small and large files, non-ASCII names, an empty
// file) written through the writer handler, which makes no symbolic links; the destination is a blank
// cartridge in E:, formatted when it mounts and served by the writer handler, as the library's controlled creates
// reach it. Copied directly (mode 0) and through a local backup folder (modes 1 and 2, the source
// cartridge changed in between), then read back from the destination's mount after a fresh boot.
#include "Duplicate.h"
#include "DriveCtrl.h"
#include "YQEUtilityLibImpl.h"
#include "machine/parity_cartridge.h"
#include "road_fixture.h"
#include "test_log.h"

namespace utillib_test {
namespace {

using YqeUtilityLib::YQEUtility;

struct Entry {
  std::u16string path;  // below the root
  Bytes bytes;
  uint32_t attributes = 0;  // set after the write
};

// The source tree: a few hundred small files in nested folders, some large ones, odd names.
std::vector<Entry> SourceTree() {
  std::vector<Entry> tree;
  const std::u16string folders[] = {u"", u"docs", u"docs\\deep\\er", u"Ünïcødé 目录"};
  for (uint32_t i = 0; i < 120; ++i) {
    const std::u16string& folder = folders[i % 4];
    std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".bin");
    std::u16string path = (folder.empty() ? u"" : folder + u"\\") + std::u16string(name.begin(), name.end());
    if (i % 50 == 3) path += u"_é日本";
    tree.push_back({path, writer_testing::Pattern(1 + (i * 7919u) % 90000, i)});
  }
  tree.push_back({u"empty.bin", {}});
  tree.push_back({u"docs\\large.bin", writer_testing::Pattern(5 * 1048576 + 4321, 901)});
  tree.push_back({u"Ünïcødé 目录\\large2.bin", writer_testing::Pattern(2 * 1048576, 902)});
  tree[5].attributes = FILE_ATTRIBUTE_READONLY;
  tree[6].attributes = FILE_ATTRIBUTE_HIDDEN;
  return tree;
}

constexpr char16_t kLabel[] = u"DUP SOURCE";

class CartridgeDuplicationRoad : public writer_testing::RoadFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(PrepareRoadSettings());
    for (const char* name : {"src", "dst"})
      jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
    // The source is written in E: through its writer handler, then moves to F: beside the destination.
    ASSERT_NO_FATAL_FAILURE(Units({"src"}));
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    tree_ = SourceTree();
    ASSERT_NO_FATAL_FAILURE(WriteTree(u"E:\\"));
    ASSERT_TRUE(SetVolumeLabelW(u"E:\\", kLabel)) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(StopRoad());
    ASSERT_NO_FATAL_FAILURE(Units({"dst", "src"}));
    ASSERT_NO_FATAL_FAILURE(BootRoad());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    fs::create_directories(machine_.root() / "c" / "backup");
  }

  // unit0 (E:), unit1 (F:) ... holding the cartridges, first-generation drives for the E1 medium.
  void Units(const std::vector<std::string>& cartridges) {
    for (size_t i = 0; i < cartridges.size(); ++i) {
      jov::emu::UnitConfig unit;
      unit.name = "unit" + std::to_string(i);
      unit.driveType = 8;
      unit.serial = "ZV00004" + std::to_string(i);
      unit.cartridge = cartridges[i];
      unit.slot = 0;
      jov::emu::WriteUnitConfig(unit);
    }
  }
  // The writer handler lets go of the volume and the machine stops.
  void StopRoad() {
    UnloadFilter();
    ASSERT_EQ(WaitHandler(), 0);
    HaltRoad();
  }

  void WriteTree(const std::u16string& root) {
    for (const char16_t* folder : {u"docs", u"docs\\deep", u"docs\\deep\\er", u"Ünïcødé 目录"})
      ASSERT_TRUE(CreateDirectoryW((root + folder).c_str(), nullptr)) << GetLastError();
    for (const Entry& e : tree_) {
      HANDLE file = CreateFileW((root + e.path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
      DWORD written = 0;
      for (size_t at = 0; at < e.bytes.size(); at += written) {
        const DWORD size = static_cast<DWORD>(std::min<size_t>(e.bytes.size() - at, 1 << 20));
        ASSERT_TRUE(::WriteFile(file, e.bytes.data() + at, size, &written, nullptr)) << GetLastError();
      }
      CloseHandle(file);
      if (e.attributes) ASSERT_TRUE(SetFileAttributesW((root + e.path).c_str(), e.attributes)) << GetLastError();
    }
  }

  // Every file of the tree below `root` with its bytes, MD5, and the attributes and last write time the
  // source holds.
  void ExpectTree(const std::u16string& root, const std::map<std::u16string, WIN32_FILE_ATTRIBUTE_DATA>& source) {
    for (const Entry& e : tree_) {
      SCOPED_TRACE(std::string(e.path.begin(), e.path.end()));
      const Bytes copy = ReadVolumeFile(root + e.path);
      EXPECT_TRUE(copy == e.bytes) << copy.size() << " bytes of " << e.bytes.size();
      EXPECT_EQ(Md5(copy), Md5(e.bytes));
      WIN32_FILE_ATTRIBUTE_DATA data{};
      ASSERT_TRUE(GetFileAttributesExW((root + e.path).c_str(), GetFileExInfoStandard, &data));
      const WIN32_FILE_ATTRIBUTE_DATA& was = source.at(e.path);
      EXPECT_EQ(data.dwFileAttributes, was.dwFileAttributes);
      EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, was.ftLastWriteTime.dwLowDateTime);
      EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, was.ftLastWriteTime.dwHighDateTime);
    }
  }

  std::map<std::u16string, WIN32_FILE_ATTRIBUTE_DATA> SourceInfo(const std::u16string& root) {
    std::map<std::u16string, WIN32_FILE_ATTRIBUTE_DATA> info;
    for (const Entry& e : tree_) {
      EXPECT_TRUE(GetFileAttributesExW((root + e.path).c_str(), GetFileExInfoStandard, &info[e.path]));
      EXPECT_EQ(info[e.path].dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), e.attributes);
    }
    return info;
  }

  uint32_t Run(YqeUtilityLib::YQEUtilityImpl& utility, uint32_t mode, uint32_t kind, const std::u16string& destination,
               std::array<uint32_t, 8>& counters) {
    std::vector<YQEUtility::DuplicateFileResult> results;
    const uint32_t r = utility.doDuplicateMedia(1, mode, kind, destination, counters, results, false, nullptr, nullptr);
    EXPECT_EQ(results.size(), tree_.size());
    for (const auto& result : results) {
      EXPECT_EQ(result.status, 0x01u) << std::string(result.sourcePath.begin(), result.sourcePath.end());
    }
    return r;
  }
  uint32_t Prepare(YqeUtilityLib::YQEUtilityImpl& utility) {
    YQEUtility::DuplicateFileSummary summary;
    const uint32_t r = utility.getFilesDuplicateMedia(u"\\", true, summary, true);
    EXPECT_EQ(summary.files, tree_.size());
    return r;
  }

  std::vector<Entry> tree_;
};

TEST_F(CartridgeDuplicationRoad, DirectlyAndThroughABackupFolder) {
  using YqeUtilityLib::Duplicate;
  LogTail log;
  // The cartridge memory and the label that travel with the files.
  const std::map<uint16_t, Bytes> memory{{0x0806, Bytes(32, 'L')}, {0x1505, Bytes(68, 5)}, {0x1580, {1, 2, 3, 4}},
                                         {0x159B, Bytes(16, 0x9B)}};
  {
    YqeUtilityLib::DriveCtrl source(u"F:", false);
    ASSERT_EQ(source.open(), 0u);
    for (const auto& [id, value] : memory)
      ASSERT_EQ(source.writeCMAttribute(id, id == 0x0806 ? 1 : 0, static_cast<uint32_t>(value.size()), value.data()), 0u)
          << std::hex << id;
  }
  const auto source = SourceInfo(u"F:\\");
  for (const char16_t* folder : {u"E:\\direct", u"E:\\restored"}) ASSERT_TRUE(CreateDirectoryW(folder, nullptr));

  YqeUtilityLib::YQEUtilityImpl utility(u"F:", nullptr);
  ASSERT_EQ(Prepare(utility), 0u) << log.text();
  bool rewritable = false;
  uint32_t check = 99;
  ASSERT_EQ(utility.checkDuplicateMedia(Duplicate::JOV_DRIVE, u"E:\\direct", false, rewritable, check, nullptr), 0u);
  EXPECT_EQ(check, 0u);
  std::array<uint32_t, 8> counters{};
  const uint32_t files = static_cast<uint32_t>(tree_.size());
  ASSERT_EQ(Run(utility, 0, Duplicate::JOV_DRIVE, u"E:\\direct", counters), 0u) << log.text();
  EXPECT_EQ(counters, (std::array<uint32_t, 8>{files, files, 0, 0, 0, 0, 0, 0}));

  ASSERT_EQ(Prepare(utility), 0u) << log.text();
  ASSERT_EQ(Run(utility, 1, 1, u"C:\\backup", counters), 0u) << log.text();
  EXPECT_EQ(counters[1], files);
  // Another cartridge in the source drive, then the source again.
  bool same = true;
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  std::string error;
  ASSERT_EQ(machineKernel_->LoadCartridge("unit1", "g0", &error), STATUS_SUCCESS) << error;
  EXPECT_EQ(utility.isSameMedia(same), 0u);
  EXPECT_FALSE(same);
  ASSERT_EQ(machineKernel_->EjectCartridge("unit1", true), STATUS_SUCCESS);
  ASSERT_EQ(machineKernel_->LoadCartridge("unit1", "src", &error), STATUS_SUCCESS) << error;
  EXPECT_EQ(utility.isSameMedia(same), 0u);
  EXPECT_TRUE(same);
  ASSERT_EQ(Run(utility, 2, Duplicate::JOV_DRIVE, u"E:\\restored", counters), 0u) << log.text();
  EXPECT_EQ(counters, (std::array<uint32_t, 8>{files, files, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(utility.closeDuplicateMedia(true, nullptr), 0u);
  EXPECT_TRUE(fs::is_empty(machine_.root() / "c" / "backup"));

  // The destination as the disc holds it.
  ASSERT_NO_FATAL_FAILURE(StopRoad());
  Boot();
  ExpectTree(u"E:\\direct\\", source);
  ExpectTree(u"E:\\restored\\", source);
  YqeUtilityLib::DriveCtrl destination(u"E:", false);
  ASSERT_EQ(destination.open(), 0u);
  for (const auto& [id, value] : memory) {
    uint8_t format = 0;
    Bytes copy;
    EXPECT_EQ(destination.readCMAttribute(id, &format, &copy), 0u) << std::hex << id;
    EXPECT_EQ(copy, value) << std::hex << id;
  }
  std::u16string copiedLabel;
  ASSERT_TRUE(destination.getVolumeLabel(&copiedLabel));
  EXPECT_EQ(copiedLabel, kLabel);
}

}  // namespace
}  // namespace utillib_test
