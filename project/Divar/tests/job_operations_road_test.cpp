// Job group operations end to end on the machine booted in the test process, with the job manager
// running the groups onto the emulated cartridge: a group larger than the room on its cartridge has the
// cartridge ejected and waits in the spanning dialog until another is loaded into that drive, then goes
// on to its end; a suspended group's execution is cancelled from the job list; a finished group is
// registered again, all of it, into a new group on the cartridge; a group that finds another
// cartridge in its drive asks for its own, goes on with Restart once it is back and fails on Cancel.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include "JOVCartridgeSpanningDialog.h"
#include "JOVDriveObject.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVFilerShell.h"
#include "JOVTransferDialogManager.h"
#include "JOVUtilityFunctionManager.h"
#include "JobListTabPane.h"
#include "JobReregistingDialog.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "proxy_road_fixture.h"
#include "job_manager_fixture.h"
#include "spanning_drive.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;

// Runs `beforeStart` as each group's execution starts (a cartridge swapped at that moment).
class SwappingManager : public JobManager {
 public:
  using JobManager::JobManager;
  std::function<void()> beforeStart;

 protected:
  void startExecution(const JobGroupPtr& group) override {
    if (beforeStart) beforeStart();
    JobManager::startExecution(group);
  }
};

class JobOperationsRoadTest : public ProxyRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobStoreRoadFixture::SetUp());
    auto access = std::make_unique<NamedMediumDrive>();
    access_ = access.get();
    access_->setMedium("SN-K300");
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::move(access));
    drives_.drive->setMediaIn(true);
    JOVFilerShell::setDriveList({JOVDriveObjectProxy::findOrCreateProxy(drives_.drive)});
    // The registrations go without the confirmation dialog.
    SetConfirmationSetting(true);
    DWORD error = 0;
    ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
  }
  void TearDown() override {
    tab_.reset();
    StopManager();
    JOVFilerShell::setDriveList({});
    if (drives_.drive && drives_.drive->isExclusive()) drives_.drive->releaseExclusiveAccess();
    drives_.drive.reset();
    SetConfirmationSetting(false);
    JobStoreRoadFixture::TearDown();
  }

  // Files of the given sizes in L:/src, dropped as that folder onto E:/dst; returns the new group.
  JobGroupPtr Register(const std::vector<std::pair<std::string, size_t>>& files) {
    fs::create_directories(local_.path() / "src");
    for (const auto& [name, size] : files) {
      std::ofstream out(local_.path() / "src" / name, std::ios::binary);
      out << std::string(size, char('a' + size % 26));
    }
    QMimeData drop;
    drop.setData(JOVFilerGUICommon::NAME_KEY, JOVFilerGUICommon::NAME_VALUE);
    drop.setData(JOVFilerGUICommon::FILELIST_KEY, JOVFilerFileListModel::localFileUrl(QStringLiteral("L:/src")).toEncoded());
    drop.setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
    const size_t before = manager_->getJobGroupList().size();
    JOVTransferDialogManager::getInstance()->executeToRegist(&drop, QStringLiteral("E:/dst"));
    EXPECT_EQ(manager_->getJobGroupList().size(), before + 1);
    return manager_->getJobGroupList().empty() ? nullptr : manager_->getJobGroupList().back();
  }
  // A new cartridge loaded into the emptied unit0, mounted, labelled and served by a writer handler.
  void LoadNewCartridge(const std::string& name, const char16_t* label) {
    jov::emu::Cartridge::Create(jov::emu::CartridgePath(name), *jov::emu::ParseMedium("KWC300R"), "SN-" + name,
                                "ZARV    ", kDiscSectors);
    std::string why;
    ASSERT_EQ(machineKernel_->LoadCartridge("unit0", name, &why), STATUS_SUCCESS) << why;
    access_->setMedium("SN-" + name);
    ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
    drives_.drive->setMediaIn(true);
    ASSERT_NO_FATAL_FAILURE(StartHandler());
    ASSERT_TRUE(drive_.setVolumeLabel(u"E:\\", label));
  }
  JobListTabPane& Tab() {
    if (!tab_) tab_ = std::make_unique<JobListTabPane>();
    return *tab_;
  }
  // Selects the group's row in the job list once the list shows it.
  void Select(const JobGroupPtr& group) {
    JOVJobTableView& view = *Tab().tableView();
    ASSERT_TRUE(WaitFor([&] { return view.model()->rowCount() == int(manager_->getJobGroupList().size()); }));
    selectGroups(view, {group->getJobGroupID()});
  }

  Watchdog watchdog_{"job operations on the machine hang"};
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  NamedMediumDrive* access_ = nullptr;
  JOVExplorerUserSetting user_;
  std::unique_ptr<JobListTabPane> tab_;
};

