// The main window offscreen over the engine's job manager with a job store in a temporary folder: its
// form and menus, the status row and the previous results, at most four windows with a second start
// that brings minimised windows back, the close of one of several windows and of the last one (the
// quit question, a running format that keeps it open, the engine stopped behind the wait dialog),
// removable disks reported from the platform's device changes, the job table's default layout, help,
// and the texts looked up in an installed catalogue.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTranslator>

#include <atomic>
#include <filesystem>

#include "DivarLog.h"
#include "ExplorerTabPaneMenu.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEnginePort.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVUtilityProgressDialog.h"
#include "MainWindow.h"
#include "base/dos_path.h"
#include "desktop_opener.h"
#include "device_change.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "job_manager_fixture.h"
#include "list_fixture.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;

// Set when the thread that stopped the engine has ended, by a thread-local object it leaves behind.
std::atomic<bool> engineThreadGone{false};
std::atomic<int> engineStops{0};

struct ThreadExitMark {
  ~ThreadExitMark() { engineThreadGone = true; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jobs_.ok());
    saved_ = engineCalls();
    engineCalls().threadEnd = [] {
      thread_local ThreadExitMark mark;
      (void)mark;
      ++engineStops;
    };
    engineThreadGone = false;
    engineStops = 0;
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    for (MainWindow* window : MainWindow::windows()) delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engineCalls() = saved_;
  }

  static MainWindow* open() {
    auto* window = new MainWindow;
    window->show();
    return window;
  }
  template <typename T>
  static T* child(MainWindow* window, const char* name) {
    return window->findChild<T*>(QLatin1String(name));
  }
  static QAction* action(MainWindow* window, const char* name) { return child<QAction>(window, name); }
  // Answers the next modal message box with `button`, keeping its title and text.
  static void answer(QString& shown, QMessageBox::StandardButton button) {
    WhenModal(nullptr, [&shown, button](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_TRUE(box);
      shown = box->windowTitle() + u'|' + box->text();
      box->button(button)->click();
    });
  }
  void startProcessing() {
    jobs_.manager->queueingJobGroup(storedGroup(9, GroupCode::Waiting, u"D", QDate(2024, 3, 1), 1));
    ASSERT_TRUE(WaitFor([&] { return jobs_.manager->getStatus() == JobManager::Processing; }));
  }

  JobManagerFixture jobs_{{storedGroup(1, GroupCode::Finished, u"A", QDate(2024, 3, 5), 2)}};
  JOVExplorerEnginePort saved_;
};

