// The explorer pane over the running engine, this process being the Divar against a machine started as
// users start it (jovhost as a process of its own, the service, an emulated unit with a cartridge):
// - with the kernel host stopped (SIGSTOP) while the engine thread and a drive-information refresh wait
//   for it, the window's event loop keeps turning and the 2 s drive-information refresh returns at
//   once; with the drive's mount record dropped meanwhile, the context menus of the cartridge tree and of
//   the file list open at once and offer nothing that writes until the record is known, then follow it
//   when the host goes on; the host killed, the Divar reports the drive as unusable and its window goes
//   on;
// - a registration made while the host is stopped (it reads the cartridge's identity through the
//   host) keeps the window's event loop turning behind its wait box, and ends once the host goes on;
// - a folder another process makes through the FUSE mount reaches the file list showing the
//   cartridge's root and the expanded cartridge tree, with no refresh asked for;
// - the host killed while a group holds the drive in exclusive mode and started again: the drive is
//   named and usable again as soon as the host answers.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "ExplorerTabPane.h"
#include "ExplorerTabPaneMenu.h"
#include "JOVDriveObjectProxy.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "JOVFilerTransferExecCheck.h"
#include "JOVTreeView.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "base/host_wire.h"
#include "divar_qt.h"
#include "running_machine.h"
#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;
using road_test::RunningMachine;

std::string Windows(const fs::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

// The longest time the event loop went without turning while it ran for `ms`.
qint64 LongestStall(int ms) {
  QElapsedTimer clock, since;
  clock.start();
  since.start();
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
  tick.start(20);
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return std::max(longest, since.elapsed());
}

// The kernel host's process.
pid_t HostPid() {
  std::string pid;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid.empty() ? 0 : std::stoi(pid);
}

// The names of the rows below `parent`.
QStringList Names(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
  QStringList names;
  for (int row = 0; row < model.rowCount(parent); ++row) names << model.index(row, 0, parent).data().toString();
  return names;
}

class LiveMachineRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.started());
    ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
    for (const char* folder : {"local", "data", "desk"}) fs::create_directories(settings_.path() / folder);
    setenv("LOCALAPPDATA", Windows(settings_.path() / "local").c_str(), 1);
    setenv("ProgramData", Windows(settings_.path() / "data").c_str(), 1);
    JOVExplorerEngine::initialize();
    engineUp_ = true;
    JOVFilerShell::useEngineDriveList();
    const auto drives = JOVExplorerEngine::getJOVExplorerEngine()->getDriveList();
    ASSERT_EQ(drives.size(), 1);
    proxy_ = drives.front();
    pane_ = std::make_unique<ExplorerTabPane>(nullptr, QString::fromStdString((settings_.path() / "desk").string()));
    pane_->show();
    // The drive's row selected in the cartridge tree, expanded.
    JOVTreeView* tree = pane_->cartridgeTree();
    const QModelIndex roots = tree->model()->index(0, 0);
    tree->expand(roots);
    ASSERT_TRUE(WaitFor([&] { return tree->model()->index(0, 0, roots).isValid(); }));
    drive_ = tree->model()->index(0, 0, roots);
    tree->setCurrentIndex(drive_);
    tree->selectionModel()->select(drive_, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void TearDown() override {
    if (!engineUp_) return;
    engineUp_ = false;
    EndEngineWhileTheLoopRuns();
    pane_.reset();
    proxy_.reset();
    JOVExplorerEngine::terminate();
    JOVFilerShell::setDriveList({});
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
  }

  RunningMachine machine_{{{"unit0", "w0", {{u"a.txt", "a\n"}}}}};
  jov::testing::TempDir settings_;
  std::shared_ptr<JOVDriveObjectProxy> proxy_;
  std::unique_ptr<ExplorerTabPane> pane_;
  QPersistentModelIndex drive_;
  bool engineUp_ = false;
};