TEST_F(JobOperationsRoadTest, AFullCartridgeIsExchangedInItsDriveAndTheGroupGoesOn) {
  user_.CallConfirmationDialog = user_.CartridgeSpanning = true;
  ASSERT_NO_FATAL_FAILURE(StartManager<SpanningManager>([this] { return user_; }));
  ASSERT_TRUE(drive_.setVolumeLabel(u"E:\\", u"first"));
  const size_t finished = LogCount("Processing of job group finished.");
  const JobGroupPtr group = Register({{"a", 1u << 20}, {"b", 3u << 20}, {"c", 4096}});
  ASSERT_TRUE(group);

  // The group fills the room on its cartridge: the cartridge is ejected and the dialog waits.
  JOVCartridgeSpanningDialog& dialog = *JOVTransferDialogManager::getInstance()->spanningDialog();
  ASSERT_TRUE(WaitFor([&] { return dialog.isVisible(); }, 120000));
  EXPECT_EQ(dialog.getJobGroupID(), group->getJobGroupID());
  EXPECT_EQ(group->getStatus(), GroupCode::Suspended);
  EXPECT_EQ(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES) << "the full cartridge is out";
  EXPECT_FALSE(dialog.isOkEnabled());
  drives_.drive->setMediaIn(false);  // as the engine's media notification does
  KillHandler();                      // the service launches one for the next volume

  ASSERT_NO_FATAL_FAILURE(LoadNewCartridge("k300b", u"second"));
  dialog.on_mediaInject(u"E:");  // the engine's notice of the loaded cartridge
  ASSERT_TRUE(dialog.isOkEnabled());
  dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  EXPECT_EQ(group->getStatus(), GroupCode::Finished);
  EXPECT_EQ(group->getDestinationVolumeLabel(), u"first > second");
  EXPECT_NE(GetFileAttributesW(u"E:\\dst\\src\\b"), INVALID_FILE_ATTRIBUTES) << "the file that did not fit";
}

TEST_F(JobOperationsRoadTest, ASuspendedExecutionIsCancelledFromTheJobList) {
  ASSERT_NO_FATAL_FAILURE(StartManager<SuspendingManager>([this] { return user_; }));
  const JobGroupPtr group = Register({{"a", 1u << 20}, {"b", 1u << 20}});
  ASSERT_TRUE(group);
  ASSERT_TRUE(WaitFor([&] {
    return group->getStatus() == GroupCode::Suspended && manager_->getStatus() == JobManager::Suspended;
  }, 120000));
  EXPECT_EQ(manager_->getExecutionCount(), 1u) << "the suspended group keeps its execution";
  ASSERT_NO_FATAL_FAILURE(Select(group));
  WhenModalOf<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
  // The wait dialog stays until the execution has ended the group.
  Tab().on_cancelJobGroup();
  // The folder job before the suspension had finished: the rest is cancelled, the group partly done.
  EXPECT_EQ(group->getStatus(), GroupCode::PartiallyFinished);
  EXPECT_EQ(group->getStatusCount(JobCode::Canceled), 2) << "both files";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return manager_->getExecutionCount() == 0; }));
}

TEST_F(JobOperationsRoadTest, AFinishedGroupIsRegisteredAgainIntoANewGroup) {
  ASSERT_NO_FATAL_FAILURE(StartManager<JobManager>([this] { return user_; }));
  const size_t finished = LogCount("Processing of job group finished.");
  const JobGroupPtr first = Register({{"a", 4096}, {"b", 100}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  ASSERT_EQ(first->getStatus(), GroupCode::Finished);
  ASSERT_NO_FATAL_FAILURE(Select(first));

  // No failed jobs: the whole group again, to its previous destination.
  bool boxEnabled = true;
  WhenModalOf<JobReregistingDialog>([&](JobReregistingDialog* dialog) {
    boxEnabled = dialog->findChild<QCheckBox*>()->isEnabled();
    WhenModalOf<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    dialog->accept();
  });
  Tab().on_reregistJobGroup();
  EXPECT_FALSE(boxEnabled);
  ASSERT_EQ(manager_->getJobGroupList().size(), 2u);
  const JobGroupPtr again = manager_->getJobGroupList().back();
  EXPECT_NE(again->getJobGroupID(), first->getJobGroupID());
  EXPECT_EQ(again->getDestinationVolume(), u"E:");
  EXPECT_EQ(again->getJobNumber(), first->getJobNumber());
  EXPECT_TRUE(WaitFor([&] { return Tab().tableView()->model()->rowCount() == 2; })) << "the new group in the job list";
}

TEST_F(JobOperationsRoadTest, AGroupFindingAnotherCartridgeAsksForItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartManager<SwappingManager>([this] { return user_; }));
  static_cast<SwappingManager&>(*manager_).beforeStart = [this] { access_->setMedium("SN-OTHER"); };
  JOVUtilityFunctionManager::getInstance();
  // The box's answer: `restart` brings the group's cartridge back first.
  auto answer = [this](bool restart) {
    WhenModalOf<QMessageBox>([this, restart](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), "Cartridge Confirmation");
      for (QAbstractButton* button : box->buttons()) {
        if (restart && button->text() == "Restart") {
          access_->setMedium("SN-K300");
          button->click();
          return;
        }
      }
      box->button(QMessageBox::Cancel)->click();
    });
  };
  const size_t finished = LogCount("Processing of job group finished.");
  const size_t restarted = LogCount("CartridgeConfirm restart");
  answer(true);
  const JobGroupPtr first = Register({{"a", 4096}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  EXPECT_EQ(first->getStatus(), GroupCode::Finished);
  EXPECT_EQ(LogCount("CartridgeConfirm restart"), restarted + 1);

  // Cancel: the group does not start on the wrong cartridge.
  const size_t cancelled = LogCount("CartridgeConfirm canceled");
  answer(false);
  const JobGroupPtr second = Register({{"b", 4096}});
  ASSERT_TRUE(second);
  ASSERT_TRUE(WaitFor([&] { return LogCount("CartridgeConfirm canceled") > cancelled; }, 120000));
  ASSERT_TRUE(WaitFor([&] { return JobTableModel::isEnded(second->getStatus()); }, 120000));
  EXPECT_NE(second->getStatus(), GroupCode::Finished);
  EXPECT_EQ(GetFileAttributesW(u"E:\\dst\\src\\b"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace divar_testing
