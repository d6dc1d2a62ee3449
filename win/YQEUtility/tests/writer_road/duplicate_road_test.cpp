// The volume duplication from the Utility's dialogs onto a cartridge that takes writes: the machine of
// the writer handler's road tests (the minifilter beside the file system), the source volume written in
// E: through a writer handler, then a blank cartridge in F: served by a writer handler of its own
// while the Utility copies E: onto it. The copy is read back after a fresh boot.
#include <map>

#include "DriveCtrl.h"
#include "duplicate_flow.h"
#include "parity_files.h"
#include "road_machine.h"

namespace utility_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kLabel[] = u"DUP SOURCE";
constexpr uint16_t kBarcode = 0x0806;  // the cartridge-memory attribute of the barcode

// Files in nested folders, from a few KiB to a few MiB, and an empty one.
std::map<std::u16string, Bytes> SourceTree() {
  std::map<std::u16string, Bytes> tree;
  const std::u16string folders[] = {u"", u"docs\\", u"docs\\deep\\er\\", u"photos\\"};
  for (uint32_t i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    tree[folders[i % 4] + std::u16string(name.begin(), name.end())] = ParityFiles::pattern(1024 + i * 7919u, i);
  }
  tree[u"empty.txt"] = {};
  tree[u"docs\\deep\\large.bin"] = ParityFiles::pattern(3 * 1048576 + 4321, 90);
  tree[u"photos\\large2.bin"] = ParityFiles::pattern(1048576, 91);
  return tree;
}

Bytes ReadFileOn(const std::u16string& path) {
  Bytes bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << jov::Utf16ToUtf8(path) << ": " << GetLastError();
    return bytes;
  }
  Bytes chunk(1 << 20);
  for (DWORD got = 0; ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0;)
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  CloseHandle(file);
  return bytes;
}

class DuplicateRoad : public DuplicateFlow<writer_testing::RoadMachineOn<HostFixture>> {
 protected:
  // Units of the cartridges in letter order from E:, first-generation drives for the E1 medium.
  static void Units(const std::vector<std::string>& cartridges) {
    std::vector<UnitSpec> units;
    for (size_t i = 0; i < cartridges.size(); ++i)
      units.push_back({"unit" + std::to_string(i), 8, "ZV00004" + std::to_string(i), cartridges[i]});
    WriteUnits(units);
  }
  // The writer handler lets go of the volume and the machine stops.
  void StopRoad() {
    UnloadFilter();
    ASSERT_EQ(WaitHandler(), 0);
    HaltRoad();
  }
  void WriteTree(const std::map<std::u16string, Bytes>& tree) {
    for (const char16_t* folder : {u"E:\\docs", u"E:\\docs\\deep", u"E:\\docs\\deep\\er", u"E:\\photos"})
      ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << GetLastError();
    for (const auto& [path, bytes] : tree) {
      HANDLE file = CreateFileW((u"E:\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
      DWORD written = 0;
      for (size_t at = 0; at < bytes.size(); at += written)
        ASSERT_TRUE(::WriteFile(file, bytes.data() + at, static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 20)),
                                &written, nullptr));
      CloseHandle(file);
    }
  }
};

// The whole volume with its label and barcode onto the blank cartridge in F:: "Volume duplication completed." with
// every file counted as completed, the lines of the operation log, and every file of F: with the
// source's MD5, the label and the barcode after the machine booted again.
TEST_F(DuplicateRoad, WholeVolumeOntoABlankCartridge) {
  for (const char* name : {"src", "dst"})
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::FindMedium(0xE1), std::string("SN-") + name);
  const std::map<std::u16string, Bytes> tree = SourceTree();
  uint64_t bytes = 0;
  for (const auto& [path, data] : tree) bytes += data.size();
  // The source, written in E: through its writer handler.
  HaltRoad();
  Units({"src"});
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  ASSERT_NO_FATAL_FAILURE(StartHandler('E'));
  ASSERT_NO_FATAL_FAILURE(WriteTree(tree));
  ASSERT_TRUE(SetVolumeLabelW(u"E:\\", kLabel)) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(StopRoad());
  // The source in E: again, the blank cartridge in F: with a writer handler serving it.
  Units({"src", "dst"});
  ASSERT_NO_FATAL_FAILURE(BootRoad());
  ASSERT_NO_FATAL_FAILURE(StartHandler('F'));
  const Bytes barcode(32, 'B');
  {
    YqeUtilityLib::DriveCtrl source(u"E:", false);
    ASSERT_EQ(source.open(), 0u);
    ASSERT_EQ(source.writeCMAttribute(kBarcode, 1, static_cast<uint32_t>(barcode.size()), barcode.data()), 0u);
  }
  ScannedManager();

  DialogDriver driver;
  VolumeOntoF(driver);
  driver.when("the result", ResultWith("Volume duplication completed."), [&](HWND d) {
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandlePermanent(Control(d, YQEDupMediaResultDlg::kList)));
    ASSERT_NE(list, nullptr);
    const std::string files = std::to_string(tree.size());
    EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(9, 1).str()), files) << "total";
    EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(1, 1).str()), files) << "completed";
    Click(d, IDOK);
  }, 3min);
  utillib_test::LogTail log;
  ClickDuplicate(driver);
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_EQ(lines[0], "1 E: Volume duplication started. " + UtilityText() + " souce: E:\\ destination: F:\\ " +
                          std::to_string(tree.size()) + " files " + std::to_string(bytes) +
                          " bytes with attributes of cartridge memory.");
  EXPECT_EQ(lines[1], "1 E: Volume duplication finished. " + UtilityText());
  EXPECT_TRUE(DriveLockFree(u'E'));

  // F: as its disc holds it.
  m_manager.reset();
  pane_.reset();
  ASSERT_NO_FATAL_FAILURE(StopRoad());
  Boot();
  for (const auto& [path, data] : tree) {
    SCOPED_TRACE(jov::Utf16ToUtf8(path));
    const Bytes copy = ReadFileOn(u"F:\\" + path);
    EXPECT_EQ(copy.size(), data.size());
    EXPECT_EQ(ParityFiles::md5(copy), ParityFiles::md5(data));
  }
  WCHAR label[64] = {};
  ASSERT_TRUE(GetVolumeInformationW(u"F:\\", label, 64, nullptr, nullptr, nullptr, nullptr, 0)) << GetLastError();
  EXPECT_EQ(std::u16string(label), kLabel);
  YqeUtilityLib::DriveCtrl destination(u"F:", false);
  ASSERT_EQ(destination.open(), 0u);
  uint8_t format = 0;
  Bytes copied;
  EXPECT_EQ(destination.readCMAttribute(kBarcode, &format, &copied), 0u);
  EXPECT_EQ(copied, barcode);
}

}  // namespace
}  // namespace utility_test
