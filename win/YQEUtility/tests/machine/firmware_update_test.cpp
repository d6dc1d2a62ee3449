// The firmware update: the table beside the program, the package refused or missing, and the update of
// an emulated unit that downloads a "ZVFW" image, after which the run waits until the drive check sees
// the drive again, by its serial number.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Firmware.h"
#include "JOVLock.h"
#include "operation_recorder.h"
#include "pane_window.h"
#include "win32/desktop.h"

namespace utility_test {
namespace {

namespace fs = std::filesystem;

class FirmwareUpdate : public OperationMachine {
 protected:
  void SetUp() override {
    OperationMachine::SetUp();
    saved_ = YqeUtilityLib::firmwarePolling();
    YqeUtilityLib::firmwarePolling().pauseMs = 0;
    fs::create_directories(machine_.root() / "c" / "fw");
  }
  void TearDown() override {
    YqeUtilityLib::firmwarePolling() = saved_;
    OperationMachine::TearDown();
  }
  // The table C:\fw\JOVUtility.dat with these lines, loaded by the manager.
  bool LoadTable(DriveManager& manager, const std::string& lines) {
    std::ofstream(machine_.root() / "c" / "fw" / "JOVUtility.dat") << lines;
    return manager.loadFirmwareTable(u"C:\\fw\\JOVUtility.dat");
  }
  // A package of the drive's image format naming the new revision.
  void WritePackage(const std::string& name, const std::string& revision) {
    std::string image(70000, 'Z');
    image.replace(0, 8, "ZVFW" + revision);
    std::ofstream(machine_.root() / "c" / "fw" / name, std::ios::binary) << image;
  }
  // The frame's device changes, as the desktop delivers them.
  void WatchDevices(DriveManager& manager) {
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(50));
    sink_ = jov::win32::AddDeviceChangeSink([&manager](const jov::win32::NotifyMessage& message) {
      DEV_BROADCAST_VOLUME volume = message.volume;
      manager.onDeviceChange(UINT(message.wParam), reinterpret_cast<DWORD_PTR>(&volume));
    });
  }
  void StopWatching() {
    if (sink_) jov::win32::RemoveDeviceChangeSink(sink_);
    sink_ = 0;
  }

