// The device page on a machine booted in the test process: the real drive manager hands its tables to
// the page, whose tree lists every drive with its cartridge, follows loads, ejects and removals, limits
// its rebuilds to one a second, and shows the selected drive or cartridge in the pane beside it.
#include "YQEDeviceView.h"
#include "YQEDriveInfoView.h"
#include "YQEMediaInfoView.h"
#include "dialog_driver.h"
#include "emu/cartridge.h"
#include "emu/models.h"
#include "utility_machine.h"

namespace utility_test {
namespace {

using namespace std::chrono_literals;

bool Expanded(CKxUITreeCtrl& tree, HTREEITEM item) {
  TVITEMW state{};
  state.mask = TVIF_STATE;
  state.hItem = item;
  state.stateMask = TVIS_EXPANDED;
  tree.SendMessage(TVM_GETITEMW, 0, LPARAM(&state));
  return (state.state & TVIS_EXPANDED) != 0;
}

class DeviceView : public UtilityMachine {
 protected:
  void TearDown() override {
    if (m_manager) m_manager->setListener(nullptr);
    if (view_) {
      view_->DestroyWindow();
      view_.reset();
    }
    UtilityMachine::TearDown();
  }

  // The page, registered with a new drive manager, after the rebuild of the first table.
  void StartPage() {
    view_ = std::make_unique<YQEDeviceView>();
    ASSERT_TRUE(view_->Create(YQEDeviceView::IDD, &host_));
    view_->SetWindowPos(nullptr, 0, 0, 1170, 820, SWP_NOZORDER);
    view_->ShowWindow(SW_SHOW);
    utillib_test::LogTail log;
    m_manager = std::make_unique<DriveManager>();
    m_manager->setListener(view_.get());
    m_manager->postAllUpdate(true);
    ASSERT_TRUE(PumpUntil([&] { return log.contains("UpdateDriveList start"); }, 60s)) << log.text();
  }