TEST_F(MainWindowTest, FormMenusAndPreviousResults) {
  JOVExplorerEngine::getJOVExplorerEngine()->setPreviousJGResult({7, 2});
  MainWindow* window = open();
  EXPECT_EQ(window->objectName(), "MainWindow");
  EXPECT_EQ(window->windowTitle(), "Velarion Divar");
  EXPECT_EQ(window->minimumSize(), QSize(800, 600));
  EXPECT_EQ(window->size(), QSize(1300, 800));
  EXPECT_EQ(window->findChild<QStatusBar*>(), nullptr);

  auto* tabs = child<QTabWidget>(window, "tabWidget_explorer");
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->count(), 3);
  EXPECT_EQ(tabs->tabText(0), "Main");
  EXPECT_EQ(tabs->tabText(1), "Job List");
  EXPECT_EQ(tabs->tabText(2), "Log");
  EXPECT_EQ(tabs->widget(1), window->jobListTabPane());

  QStringList menus;
  for (QAction* menu : window->menuBar()->actions()) menus << menu->text();
  EXPECT_EQ(menus, (QStringList{"File", "View", "Tools", "Operations", "FTP", "Help"}));
  const struct {
    const char* name;
    const char* text;
    QKeySequence shortcut;
  } actions[] = {
      {"actionNew_Window", "New Window", QKeySequence("Ctrl+N")},
      {"actionClose", "Close", QKeySequence("Ctrl+W")},
      {"actionUpdate", "Update", QKeySequence(QKeySequence::Refresh)},
      {"actionReport_Job_Groups", "Create Job Group Report", QKeySequence("Ctrl+1")},
      {"actionCancel_Job_Groups", "Cancel Job Groups ", QKeySequence("Ctrl+2")},
      {"actionDelete_Job_Groups", "Delete Job Groups", QKeySequence("Ctrl+3")},
      {"actionReregister_Job_Groups", "Re-register Job Groups", QKeySequence("Ctrl+4")},
      {"actionHelp_Velarion_Filer", "Help Velarion Divar For Win", QKeySequence("F1")},
      {"actionAbout", "About Velarion Divar", QKeySequence()},
  };
  for (const auto& each : actions) {
    SCOPED_TRACE(each.name);
    QAction* a = action(window, each.name);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(), each.text);
    EXPECT_EQ(a->shortcut(), each.shortcut);
  }
  EXPECT_FALSE(child<QMenu>(window, "menuOperations")->isEnabled());
  EXPECT_FALSE(action(window, "actionReport_Job_Groups")->isEnabled());

  // The stored results; failures ask for the job list until it is looked at.
  EXPECT_EQ(child<QLabel>(window, "label_numFinished")->text(), "7");
  EXPECT_EQ(child<QLabel>(window, "label_numFailed")->text(), "2");
  EXPECT_TRUE(child<QLabel>(window, "label_confirmJobList")->isVisible());
  tabs->setCurrentIndex(1);
  EXPECT_FALSE(child<QLabel>(window, "label_confirmJobList")->isVisible());
  // The job list's warning icon is not set while the job list is shown.
  window->on_displayWarning_JobTab();
  EXPECT_TRUE(tabs->tabIcon(1).isNull());
  tabs->setCurrentIndex(0);
  window->on_displayWarning_JobTab();
  EXPECT_FALSE(tabs->tabIcon(1).isNull());
  EXPECT_TRUE(child<QLabel>(window, "label_confirmJobList")->isVisible());

  // The explorer's menu state reaches the context menu and the FTP menu; only the Main tab connects.
  EXPECT_EQ(tabs->widget(0), window->explorerTabPane());
  ExplorerTabPane::ContextMenuState state;
  state.canOpen = state.canConnect = true;
  window->on_menuEnableChange(state);
  EXPECT_TRUE(window->explorerContextMenu()->isEnabled());
  EXPECT_TRUE(window->explorerContextMenu()->getOpenAction()->isVisible());
  EXPECT_FALSE(window->explorerContextMenu()->getEjectAction()->isVisible());
  EXPECT_TRUE(action(window, "actionConnect")->isEnabled());
  EXPECT_FALSE(action(window, "actionDisconnect")->isEnabled());
  // A state that comes while the menu is open is applied once it has closed.
  ExplorerTabPaneMenu* menu = window->explorerContextMenu();
  menu->popup(window->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  ExplorerTabPane::ContextMenuState later;
  later.canEject = true;
  window->on_menuEnableChange(later);
  EXPECT_TRUE(menu->getOpenAction()->isVisible());
  menu->hide();
  EXPECT_TRUE(WaitFor([&] { return menu->getEjectAction()->isVisible() && !menu->getOpenAction()->isVisible(); }));
  tabs->setCurrentIndex(2);
  EXPECT_FALSE(action(window, "actionConnect")->isEnabled());

  window->on_notifyJobResult(4, 0);
  EXPECT_EQ(child<QLabel>(window, "label_numFinished")->text(), "4");
  EXPECT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getPreviousJGResult(), (JOVPreviousJGResult{4, 0}));
}

TEST_F(MainWindowTest, StatusRowFollowsTheJobManager) {
  MainWindow* window = open();
  auto* status = child<QLabel>(window, "label_AllJgStatus");
  EXPECT_EQ(status->text(), "Job Group: No Backlog");
  EXPECT_TRUE(action(window, "actionSettings")->isEnabled());
  ASSERT_NO_FATAL_FAILURE(startProcessing());
  window->on_updateJGTotalProgress();
  EXPECT_EQ(status->text(), "Job Group: Processing");
  EXPECT_FALSE(action(window, "actionSettings")->isEnabled());
  const auto [first, second] = jobs_.manager->getJobGroupCounter();
  EXPECT_EQ(child<QLabel>(window, "label_progress")->text(), QString("  %1 / %2").arg(second).arg(first));
  EXPECT_EQ(child<QLabel>(window, "label_percent")->text(), "0%");
}