  // One unit booted, the table's entry of `model` at `revision` with its package, and the drive shown
  // in a pane.
  std::unique_ptr<PaneWindow> PaneForUpdate(const UnitSpec& unit, const std::string& model, const std::string& revision) {
    BootUnits({unit});
    DriveManager& manager = ScannedManager();
    EXPECT_TRUE(LoadTable(manager, model + "Version=" + revision + "\n" + model + "Apl=fw.bin\n"));
    WritePackage("fw.bin", revision);
    auto pane = std::make_unique<PaneWindow>(manager);
    pane->view.setDriveInfo(m_listener.last().at(u'E'));
    return pane;
  }
  // The window's refreshes while an update runs (the view's timer asks for them): one of them sees
  // the restarted drive.
  class Refreshing {
   public:
    explicit Refreshing(DriveManager& manager)
        : thread_([this, &manager] {
            while (!stop_) {
              manager.postDriveUpdate(u'E', 0);
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          }) {}
    ~Refreshing() {
      stop_ = true;
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  YqeUtilityLib::FirmwarePolling saved_;
  uint64_t sink_ = 0;
};

TEST_F(FirmwareUpdate, TheTableFile) {
  Boot();
  DriveManager& manager = ScannedManager();
  EXPECT_FALSE(manager.loadFirmwareTable(u"C:\\fw\\missing.dat"));
  EXPECT_FALSE(manager.findFirmwareEntry("VMT-K310U"));
  ASSERT_TRUE(LoadTable(manager,
                        "VMT-K310UVersion=123\r\n"
                        "VMT-K310UApl=pkg.bin\r\n"
                        "  VMT-K12U  Version =  1408  \n"
                        " VMT-K12U Apl= k12.bin \n"
                        "a line without its sign\n"
                        "Other=5\n"
                        "VMT-K11UVersion=\n"
                        "VMT-K210UVersion=abc\n"
                        "VMT-K210FVersion=99999999999\n"
                        "VMT-K310FApl=old.bin\n"
                        "VMT-K310FApl=new.bin\n"));
  const struct Case {
    const char* model;
    bool present;
    std::u16string version, package;
    int32_t number;
  } cases[] = {
      {"VMT-K310U", true, u"1.23", u"pkg.bin", 123},  {"VMT-K12U", true, u"1.408", u"k12.bin", 1408},
      {"VMT-K11U", true, u"", u"", 0},                {"VMT-K210U", true, u"", u"", 0},
      {"VMT-K210F", true, u"", u"", 0},               {"VMT-K310F", true, u"", u"new.bin", 0},
      {"Other", false, u"", u"", 0},                  {"VMT-K310", false, u"", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto entry = manager.findFirmwareEntry(c.model);
    ASSERT_EQ(entry.has_value(), c.present);
    if (!entry) continue;
    EXPECT_EQ(entry->version.str(), c.version);
    EXPECT_EQ(entry->packageFile.str(), c.package);
    EXPECT_EQ(entry->numericVersion, c.number);
  }
}

// Every unit model with the revision its drive reports, against a table entry older than, equal to and
// newer than that revision read as a number: the version as the pane shows it, the button, the mark and
// the advice of a drive without alarm, and the system check's finding of an older firmware.
TEST_F(FirmwareUpdate, EveryModelsRevisionAgainstTheTable) {
  const struct Model {
    uint32_t type;
    const char* name;
    const char* shown;
    uint32_t number;
  } models[] = {
      {6, "VMT-K11U", "1.198", 1198},  {7, "VMT-K12U", "1.652", 1652}, {8, "VMT-K12F", "1.652", 1652},
      {9, "VMT-K210U", "7.95", 795},   {10, "VMT-K210F", "7.95", 795}, {11, "VMT-K310U", "1..06", 106},
      {12, "VMT-K310F", "1..06", 106}, {13, "VLT-K410F", "1..06", 106},
  };
  std::vector<UnitSpec> units;
  for (const Model& m : models) units.push_back({"unit" + std::to_string(units.size()), m.type, "00000" + std::to_string(m.type), ""});
  BootUnits(units);
  DriveManager& manager = ScannedManager();
  const DriveInfoMap drives = m_listener.last();
  PaneWindow pane(manager);
  const char* advice = "You are recommended to update the firmware of the drive.";
  for (const int newer : {-1, 0, 1}) {
    std::string table;
    for (const Model& m : models) table += std::string(m.name) + "Version=" + std::to_string(int(m.number) + newer) + "\n";
    ASSERT_TRUE(LoadTable(manager, table));
    EXPECT_EQ(manager.systemCheckDrives().firmwareOlder, newer > 0) << "the system check's finding";
    for (size_t i = 0; i < std::size(models); ++i) {
      const Model& m = models[i];
      SCOPED_TRACE(std::string(m.name) + " against " + std::to_string(int(m.number) + newer));
      const auto drive = drives.find(WCHAR(u'E' + i));
      ASSERT_NE(drive, drives.end());
      ASSERT_EQ(drive->second.getModelName(), m.name);
      pane.view.setDriveInfo(drive->second);
      EXPECT_EQ(pane.text(YQEDriveInfoView::kFirmware), m.shown);
      EXPECT_EQ(IsWindowEnabled(Control(pane.view.m_hWnd, YQEDriveInfoView::kFirmwareButton)) != FALSE, newer >= 0);
      EXPECT_EQ(pane.visible(YQEDriveInfoView::kNewFirmware), newer > 0);
      EXPECT_EQ(pane.text(YQEDriveInfoView::kDetails).find(advice) != std::string::npos, newer > 0)
          << pane.text(YQEDriveInfoView::kDetails);
    }
  }
}

// Failures before the library is asked: no entry of the model, no package, a package too large. Each
// ends with 0xFFFFFFFF and the failure line, and leaves the drive's named lock free.
TEST_F(FirmwareUpdate, NoPackageNoUpdate) {
  BootUnits({{"unit0", 8, "1234567", ""}});  // VMT-K12F
  DriveManager& manager = ScannedManager();
  const fs::path huge = machine_.root() / "c" / "fw" / "huge.bin";
  std::ofstream{huge}.close();
  fs::resize_file(huge, (64ull << 20) + 1);
  const struct Case {
    const char* name;
    std::string table;
    const char* line;  // a debug line that tells why
  } cases[] = {
      {"no entry", "VMT-K12UVersion=1500\nVMT-K12UApl=fw.bin\n", nullptr},
      {"no package", "VMT-K12FVersion=1500\nVMT-K12FApl=missing.bin\n", "CryptCtrl::read filepath[C:\\fw\\missing.bin]"},
      {"too large", "VMT-K12FVersion=1500\nVMT-K12FApl=huge.bin\n", "CryptCtrl::read filesize too large[67108865]"},
  };
  size_t ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadTable(manager, c.table));
    utillib_test::LogTail log;
    ASSERT_TRUE(manager.execOperation(u'E', manager.bindFirmUpdate("VMT-K12F", &recorder_, Ready())));
    EXPECT_EQ(recorder_.ends(++ends).back(), "firmware FFFFFFFF");
    EXPECT_EQ(Lines(log, 2),
              (std::vector<std::string>{"1 E: Updating the firmware of the drive started. " + UtilityText(),
                                        "3 E: Updating the firmware of the drive failed.  " + UtilityText() +
                                            " Error: 0xFFFFFFFF:"}));
    if (c.line) EXPECT_TRUE(log.contains(c.line)) << log.text();
    EXPECT_FALSE(log.contains("doUpdateFirmware[targetDrive=E"));
  }
  bool ownedHere = true;
  EXPECT_FALSE(JOVLock::getInstance()->isLocked(u'E', ownedHere)) << "released";
}

// A Fibre Channel unit: the library does not restart it, so the user is asked to; the run waits with
// the drive's named lock held until the drive is back. Its stored serial number "4567" is released by
// the drive reporting "1234567".
TEST_F(FirmwareUpdate, TheUserRestartsTheDriveAndTheRunEnds) {
  BootUnits({{"unit0", 8, "1234567", ""}});  // VMT-K12F
  DriveManager& manager = ScannedManager();
  ASSERT_TRUE(LoadTable(manager, "VMT-K12FVersion=1500\nVMT-K12FApl=fw.bin\n"));
  WritePackage("fw.bin", "1500");
  const std::shared_ptr<driveOperator> op = manager.m_driveOperators.find(u'E');
  DriveInfo stored;
  stored.information.serialNumber = "4567";
  op->setDriveInfo(stored);

  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execOperation(u'E', manager.bindFirmUpdate("VMT-K12F", &recorder_, Ready())));
  ASSERT_TRUE(eventually([&] { return recorder_.saw("rebootwait"); })) << log.text();
  EXPECT_TRUE(recorder_.saw("progress firmware 100"));
  EXPECT_TRUE(op->waitingReboot);
  EXPECT_TRUE(recorder_.ends(0).empty()) << "still waiting";
  bool ownedHere = false;
  EXPECT_TRUE(JOVLock::getInstance()->isLocked(u'E', ownedHere));
  EXPECT_TRUE(ownedHere) << "the drive's named lock stays held";

