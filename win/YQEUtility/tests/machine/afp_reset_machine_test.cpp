// The air filter parameter reset from the drive pane, on a machine booted in the test: a Fibre Channel
// unit of the third generation with the air filter alarm of its own, which the drive control of the
// alarm clear takes away; a cartridge in the drive stops the reset before anything reaches the unit.
#include "emu/faults.h"
#include "operation_recorder.h"
#include "pane_window.h"

namespace utility_test {
namespace {

constexpr const char* kCaption = "Air Filter Parameter Reset";
const std::string kCartridgeIn = std::string("message ") + kCaption +
                                 ": Unable to release the alarm when a cartridge is injected. / Eject the cartridge.";

class AirFilterReset : public OperationMachine {
 protected:
  void SetUp() override {
    OperationMachine::SetUp();
    BootUnits({{"unit0", kVmtK310F, "1234567", "", 0, "3F:511:2"}});
  }
};

TEST_F(AirFilterReset, TheResetClearsTheDrivesAlarm) {
  DriveManager& manager = ScannedManager();
  // The drive control takes a while, as a real unit's does, so the wait box is seen.
  jov::emu::Fault slow;
  slow.kind = jov::emu::FaultKind::kDelay;
  slow.opcode = 0xDC;
  slow.realMilliseconds = 400;
  Drive().AddFault(slow);
  PaneWindow pane(manager);
  pane.view.setDriveInfo(m_listener.last().at(u'E'));
  EXPECT_EQ(pane.text(YQEDriveInfoView::kCode), "3F-511");
  EXPECT_EQ(pane.text(YQEDriveInfoView::kDetails),
            "The time for replacement of air filter has been reached.\nReplace the air filter immediately.");

  utillib_test::LogTail log;
  PaneUser user;
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kAFPButton),
                         {"reset yes=off", "reset yes=on",
                          std::string("processing ") + kCaption + ": Resetting Air Filter Parameter.",
                          std::string("message ") + kCaption + ": Air Filter Parameter Reset completed."}));
  EXPECT_TRUE(log.contains("OnNotifyCAOperationEnd[wParam=0 lParam=0]")) << log.text();
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh)) << "the running mark is cleared";
  EXPECT_EQ(jov::emu::ReadUnitConfig("unit0").alarm, "") << "the unit's alarm went with its line";

  pane.view.setDriveInfo(Refreshed(manager, m_listener, u'E'));
  EXPECT_EQ(pane.text(YQEDriveInfoView::kCode), "00-000");
  EXPECT_EQ(pane.text(YQEDriveInfoView::kDetails), "The Velarion Drive is functioning normally.");
}

TEST_F(AirFilterReset, ACartridgeStopsTheReset) {
  DriveManager& manager = ScannedManager();
  PaneWindow pane(manager);
  pane.view.setDriveInfo(m_listener.last().at(u'E'));
  Drive().ClearJournal();
  // The user puts a cartridge in while the dialog is open: its Yes refuses and the dialog stays.
  PaneUser user;
  user.beforeYes = [&] {
    std::string error;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", "f0", &error), STATUS_SUCCESS) << error;
    EXPECT_TRUE(eventually([&] {
      manager.postDriveUpdate(u'E', 0);
      return manager.getDriveStatus(u'E', nullptr) == 2;
    }));
  };
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kAFPButton),
                         {"reset yes=off", "reset yes=on", kCartridgeIn, "reset still open"}));
  const jov::emu::Journal journal = Drive().journal();
  for (const auto& entry : journal.entries()) EXPECT_NE(entry.opcode(), 0xDC) << "no drive control";
  EXPECT_EQ(jov::emu::ReadUnitConfig("unit0").alarm, "3F:511:2");
  EXPECT_FALSE(manager.checkProcessing(u'E', DriveManager::RequestRefresh));

  // The pane's copy with the cartridge: the refusal comes without the dialog.
  pane.view.setDriveInfo(Refreshed(manager, m_listener, u'E'));
  EXPECT_TRUE(SawInOrder(user.press(pane.view, YQEDriveInfoView::kAFPButton), {kCartridgeIn}));
}

}  // namespace
}  // namespace utility_test