TEST_F(MainWindowTest, AtMostFourWindowsAndASecondStartRestoresMinimisedOnes) {
  MainWindow* first = open();
  for (int i = 0; i < 3; ++i) action(first, "actionNew_Window")->trigger();
  ASSERT_EQ(MainWindow::windows().size(), 4);
  EXPECT_EQ(MainWindow::openingWindows(), 4);
  for (MainWindow* window : MainWindow::windows()) EXPECT_FALSE(action(window, "actionNew_Window")->isEnabled());
  first->on_actionNew_Window_triggered();
  first->createNewWindow();
  EXPECT_EQ(MainWindow::windows().size(), 4);

  // A second start brings the windows back only when all four are minimised.
  const QList<MainWindow*> all = MainWindow::windows();
  for (int i = 0; i < 3; ++i) all[i]->showMinimized();
  first->createNewWindow();
  EXPECT_TRUE(all[0]->isMinimized());
  all[3]->showMinimized();
  first->createNewWindow();
  for (MainWindow* window : all) EXPECT_FALSE(window->isMinimized());

  // Closing one of four while a group runs asks nothing and leaves the engine running.
  ASSERT_NO_FATAL_FAILURE(startProcessing());
  QPointer<MainWindow> closed = all[2];
  EXPECT_TRUE(closed->close());
  EXPECT_EQ(MainWindow::openingWindows(), 3);
  EXPECT_EQ(engineStops, 0);
  for (MainWindow* window : MainWindow::windows()) EXPECT_TRUE(action(window, "actionNew_Window")->isEnabled());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());
}

TEST_F(MainWindowTest, TheLastWindowAsksRefusesDuringAFormatAndStopsTheEngine) {
  MainWindow* window = open();
  ASSERT_NO_FATAL_FAILURE(startProcessing());

  QString shown;
  answer(shown, QMessageBox::No);
  EXPECT_FALSE(window->close());
  EXPECT_EQ(shown,
            "Quit Confirmation|There are job groups that have not finished yet.\nAre you sure you want to quit "
            "Velarion Divar?");
  EXPECT_EQ(MainWindow::openingWindows(), 1);

  // A format keeps the window open and its progress window comes forward.
  auto drive = std::make_shared<FakeDrive>();
  drive->root = u"E:/";
  JOVUtilityFunctionManager* operations = JOVUtilityFunctionManager::getInstance();
  operations->on_formatStart(drive, false, 0);
  ASSERT_TRUE(operations->hasProgressDialog());
  answer(shown, QMessageBox::Yes);
  EXPECT_FALSE(window->close());
  EXPECT_EQ(MainWindow::openingWindows(), 1);
  EXPECT_EQ(engineStops, 0);
  EXPECT_TRUE(operations->getProgressDialogs().first()->isVisible());
  operations->closeProgressDialog(drive);
  operations->removeOperatingDrive(drive);

  // Now it goes: the engine stops behind the wait dialog, whose thread has ended when the close is taken.
  window->resize(1000, 700);
  answer(shown, QMessageBox::Yes);
  const size_t started = LogCount("JOVEngineTerminatorDialog exec start");
  EXPECT_TRUE(window->close());
  EXPECT_EQ(LogCount("JOVEngineTerminatorDialog exec start"), started + 1);
  EXPECT_EQ(engineStops, 1);
  EXPECT_TRUE(engineThreadGone);
  EXPECT_EQ(MainWindow::openingWindows(), 0);
  EXPECT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getWindowSize(), (JOVWindowSize{700, 1000}));
}

