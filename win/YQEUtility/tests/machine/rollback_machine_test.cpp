// The rollback of a rewritable cartridge from the media pane's button, to an earlier state that the
// writer library left on it, with the library's engine on the drive manager's thread and the user
// played by the dialog driver on the offscreen platform.
#include <filesystem>

#include "BLXKKZE/BLXKKZEAPI/FileEngine.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "JOVLock.h"
#include "KxUICheckBox.h"
#include "RWKWriter/UserDataManagerWrapper.h"
#include "RWKWriter/UserDataWriter.h"
#include "emu/cartridge.h"
#include "testsupport/seeded_bytes.h"
#include "volume_search_flow.h"

namespace utility_test {
namespace {

// The file recovery dialog's list and Volume Check button (its header does not go with the writer
// library's, whose names it shares).
constexpr int kRecoverList = 1093, kRecoverVolumeCheck = 1237;

// A rewritable cartridge with three generations of files, each file's close writing the volume's
// metadata once more, as the writer library writes them.
class RewritableRollback : public VolumeSearchMachine {
 protected:
  void SetUp() override {
    UtilityMachine::SetUp();
    jov::emu::Cartridge::Create(jov::emu::CartridgePath("rw"), *jov::emu::FindMedium(0xE2), "SN-rw");
    BootUnits({{"unit0", kVmtK12U, "1234567", "rw"}});
    std::filesystem::create_directories(machine_.root() / "c" / "cache" / "writer");
    BLXKKZE::setFileEngineFactory(BLXKKZE::defaultFileEngineFactory());
    YmfsCtrlVolume::forgetWritePolicy();
    _Volume_Param parameters;
    parameters.dfltFsFlshPlcy = 1;
    parameters.disableLocalCache = true;
    parameters.cacheFolderPath = u"C:\\cache\\writer";
    DRULWriter::CreateVolume(u"E:", parameters);
    for (const char16_t* name : {u"g1.bin", u"g2.bin", u"g3.bin"}) {
      auto writer = DRULWriter::UserDataWriter::createFile(u"E:", name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                           5 /* overwrite or create */, FILE_ATTRIBUTE_NORMAL, nullptr);
      const std::vector<uint8_t> data = jov::testing::SeededBytes(70000, name[1]);
      uint32_t written = 0;
      writer->Write(data.data(), uint32_t(data.size()), written);
      ASSERT_EQ(written, data.size());
      writer->Close(false);
    }
    DRULWriter::closeProxy();
    Halt();
    Boot();
    ScannedManager();
    ASSERT_EQ(Listing(), (std::vector<std::string>{"g1.bin", "g2.bin", "g3.bin"}));
  }
  void TearDown() override {
    VolumeSearchMachine::TearDown();
    // The RUB is the process's: the next volume set-up starts from the first-generation one.
    USBManager::setupRubForMedium(0xF1);
  }
  // Mounts the second newest point (Index 2) once the search has ended.
  static void MountSecondNewest(HWND d) {
    auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(Control(d, YQERollbackBDlg::kList)));
    ASSERT_GE(list->GetItemCount(), 3);
    EXPECT_EQ(jov::Utf16ToUtf8(list->GetItemText(1, 1).str()), "2") << "counted from the newest";
    list->SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    Click(d, IDOK);
  }
};

// Mounted, the older point shows the older files; "Recover files in the volume." opens the file
// recovery dialog and leaves the choice open; the cancel returns the volume with its newer files: no message, the quit's line, the drive
// marked busy meanwhile and its lock free again at the end.
TEST_F(RewritableRollback, MountedThenCancelled) {
  DialogDriver driver;
  driver.when("the question", IsMessage("Are you sure you want to roll-back?"), [](HWND d) { Click(d, kYes); });
  driver.when("the search's end", SearchCompleted, MountSecondNewest, std::chrono::minutes(2));
  std::vector<std::string> mounted;
  driver.when("the choice", IsChoice, [&](HWND d) {
    mounted = Listing();
    EXPECT_TRUE(Visible(d, YQERollbackCDlg::kRestore)) << "rewritable";
    SendMessageW(Control(d, YQERollbackCDlg::kRecoverFiles), BM_SETCHECK, BST_CHECKED, 0);
    Click(d, IDOK);
  }, std::chrono::minutes(1));
  driver.when("the recovery dialog over the mounted point",
              [](HWND d) { return Control(d, kRecoverList) && Control(d, kRecoverVolumeCheck); },
              [](HWND d) { Click(d, IDCANCEL); });
  driver.when("the recovery's quit question", IsMessage("Do you want to quit the file recovery"),
              [](HWND d) { Click(d, kYes); });
  driver.when("the choice again", IsChoice, [](HWND d) { Click(d, IDCANCEL); });
  driver.when("the cancel question", IsMessage("Are you sure you want to discontinue the roll-back?"),
              [](HWND d) { Click(d, kYes); });
  utillib_test::LogTail log;
  ClickRollback(driver);
  EXPECT_EQ(mounted, (std::vector<std::string>{"g1.bin", "g2.bin"}));
  EXPECT_TRUE(log.contains("startProcessing driveLetter=E op=4")) << log.text();
  EXPECT_TRUE(log.contains("endProcessing driveLetter=E op=4"));
  EXPECT_TRUE(log.contains("postscript Mount canceled"));
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "1 Started searching roll-back points.");
  EXPECT_EQ(lines.back(), "1 Quitted the roll-back.") << log.text();
  EXPECT_EQ(Listing(), (std::vector<std::string>{"g1.bin", "g2.bin", "g3.bin"}));
  bool owned = false;
  EXPECT_FALSE(JOVLock::getInstance()->isLocked(u'E', owned)) << "released";
}

// Applied writably with the capacity restore: 312, and the volume lists the older files.
TEST_F(RewritableRollback, AppliedWritably) {
  DialogDriver driver;
  driver.when("the question", IsMessage("Are you sure you want to roll-back?"), [](HWND d) { Click(d, kYes); });
  driver.when("the search's end", SearchCompleted, MountSecondNewest, std::chrono::minutes(2));
  driver.when("the choice", IsChoice, [&](HWND d) {
    ASSERT_TRUE(Enabled(d, YQERollbackCDlg::kApplyWritable));
    SendMessageW(Control(d, YQERollbackCDlg::kApplyWritable), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(YQERollbackCDlg::kApplyWritable, BN_CLICKED),
                 LPARAM(Control(d, YQERollbackCDlg::kApplyWritable)));
    auto* box = dynamic_cast<CKxUICheckBox*>(CWnd::FromHandlePermanent(Control(d, YQERollbackCDlg::kRestore)));
    ASSERT_TRUE(box);
    box->SetCheck(TRUE);
    Click(d, IDOK);
  }, std::chrono::minutes(1));
  driver.when("the restore question", IsMessage("If you restore the capacity"), [](HWND d) { Click(d, kYes); });
  driver.when("the result", IsMessage("Writable mount applied."), [](HWND d) { Click(d, kYes); },
              std::chrono::minutes(2));
  utillib_test::LogTail log;
  ClickRollback(driver);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"g1.bin", "g2.bin"}));
  const std::vector<std::string> lines = OperationLines(log.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "1 E: Rollback finished.  " + UtilityText() + " Capacity recovery Rollback point: 1")
      << log.text();
}

}  // namespace
}  // namespace utility_test