// First of the suite: the file watchers' manager, made once per program, answers the watch stops of
// this test's engine, which the run of the registered group waits for.
TEST_F(LiveMachineRoadTest, ARegistrationWithTheHostStoppedKeepsTheWindowLive) {
  Watchdog watchdog("the window froze in a registration with the kernel host stopped");
  // A local file listed for the cartridge's root while the host runs.
  const fs::path source = settings_.path() / "src";
  fs::create_directories(source);
  std::ofstream(source / "r.txt") << "r\n";
  const std::shared_ptr<JobManagerProxy> jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  std::optional<TransferInfo> listed;
  QObject::connect(jobs.get(), &JobManagerProxy::on_getTransferInfoEnd, pane_.get(),
                   [&](TransferInfo info, TransferStatus status) {
                     EXPECT_EQ(status.status_, TransferStatus::T_OK);
                     listed = info;
                   });
  TransferInfo info;
  jobs->getTransferInfo(std::make_shared<std::vector<std::u16string>>(
                            1, QString::fromStdString(Windows(source)).toStdU16String()),
                        u"E:\\", info);
  ASSERT_TRUE(WaitFor([&] { return listed.has_value(); }));

  // The registration reads the cartridge's identity through the stopped host; the host goes on after
  // 3 s, from a timer of the window's own loop.
  const pid_t host = HostPid();
  ASSERT_NE(host, 0);
  ASSERT_EQ(kill(host, SIGSTOP), 0);
  QTimer::singleShot(3000, [host] { kill(host, SIGCONT); });
  QElapsedTimer since;
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
  QString waitBox;
  QTimer::singleShot(1500, [&] {
    if (auto* wait = qobject_cast<JOVEngineTerminatorDialog*>(QApplication::activeModalWidget())) {
      waitBox = wait->windowTitle() + u'|' + wait->message;
    }
  });
  tick.start(20);
  since.start();
  QElapsedTimer took;
  took.start();
  JOVFilerTransferExecCheck check;
  EXPECT_TRUE(check.executeDestCheckAndJobGroupRegist(&*listed, u"", false));
  tick.stop();
  EXPECT_GE(took.elapsed(), 2500) << "the registration did not wait for the host";
  EXPECT_LT(longest, 2000) << "the event loop stalled in the registration";
  EXPECT_EQ(waitBox, "Job Group Registration|Please Wait ...");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The group is in the job manager's list.
  EXPECT_TRUE(WaitFor([&] { return jobs->jobManager()->getJobGroupList().size() == 1; }));
}

TEST_F(LiveMachineRoadTest, TheWindowStaysLiveWhileTheHostIsStoppedAndReportsItsLoss) {
  Watchdog watchdog("the window froze with the kernel host stopped");
  // The drive-information area shows the medium's figures once they were read in the background.
  pane_->refreshJOVDriveInfo(false);
  ASSERT_TRUE(WaitFor([&] { return proxy_->getMediaCache().has_value(); }));
  // The file list shows the cartridge's root; the menus are the focused view's.
  JOVFilerFileListView& list = *pane_->fileList();
  list.setRootPath(QStringLiteral("E:/"), true, true);
  ASSERT_TRUE(WaitFor([&] { return !list.isListingActive() && Names(*list.model()).contains("a.txt"); }));
  pane_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(pane_.get()));

  const pid_t host = HostPid();
  ASSERT_NE(host, 0);
  ASSERT_EQ(kill(host, SIGSTOP), 0);
  // A refresh of the figures now waits for the host on its thread, and so does the engine's idle check
  // of the drive; the window does not (bounds far above a turn of the loop, far below a freeze).
  pane_->refreshJOVDriveInfo(false);
  EXPECT_LT(LongestStall(6000), 4000) << "the event loop stalled with the host stopped";
  QElapsedTimer refresh;
  for (int i = 0; i < 3; ++i) {
    refresh.start();
    pane_->refreshJOVDriveInfo();
    EXPECT_LT(refresh.elapsed(), 3000) << "the 2 s drive-information refresh waited for the host";
  }
  EXPECT_TRUE(proxy_->isMediaInjected());

  // The drive's mount record dropped (as a new medium drops it): the menus open at once, and while the
  // record is not known they offer nothing that writes and neither Format nor Finalize.
  auto& menu = *new ExplorerTabPaneMenu(pane_.get());
  QObject::connect(pane_.get(), &ExplorerTabPane::on_menuEnableChange, &menu, &ExplorerTabPaneMenu::applyState);
  JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl()->getDriveList().front()->clearMountInformationCache();
  JOVTreeView* tree = pane_->cartridgeTree();
  const auto openMenu = [&](QWidget* view) {
    QElapsedTimer opening;
    opening.start();
    view->setFocus();
    pane_->on_contextMenuChange();
    menu.popup(view->mapToGlobal(QPoint(10, 10)));
    EXPECT_LT(opening.elapsed(), 2000) << "the menu waited for the host";
    EXPECT_LT(LongestStall(300), 2000);
    menu.hide();
  };
  tree->setCurrentIndex(drive_);
  openMenu(tree);
  EXPECT_TRUE(menu.getFormatAction()->isVisible());
  EXPECT_FALSE(menu.getFormatAction()->isEnabled());
  EXPECT_FALSE(menu.getFinalizeAction()->isVisible());
  EXPECT_FALSE(menu.getRenameAction()->isEnabled());
  // The file list of the cartridge's root, its file selected, then nothing selected.
  list.selectRow(0);
  openMenu(&list);
  EXPECT_TRUE(menu.getDeleteAction()->isVisible());
  EXPECT_FALSE(menu.getDeleteAction()->isEnabled());
  EXPECT_FALSE(menu.getRenameAction()->isEnabled());
  list.clearSelection();
  openMenu(&list);
  EXPECT_TRUE(menu.getNewFolderAction()->isVisible());
  EXPECT_FALSE(menu.getNewFolderAction()->isEnabled());

  // The host goes on: the record read on the engine's threads reaches the menu with no further asking.
  ASSERT_EQ(kill(host, SIGCONT), 0);
  EXPECT_TRUE(WaitFor([&] { return menu.getNewFolderAction()->isEnabled(); }, 30000))
      << "the menu did not follow the mount record";
  ASSERT_EQ(kill(host, SIGSTOP), 0);

  // The host gone for good: the waiting calls fail, and the Divar reports the drive as unusable.
  ASSERT_EQ(kill(host, SIGKILL), 0);
  kill(host, SIGCONT);
  EXPECT_TRUE(WaitFor([&] { return proxy_->isUnavailable(); })) << "the lost host was not reported";
  EXPECT_LT(LongestStall(500), 4000);
  TearDown();
  // A new host takes the killed one's mount out of the tree before the machine goes.
  EXPECT_EQ(RunningMachine::Run("jovhost", {"start"}).status, 0);
}