  // The user switches the unit off and on: it goes and comes back.
  WatchDevices(manager);
  ASSERT_EQ(machineKernel_->RemoveUnit("unit0", false), STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return log.contains("] E: Disconnecting the drive finished."); }));
  EXPECT_EQ(manager.getDriveStatus(u'E', nullptr), 0u) << "waiting for its restart";
  EXPECT_TRUE(manager.m_driveOperators.find(u'E')) << "kept for the waiting run";
  std::string error;
  ASSERT_EQ(machineKernel_->AddUnit("unit0", &error), STATUS_SUCCESS) << error;
  EXPECT_EQ(recorder_.ends(1), std::vector<std::string>{"firmware 0"}) << log.text();
  StopWatching();
  const std::vector<std::string> lines = Lines(log, 4);
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0], "1 E: Updating the firmware of the drive started. " + UtilityText());
  EXPECT_EQ(lines[1], "1 E: Disconnecting the drive finished.");
  // The drive check's line and the run's end come from two threads, in either order.
  const bool connectedFirst = lines[2].rfind("1 E: Connecting", 0) == 0;
  const std::string& connected = lines[connectedFirst ? 2 : 3];
  EXPECT_EQ(connected.rfind("1 E: Connecting the drive finished. Model name: VMT-K12F Serial No.: 1234567 ", 0), 0u);
  EXPECT_EQ(lines[connectedFirst ? 3 : 2], "1 E: Updating the firmware of the drive finished.  " + UtilityText());
  EXPECT_FALSE(op->waitingReboot);
  EXPECT_FALSE(JOVLock::getInstance()->isLocked(u'E', ownedHere)) << "released at the end";
}