  // The tree as text: each drive's label, and its cartridge's label after " / " when it has one.
  std::vector<std::string> Tree() {
    std::vector<std::string> lines;
    CKxUITreeCtrl& tree = view_->m_tree;
    for (HTREEITEM root = tree.GetRootItem(); root; root = tree.GetNextSiblingItem(root)) {
      std::string line = jov::Utf16ToUtf8(tree.GetItemText(root).GetString());
      if (HTREEITEM child = tree.GetChildItem(root)) {
        line += " / " + jov::Utf16ToUtf8(tree.GetItemText(child).GetString());
        EXPECT_FALSE(tree.GetNextSiblingItem(child)) << "one cartridge per drive";
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Waits (pumping) until the tree reads `expected`.
  bool TreeBecomes(const std::vector<std::string>& expected) {
    return PumpUntil([&] { return Tree() == expected; }, 30s);
  }

  std::string DrivePaneModel() { return Text8(view_->m_pDriveInfoView->m_hWnd, YQEDriveInfoView::kModel); }

  // The manager's current entry of a drive.
  DriveInfo Entry(WCHAR letter) {
    DriveInfo found;
    for (const DriveInfo& info : m_manager->getDriveInfoList())
      if (info.driveLetter == letter) found = info;
    return found;
  }

  HostWindow host_;
  std::unique_ptr<YQEDeviceView> view_;
};

TEST_F(DeviceView, NoDriveGivesAnEmptyTreeAndTheClearedDrivePane) {
  BootUnits({});
  ASSERT_NO_FATAL_FAILURE(StartPage());
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(view_->m_pCurrentView, view_->m_pDriveInfoView);
  EXPECT_TRUE(view_->m_pDriveInfoView->IsWindowVisible());
  EXPECT_FALSE(view_->m_pMediaInfoView->IsWindowVisible());
  EXPECT_EQ(DrivePaneModel(), "---");
  EXPECT_EQ(view_->m_selection.driveLetter, 0);

  // Tab moves to the pane shown; Enter and Escape are the focused control's and leave the page up.
  CWnd* page = view_.get();
  view_->m_tree.SetFocus();
  MSG tab{view_->m_tree.m_hWnd, WM_KEYDOWN, VK_TAB, 1, 0, {0, 0}};
  EXPECT_TRUE(page->PreTranslateMessage(&tab));
  const HWND focus = ::GetFocus();
  EXPECT_TRUE(focus == view_->m_pDriveInfoView->m_hWnd || ::IsChild(view_->m_pDriveInfoView->m_hWnd, focus));
  for (WPARAM key : {WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)}) {
    MSG press{::GetFocus(), WM_KEYDOWN, key, 1, 0, {0, 0}};
    EXPECT_TRUE(page->PreTranslateMessage(&press));
  }
  Pump(100ms);
  EXPECT_TRUE(view_->IsWindowVisible());

  // Tables still queued when the page goes are freed with it (LeakSanitizer checks at exit).
  m_manager->setListener(nullptr);
  view_->notifyDriveInfo(DriveInfoMap{});
  view_->notifyDriveInfo(DriveInfoMap{});
}

TEST_F(DeviceView, DrivesAndCartridgesFollowLoadsEjectsAndRemovals) {
  BootUnits({{"unit0", kVmtK12U, "1110001", "g0"}, {"unit1", kVmtK310F, "2220002", ""}});
  ASSERT_NO_FATAL_FAILURE(StartPage());
  const std::string label = jov::Utf16ToUtf8(YQEDeviceView::mediumLabel(Entry(u'E')));
  const std::vector<std::string> both = {"(E:) VMT-K12U:1110001 / " + label, "(F:) VMT-K310F:2220002"};
  ASSERT_TRUE(TreeBecomes(both)) << testing::PrintToString(Tree());
  // The first drive is selected and shown.
  EXPECT_EQ(view_->m_selection.driveLetter, u'E');
  EXPECT_EQ(view_->m_selection.kind, TreeData::kDrive);
  EXPECT_EQ(DrivePaneModel(), "VMT-K12U");

  // A collapse changes nothing: the cartridge stays in sight.
  CKxUITreeCtrl& tree = view_->m_tree;
  const HTREEITEM e = tree.GetRootItem();
  tree.Expand(e, TVE_COLLAPSE);
  EXPECT_TRUE(Expanded(tree, e));
  EXPECT_EQ(Tree(), both);

  // The cartridge's item shows the media pane; the drive's item the drive pane again.
  tree.SelectItem(tree.GetChildItem(e));
  EXPECT_EQ(view_->m_pCurrentView, view_->m_pMediaInfoView);
  EXPECT_TRUE(view_->m_pMediaInfoView->IsWindowVisible());
  EXPECT_FALSE(view_->m_pDriveInfoView->IsWindowVisible());
  tree.SelectItem(e);
  EXPECT_EQ(view_->m_pCurrentView, view_->m_pDriveInfoView);

  // Ejecting the cartridge takes its item away; loading one into the other drive adds it.
  std::string error;
  ASSERT_EQ(machineKernel_->EjectCartridge("unit0", true, &error), STATUS_SUCCESS) << error;
  m_manager->postDriveUpdate(u'E', 2);
  ASSERT_TRUE(TreeBecomes({"(E:) VMT-K12U:1110001", "(F:) VMT-K310F:2220002"})) << testing::PrintToString(Tree());
  ASSERT_EQ(machineKernel_->LoadCartridge("unit1", "g0", &error), STATUS_SUCCESS) << error;
  m_manager->postDriveUpdate(u'F', 2);
  ASSERT_TRUE(TreeBecomes({"(E:) VMT-K12U:1110001", "(F:) VMT-K310F:2220002 / " + label}))
      << testing::PrintToString(Tree());
  EXPECT_TRUE(Expanded(tree, tree.GetNextSiblingItem(tree.GetRootItem())));

  // The selected drive goes: the first drive left is selected and shown.
  tree.SelectItem(tree.GetNextSiblingItem(tree.GetRootItem()));
  EXPECT_EQ(DrivePaneModel(), "VMT-K310F");
  ASSERT_EQ(machineKernel_->RemoveUnit("unit1", false), STATUS_SUCCESS);
  DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << ('F' - 'A'), 0};
  m_manager->onDeviceChange(UINT(DBT_DEVICEREMOVECOMPLETE), reinterpret_cast<DWORD_PTR>(&volume));
  ASSERT_TRUE(TreeBecomes({"(E:) VMT-K12U:1110001"})) << testing::PrintToString(Tree());
  EXPECT_EQ(tree.GetSelectedItem(), tree.GetRootItem());
  EXPECT_TRUE(PumpUntil([&] { return DrivePaneModel() == "VMT-K12U"; }, 5s)) << DrivePaneModel();
}

TEST_F(DeviceView, ABurstOfTablesGivesOneRebuildAtOnceAndOneAfterTheSecond) {
  BootUnits({{"unit0", kVmtK12U, "1110001", ""}});
  ASSERT_NO_FATAL_FAILURE(StartPage());
  ASSERT_TRUE(TreeBecomes({"(E:) VMT-K12U:1110001"}));
  Pump(1300ms);  // the page is idle again
  DriveInfoMap table;
  for (const DriveInfo& info : m_manager->getDriveInfoList()) table[info.driveLetter] = info;
  utillib_test::LogTail log;
  auto rebuilds = [&] {
    const std::string text = log.text();
    size_t count = 0;
    for (size_t at = text.find("UpdateDriveList start"); at != std::string::npos;
         at = text.find("UpdateDriveList start", at + 1))
      ++count;
    return count;
  };
  // Ten tables within 200 ms from another thread, as the drive-control thread gives them; the last one
  // names another model.
  std::thread control([&] {
    for (int i = 0; i < 10; ++i) {
      if (i == 9) table.at(u'E').information.modelName = "VMT-K12F";
      view_->notifyDriveInfo(table);
      std::this_thread::sleep_for(20ms);
    }
  });
  Pump(400ms);
  control.join();
  EXPECT_EQ(rebuilds(), 1u) << log.text();
  EXPECT_EQ(Tree(), (std::vector<std::string>{"(E:) VMT-K12U:1110001"}));
  ASSERT_TRUE(TreeBecomes({"(E:) VMT-K12F:1110001"})) << "the newest table, after the second";
  Pump(1300ms);
  EXPECT_EQ(rebuilds(), 2u) << log.text();
}

TEST_F(DeviceView, ABlankCartridgeFormattedAtMountShowsInTheMediaPane) {
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("blank"), *jov::emu::ParseMedium("KWC300R"), "SN-blank");
  BootUnits({{"unit0", kVmtK12U, "1110001", "blank"}});
  ASSERT_NO_FATAL_FAILURE(StartPage());
  CKxUITreeCtrl& tree = view_->m_tree;
  ASSERT_TRUE(PumpUntil([&] { return tree.GetRootItem() && tree.GetChildItem(tree.GetRootItem()); }, 30s));
  tree.SelectItem(tree.GetChildItem(tree.GetRootItem()));
  ASSERT_EQ(view_->m_pCurrentView, view_->m_pMediaInfoView);
  const HWND pane = view_->m_pMediaInfoView->m_hWnd;
  const DriveInfo entry = Entry(u'E');
  ASSERT_TRUE(entry.information.totalCapacity);
  EXPECT_EQ(Text8(pane, YQEMediaInfoView::kType), "Velarion 1 Write-Once 300GB");
  EXPECT_EQ(Text8(pane, YQEMediaInfoView::kMount), "Mounting normally");
  EXPECT_EQ(Text8(pane, YQEMediaInfoView::kCapacity), std::to_string(*entry.information.totalCapacity) + " Bytes");
  EXPECT_EQ(Text8(pane, YQEMediaInfoView::kWrite), "Enabled");
  EXPECT_TRUE(Enabled(pane, YQEMediaInfoView::kFormat));
}

}  // namespace
}  // namespace utility_test
