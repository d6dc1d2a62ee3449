// Job registration from drops and pastes: the sources taken out of the drag data, the chain of
// "Checking files ...", the confirmation and "Please Wait ..." driven as a user would on the offscreen
// platform (the job manager's progress, end and group events sent as it sends them), the cancelled
// expansion whose late end is ignored, and the moves without a job that never replace an entry.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVFileComfirmDialog.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVTransferDialogManager.h"
#include "JOVTranslateComfirmDialog.h"
#include "JobManager.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

QMimeData* Drag(const QByteArray& files, const QByteArray& mode = {}) {
  auto* data = new QMimeData;
  data->setData(JOVFilerGUICommon::NAME_KEY, JOVFilerGUICommon::NAME_VALUE);
  data->setData(JOVFilerGUICommon::FILELIST_KEY, files);
  if (!mode.isEmpty()) data->setData(JOVFilerGUICommon::MIMEMODE_KEY, mode);
  return data;
}

class TransferFlowTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    JOVExplorerEngine::registerMetaTypes();
    setting_ = Engine().getUserSetting();
  }
  void TearDown() override {
    Engine().setUserSetting(setting_);
    JOVFilerTransferExecCheck::setDefaultRegister(nullptr);
    Manager().clearDragSourceList();
    LocalDriveTest::TearDown();
  }
  static JOVExplorerEngine& Engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }
  static JOVTransferDialogManager& Manager() { return *JOVTransferDialogManager::getInstance(); }
  static JobManagerProxy& Jobs() { return *Engine().getJobManagerProxy(); }
  void SetConfirmation(bool skip) {
    JOVExplorerUserSetting setting = Engine().getUserSetting();
    setting.CallConfirmationDialog = skip;
    Engine().setUserSetting(setting);
  }
  static QByteArray FileUrls(const QStringList& paths) {
    QStringList parts;
    for (const QString& path : paths) parts << JOVFilerFileListModel::localFileUrl(path).toEncoded();
    return parts.join(u' ').toUtf8();
  }
  static TransferInfo Expanded() {
    TransferInfo info;
    info.srcRoot_ = u"L:";
    info.srcBasePath_ = u"L:\\data";
    info.destRoot_ = u"L:";
    info.destDir_ = u"\\dst";
    info.files_.resize(3);
    info.destDriveCapacityBytes_ = 1000;
    info.destDriveRemainingBytes_ = 900;
    return info;
  }

  JOVExplorerUserSetting setting_;
};

TEST_F(TransferFlowTest, SourcesComeFromTheDragData) {
  JOVTransferDialogManager& manager = Manager();
  manager.setDragSourceList({"L:/kept/one", "L:/kept/two"});
  std::unique_ptr<QMimeData> dnd(Drag(FileUrls({"L:/a.txt"}), "DnD"));
  EXPECT_EQ(manager.extractSourceMimeInfo(dnd.get()), QStringList({"L:/kept/one", "L:/kept/two"}));
  std::unique_ptr<QMimeData> onMime(Drag(FileUrls({"L:/a b.txt", "L:/c#d.txt"}) + "  FTP://h/x", "DnDOnMime"));
  const QStringList items = manager.extractSourceMimeInfo(onMime.get());
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], "L:/a b.txt");
  EXPECT_EQ(items[1], "L:/c#d.txt");
  EXPECT_TRUE(items[2].isEmpty()) << "two blanks in a row";
  EXPECT_FALSE(items[3].startsWith("ftp://")) << "the FTP test is case-sensitive";

  // FTP names come back exactly as the view encoded them.
  QUrl url;
  url.setScheme("ftp");
  url.setHost("127.0.0.1");
  url.setPath("/pub/a #%?.txt", QUrl::DecodedMode);
  std::unique_ptr<QMimeData> ftp(Drag(url.toEncoded(QUrl::FullyEncoded), "DnDOnMime"));
  ftp->setData("application/x-jovfiler-basedir-search", JOVFilerFileListModel::localFileUrl("L:/base dir").toEncoded());
  EXPECT_EQ(manager.extractSourceMimeInfo(ftp.get()), QStringList({"ftp://127.0.0.1/pub/a #%?.txt"}));
  EXPECT_EQ(manager.getSearchBaseFolder(), "L:/base dir");
}