TEST_F(MainWindowTest, RemovableDisksFromTheDeviceChanges) {
  MainWindow* window = open();
  QStringList connected, disconnected;
  QObject::connect(window, &MainWindow::on_connect_removable_disk, [&](const QString& d) { connected << d; });
  QObject::connect(window, &MainWindow::on_disconnect_removable_disk, [&](const QString& d) { disconnected << d; });
  jov::testing::TempDir stick;
  jov::SetDriveRoot(u'Q', stick.path());
  SendVolumeChange(jov::win32::DBT_DEVICEARRIVAL, UnitMaskOf('Q'));
  SendVolumeChange(jov::win32::DBT_DEVICEARRIVAL, UnitMaskOf('Q'), 0);  // no volume
  SendVolumeChange(jov::win32::DBT_DEVICEREMOVECOMPLETE, UnitMaskOf('Q') | UnitMaskOf('R'));
  EXPECT_EQ(connected, QStringList{"Q:"});
  EXPECT_EQ(disconnected, (QStringList{"Q:", "R:"}));
  jov::SetDriveRoot(u'Q', {});
}

TEST_F(MainWindowTest, RestoreDefaultWindowLayoutGivesTheJobTableBack) {
  MainWindow* window = open();
  JOVJobTableView* view = window->jobListTabPane()->tableView();
  QHeaderView* header = view->horizontalHeader();
  ASSERT_EQ(header->count(), 15);
  header->moveSection(3, 10);
  header->moveSection(14, 0);
  view->setColumnWidth(5, 17);
  view->setColumnHidden(6, true);
  action(window, "actionRestore_Default_Window_Layout")->trigger();
  const ColumnsSetting defaults = JOVExplorerEngine::getJOVExplorerEngine()->getDefaultColumnsSetting();
  for (int column = 0; column < 15; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(header->visualIndex(column), column);
    EXPECT_EQ(view->columnWidth(column), defaults.JGListViewColumnsWidth[column].toInt());
    EXPECT_FALSE(view->isColumnHidden(column));
  }
  for (QAction* a : view->headerMenu()->getHeaderActions()) EXPECT_TRUE(a->isChecked());
  EXPECT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getColumnsSetting().JGListViewColumnsOrder,
            defaults.JGListViewColumnsOrder);
}

// Help starts the desktop's opener on the help file and does not wait for it; an opener that cannot
// be started is told.
TEST_F(MainWindowTest, HelpOpensTheManualWithTheDesktopsOpener) {
  MainWindow* window = open();
  RecordingOpener opener;
  action(window, "actionHelp_Velarion_Filer")->trigger();
  EXPECT_EQ(opener.waitForFirstArgument(),
            (QCoreApplication::applicationDirPath() + "/help/filer/JOV_Filer_Help_en.pdf").toStdString());

  opener.makeMissing();
  QString shown;
  answer(shown, QMessageBox::Close);
  action(window, "actionHelp_Velarion_Filer")->trigger();
  EXPECT_EQ(shown, "File Operation|Unable to perform \"Open\" because an internal error occurred.");
}

// With a catalogue installed the window's texts are looked up in it, and help opens the manual of the
// catalogue's language.
TEST_F(MainWindowTest, TextsComeFromTheInstalledCatalogue) {
  JOVExplorerApplication::initCatalogueResources();
  QTranslator japanese;
  ASSERT_TRUE(japanese.load(QStringLiteral("JOVExplorer_ja_JP"), QStringLiteral(":/")));
  QCoreApplication::installTranslator(&japanese);
  MainWindow* window = open();
  QCoreApplication::removeTranslator(&japanese);
  auto* tabs = child<QTabWidget>(window, "tabWidget_explorer");
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->tabText(0), QString::fromUtf8("メイン"));
  EXPECT_EQ(tabs->tabText(1), QString::fromUtf8("ジョブ一覧"));
  EXPECT_EQ(action(window, "actionNew_Window")->text(), QString::fromUtf8("新しいウィンドウ"));
  EXPECT_EQ(japanese.translate("QObject", "Unable to perform \"%1\" during job processing."),
            QString::fromUtf8("ジョブ処理中は「%1」を実行できません。"));

  QCoreApplication::installTranslator(&japanese);
  RecordingOpener opener;
  action(window, "actionHelp_Velarion_Filer")->trigger();
  QCoreApplication::removeTranslator(&japanese);
  EXPECT_EQ(opener.waitForFirstArgument(),
            (QCoreApplication::applicationDirPath() + "/help/filer/JOV_Filer_Help_ja.pdf").toStdString());
}

}  // namespace
}  // namespace divar_testing