// A USB unit that the library restarts itself: no question to the user, but the run still waits for
// the drive check to see the drive. While the library writes, the window's refreshes leave the drive
// alone.
TEST_F(FirmwareUpdate, ARestartedDriveIsSeenByTheNextCheck) {
  BootUnits({{"unit0", kVmtK12U, "1234567", ""}});
  DriveManager& manager = ScannedManager();
  ASSERT_TRUE(LoadTable(manager, "VMT-K12UVersion=1500\nVMT-K12UApl=fw.bin\n"));
  WritePackage("fw.bin", "1500");
  const std::shared_ptr<driveOperator> op = manager.m_driveOperators.find(u'E');
  std::atomic<bool> refreshing{true};
  std::thread refresher([&] {
    while (refreshing) {
      manager.postDriveUpdate(u'E', 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  YqeUtilityLib::firmwarePolling().pauseMs = 200;
  utillib_test::LogTail log;
  ASSERT_TRUE(manager.execOperation(u'E', manager.bindFirmUpdate("VMT-K12U", &recorder_, Ready())));
  EXPECT_TRUE(eventually([&] { return log.contains("E:(VMT-K12U) FW Updating cannot getInformation"); }));
  ASSERT_TRUE(eventually([&] { return log.contains("doUpdateFirmware[targetDrive=E] result=0x00000000"); }))
      << log.text();
  // The refreshes that go on meanwhile are drive checks: one of them releases the run.
  EXPECT_EQ(recorder_.ends(1), std::vector<std::string>{"firmware 0"});
  refreshing = false;
  refresher.join();
  EXPECT_FALSE(recorder_.saw("rebootwait")) << "the library restarted the drive itself";
  SettleRefresh();
  EXPECT_EQ(m_listener.last().at(u'E').getFirmwareVersion(), "1500") << "the new firmware runs";
}

constexpr const char* kQuestion = "question Update Firmware: Do you want to update the firmware?";
constexpr const char* kUpdating = "progress Update Firmware: Updating the firmware.";
constexpr const char* kCompleted = "message Update Firmware: Firmware update completed.";

// From the pane: the question comes first; with a cartridge in the drive the refusal follows and
// nothing reaches the drive.
TEST_F(FirmwareUpdate, FromThePaneACartridgeRefusesTheUpdate) {
  const auto shown = PaneForUpdate({"unit0", kVmtK12U, "1234567", "f0"}, "VMT-K12U", "1700");
  PaneWindow& pane = *shown;
  DriveManager& manager = *m_manager;
  Drive().ClearJournal();
  PaneUser user;
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kFirmwareButton),
                         {kQuestion,
                          "message Update Firmware: Firmware update incompleted. / Firmware update cannot start when a "
                          "cartridge is injected. / Eject the cartridge."}));
  const jov::emu::Journal journal = Drive().journal();
  for (const auto& entry : journal.entries()) EXPECT_NE(entry.opcode(), 0x3B) << "no download";
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh)) << "the running mark is cleared";
  // No: nothing more.
  user.answerYes = false;
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kFirmwareButton), {kQuestion}));
}