TEST_F(TransferFlowTest, ADropIsExpandedConfirmedAndWaitedFor) {
  SetConfirmation(false);
  auto group = std::make_shared<JobGroup>(u"L:", u"L:", u"\\data", u"\\dst");
  group->setJobGroupID(41);
  auto other = std::make_shared<JobGroup>(u"L:", u"L:", u"\\data", u"\\dst");
  other->setJobGroupID(40);
  int registered = 0;
  JOVFilerTransferExecCheck::setDefaultRegister([&](const TransferInfo& info, TransferStatus& status, const std::u16string&) {
    EXPECT_EQ(info.getItemCount(), 3u);
    status.status_ = TransferStatus::T_OK;
    ++registered;
    emit Jobs().on_jobGroupNotify(JobManagerProxy::proxyOf(group));
    return true;
  });
  bool waited = false;
  WhenModal(nullptr, [&](QWidget* checking) {
    auto* progress = qobject_cast<JOVFileComfirmDialog*>(checking);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->progressBar()->maximum(), 0) << "a busy bar until the first progress";
    EXPECT_TRUE(progress->countLabel()->text().isEmpty());
    emit Jobs().on_getTransferInfoProgress(2, 3);
    EXPECT_EQ(progress->countLabel()->text(), "2 / 3");
    WhenModal(checking, [&](QWidget* confirm) {
      ASSERT_NE(qobject_cast<JOVTranslateComfirmDialog*>(confirm), nullptr);
      WhenModal(confirm, [&](QWidget* wait) {
        auto* dialog = qobject_cast<JOVEngineTerminatorDialog*>(wait);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->message, "Please Wait ...");
        emit Jobs().on_jobGroupAdded(JobManagerProxy::proxyOf(other));
        EXPECT_TRUE(wait->isVisible()) << "another group was added";
        waited = true;
        emit Jobs().on_jobGroupAdded(JobManagerProxy::proxyOf(group));
      });
      confirm->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Yes)->click();
    });
    emit Jobs().on_getTransferInfoEnd(Expanded(), TransferStatus{TransferStatus::T_OK});
  });
  std::unique_ptr<QMimeData> drop(Drag(FileUrls({"L:/data/1", "L:/data/2", "L:/data/3"}), "DnDOnMime"));
  Manager().executeToRegist(drop.get(), "L:/dst");
  EXPECT_EQ(registered, 1);
  EXPECT_TRUE(waited);
  EXPECT_EQ(Manager().progressDialog(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(TransferFlowTest, WithoutConfirmationAFailureIsToldAndCancelledExpansionsEndNothing) {
  SetConfirmation(true);
  qputenv("JOV_FILER_UNATTENDED", "1");
  JOVFilerTransferExecCheck::setDefaultRegister([](const TransferInfo&, TransferStatus& status, const std::u16string&) {
    status.status_ = TransferStatus::T_NO_SPACE;
    return false;
  });
  const std::string told = "Unable to register the new job group. Error:0x00000009";
  const size_t before = LogCount(told);
  WhenModal(nullptr, [&](QWidget*) {
    emit Jobs().on_getTransferInfoEnd(Expanded(), TransferStatus{TransferStatus::T_OK});
  });
  std::unique_ptr<QMimeData> drop(Drag(FileUrls({"L:/data/1"}), "DnDOnMime"));
  Manager().executeToRegist(drop.get(), "L:/dst");
  EXPECT_EQ(LogCount(told), before + 1);

  int registered = 0;
  JOVFilerTransferExecCheck::setDefaultRegister([&](const TransferInfo&, TransferStatus&, const std::u16string&) {
    ++registered;
    return true;
  });
  WhenModal(nullptr, [](QWidget* checking) {
    checking->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
  });
  Manager().executeToRegist(drop.get(), "L:/dst");
  emit Jobs().on_getTransferInfoEnd(Expanded(), TransferStatus{TransferStatus::T_OK});
  EXPECT_EQ(registered, 0) << "the late end of a cancelled expansion is ignored";
  qunsetenv("JOV_FILER_UNATTENDED");
}

TEST_F(TransferFlowTest, ACancelledExpansionOfALargeFolderRegistersNothing) {
  for (int i = 0; i < 10000; ++i) MakeFile("big/f" + std::to_string(i) + ".bin");
  // The job manager's expansion waits, on its own thread, until the user has cancelled.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> expanding{false};
  auto manager = std::make_shared<JobManager>(Engine().getEngineImpl().get(), JOVExplorerMasterSetting{}, [&] {
    expanding = true;
    while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return JOVExplorerUserSetting{};
  });
  const std::shared_ptr<JobManagerProxy> jobs = Engine().getJobManagerProxy();
  jobs->setJobManager(manager);
  manager->setEventHandler(jobs.get());
  int registered = 0;
  JOVFilerTransferExecCheck::setDefaultRegister([&](const TransferInfo&, TransferStatus&, const std::u16string&) {
    ++registered;
    return true;
  });
  WhenModal(nullptr, [&](QWidget* checking) {
    checking->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    cancelled = true;
  });
  std::unique_ptr<QMimeData> drop(Drag(FileUrls({"L:/big"}), "DnDOnMime"));
  Manager().executeToRegist(drop.get(), "L:/dst");
  manager->waitTransferInfoThread();
  QCoreApplication::processEvents();
  EXPECT_TRUE(expanding);
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // An end that still arrives finds no expansion window.
  emit jobs->on_getTransferInfoEnd(Expanded(), TransferStatus{TransferStatus::T_OK});
  EXPECT_EQ(registered, 0);
  manager->setEventHandler(nullptr);
  jobs->setJobManager(nullptr);
}

TEST_F(TransferFlowTest, MovesNeverReplaceAnEntryNorMoveAFolderIntoItself) {
  qputenv("JOV_FILER_UNATTENDED", "1");
  MakeFile("from/a.txt", 1);
  MakeFile("from/b.txt", 2);
  MakeFile("to/b.txt", 3);
  MakeFolder("from/tree/sub");
  std::unique_ptr<QMimeData> drag(Drag(FileUrls({"L:/from/a.txt", "L:/from/b.txt"}), "DnDOnMime"));
  EXPECT_EQ(Manager().executeLocalDriveOperation(drag.get(), "L:/to"), QStringList({"L:/from/b.txt"}));
  EXPECT_TRUE(std::filesystem::exists(Host("to/a.txt")));
  EXPECT_EQ(std::filesystem::file_size(Host("to/b.txt")), 3u) << "the entry of the same name is kept";
  EXPECT_EQ(std::filesystem::file_size(Host("from/b.txt")), 2u);
  std::unique_ptr<QMimeData> tree(Drag(FileUrls({"L:/from/tree"}), "DnDOnMime"));
  EXPECT_EQ(Manager().executeLocalDriveOperation(tree.get(), "L:/from/tree/sub"), QStringList({"L:/from/tree"}));
  EXPECT_TRUE(std::filesystem::exists(Host("from/tree/sub")));

  qunsetenv("JOV_FILER_UNATTENDED");
}

}  // namespace
}  // namespace divar_testing