// The host killed while a job group holds the drive in exclusive mode, the group's end giving the mode
// back while the host is away, and the host started again: once it answers, the cartridge tree names
// the drive with its label and shows it usable again within the next drive-information refresh of the
// tab (2 s; the bound leaves a second refresh and the loop's turns).
TEST_F(LiveMachineRoadTest, TheDriveIsNamedAgainAsSoonAsTheHostIsBack) {
  // The drive's row as the tree shows it now.
  const auto name = [&] {
    const QAbstractItemModel& model = *pane_->cartridgeTree()->model();
    return model.index(0, 0, model.index(0, 0)).data().toString();
  };
  ASSERT_TRUE(WaitFor([&] { return name().startsWith(QStringLiteral("ARCHIVE01")); })) << name().toStdString();
  const QString named = name();
  const std::shared_ptr<JOVDriveObject> object =
      JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl()->getDriveList().front();
  // As a job group takes and gives back the mode: on a thread of its own. The file watchers' manager
  // answers the first engine of the program only: this engine's watch stop is answered here.
  QObject::connect(JOVExplorerEngine::getJOVExplorerEngine().get(), &JOVExplorerEngine::on_watchStop, pane_.get(),
                   [](JOVExplorerLib::STRING, JOVUtil::WatchStop* wait) { wait->unlock(); }, Qt::DirectConnection);
  const auto offTheWindow = [](const std::function<bool()>& step) {
    std::atomic<bool> ended{false};
    bool result = false;
    std::thread running([&] {
      result = step();
      ended = true;
    });
    while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    running.join();
    return result;
  };
  ASSERT_TRUE(offTheWindow([&] {
    bool refused = false;
    return object->prepareExclusiveAccess(refused);
  }));
  const pid_t host = HostPid();
  ASSERT_NE(host, 0);
  ASSERT_EQ(kill(host, SIGKILL), 0);
  while (kill(host, 0) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  offTheWindow([&] { return object->releaseExclusiveAccess(); });
  EXPECT_FALSE(object->isExclusive()) << "the mode went with the host";
  ASSERT_TRUE(WaitFor([&] {
    pane_->refreshJOVDriveInfo();
    return proxy_->isUnavailable() && name().trimmed() == QStringLiteral("(E:)");
  })) << name().toStdString();

  ASSERT_EQ(RunningMachine::Run("jovhost", {"start"}).status, 0);
  ASSERT_TRUE(RunningMachine::WaitForSession("unit0"));
  EXPECT_TRUE(WaitFor([&] { return name() == named && !proxy_->isUnavailable(); }, 5000)) << name().toStdString();
}

TEST_F(LiveMachineRoadTest, FoldersMadeThroughTheMountReachTheListAndTheTree) {
  Watchdog watchdog("the lists did not follow the mount");
  JOVFilerFileListView& list = *pane_->fileList();
  list.setRootPath(QStringLiteral("E:/"), true, true);
  ASSERT_TRUE(WaitFor([&] { return !list.isListingActive() && Names(*list.model()).contains("a.txt"); }));
  JOVTreeView* tree = pane_->cartridgeTree();
  tree->expand(drive_);
  ASSERT_TRUE(WaitFor([&] { return tree->isExpanded(drive_); }));

  // Another program makes a folder and copies one in through the mount.
  const fs::path mount = machine_.root() / "mnt" / "E";
  const fs::path source = settings_.path() / "copied";
  fs::create_directories(source / "inner");
  std::ofstream(source / "inner" / "f.txt") << "f\n";
  EXPECT_EQ(jov::testing::RunProgram("/bin/mkdir", {(mount / "made").string()}).status, 0);
  EXPECT_EQ(jov::testing::RunProgram("/bin/cp", {"-a", source.string(), mount.string()}).status, 0);

  // Within the watchers' delays, with generous room on a loaded machine.
  EXPECT_TRUE(WaitFor([&] {
    const QStringList names = Names(*list.model());
    return names.contains("made") && names.contains("copied");
  }, 20000)) << Names(*list.model()).join(u',').toStdString();
  EXPECT_TRUE(WaitFor([&] {
    const QStringList names = Names(*tree->model(), drive_);
    return names.contains("made") && names.contains("copied");
  }, 20000)) << Names(*tree->model(), drive_).join(u',').toStdString();
}

}  // namespace
}  // namespace divar_testing