// A USB unit that the library restarts: the progress dialog, then the completion; the pane shows the
// new version, no longer marked.
TEST_F(FirmwareUpdate, FromThePaneTheUpdateEndsWithTheNewVersion) {
  const auto shown = PaneForUpdate({"unit0", kVmtK12U, "1234567", ""}, "VMT-K12U", "1700");
  PaneWindow& pane = *shown;
  DriveManager& manager = *m_manager;
  EXPECT_EQ(pane.text(YQEDriveInfoView::kFirmware), "1.652");
  EXPECT_TRUE(pane.visible(YQEDriveInfoView::kNewFirmware));
  std::vector<std::string> seen;
  {
    Refreshing refreshing(manager);
    seen = PaneUser().press(pane.view, YQEDriveInfoView::kFirmwareButton);
  }
  EXPECT_TRUE(SawInOrder(seen, {kQuestion, kUpdating, kCompleted}));
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh));
  pane.view.setDriveInfo(Refreshed(manager, m_listener, u'E'));
  EXPECT_EQ(pane.text(YQEDriveInfoView::kFirmware), "1.700");
  EXPECT_FALSE(pane.visible(YQEDriveInfoView::kNewFirmware));
}

// A Fibre Channel unit of the third generation: the dialog asks the user to restart the drive, and
// the run ends once the drive went and came back.
TEST_F(FirmwareUpdate, FromThePaneTheUserRestartsTheDrive) {
  const auto shown = PaneForUpdate({"unit0", kVmtK310F, "1234567", ""}, "VMT-K310F", "0200");
  PaneWindow& pane = *shown;
  DriveManager& manager = *m_manager;
  WatchDevices(manager);
  PaneUser user;
  user.onRebootWait = [&] {
    utillib_test::LogTail log;
    ASSERT_EQ(machineKernel_->RemoveUnit("unit0", false), STATUS_SUCCESS);
    ASSERT_TRUE(eventually([&] { return log.contains("] E: Disconnecting the drive finished."); }));
    std::string error;
    ASSERT_EQ(machineKernel_->AddUnit("unit0", &error), STATUS_SUCCESS) << error;
  };
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kFirmwareButton),
                         {kQuestion, kUpdating,
                          "progress Update Firmware: To finalize the firmware update; Turn the drive off, and then "
                          "turn it on",
                          kCompleted}));
  StopWatching();
}

// A download the drive refuses ends with the firmware update's error text and its code.
TEST_F(FirmwareUpdate, FromThePaneARefusedDownloadShowsTheError) {
  const auto shown = PaneForUpdate({"unit0", kVmtK12U, "1234567", ""}, "VMT-K12U", "1700");
  std::ofstream(machine_.root() / "c" / "fw" / "fw.bin", std::ios::binary) << std::string(70000, 'X');
  PaneWindow& pane = *shown;
  DriveManager& manager = *m_manager;
  EXPECT_TRUE(SawInOrder(PaneUser().press(pane.view, YQEDriveInfoView::kFirmwareButton),
                         {kQuestion, kUpdating,
                          "message Update Firmware: Firmware update incompleted. / Firmware update is discontinued due "
                          "to an error. / (Error Code : 0x"}));
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh));
}

}  // namespace
}  // namespace utility_test
