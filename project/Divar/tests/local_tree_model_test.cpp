// The local tree headless on real folders: a temporary folder is drive L: and holds the desktop. The
// top-level rows, drive rows and look-ups, lazy listings through the engine's searcher, folders made,
// renamed and removed by another process, update requests while the searcher is busy, collapsing
// during updates, and drag data. A QAbstractItemModelTester watches every model.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "JOVExplorerEngine.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVHostPath.h"
#include "JOVTransferDialogManager.h"
#include "JobManager.h"
#include "LocalTreeModel.h"
#include "divar_qt.h"
#include "ftpimpl.h"
#include "list_fixture.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

class LocalTreeModelTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    MakeFolder("desk/Projects");
    MakeFolder("desk/.secret");
    MakeFile("desk/note.txt");
    MakeFolder("data/a/b");
    MakeFolder("data/.hidden");
    MakeFolder("data/Ärger 日本");
    MakeFile("data/f.txt", 3);
    MakeLink(Host("data/a").string(), "data/to-a");
    MakeLink(Host("data/f.txt").string(), "data/to-f");
  }

  std::unique_ptr<LocalTreeModel> MakeModel() {
    auto model = std::make_unique<LocalTreeModel>(QString::fromStdString(Host("desk").string()));
    tester_ = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return model;
  }
  static QStringList Children(LocalTreeModel& model, const QModelIndex& parent) {
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row) names << model.data(model.index(row, 0, parent)).toString();
    names.sort();
    return names;
  }
  // Expands the folder and waits until its listing has arrived and its request is idle.
  static void Expand(LocalTreeModel& model, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    model.cacheChildren(index);
    std::shared_ptr<Searcher> searcher = model.getSearcher(index);
    ASSERT_TRUE(searcher);
    ASSERT_TRUE(WaitFor([&] {
      auto state = model.requestStates().find(searcher.get());
      return state != model.requestStates().end() && !state->second.busy;
    }));
    // The last batch may still be in the adapter.
    QCoreApplication::processEvents();
    WaitFor([] { return false; }, 100);
  }

  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(LocalTreeModelTest, TopLevelRowsDrivesAndLookUps) {
  auto model = MakeModel();
  QSortFilterProxyModel sorted;
  sorted.setSourceModel(model.get());
  sorted.setSortRole(LocalTreeModel::SortRole);
  sorted.sort(0);
  QStringList shown;
  for (int row = 0; row < sorted.rowCount(); ++row) shown << sorted.index(row, 0).data().toString();
  EXPECT_EQ(shown, (QStringList{"Desktop", "", "Computer", "", "FTP"}));
  for (const int spacer : {LocalTreeModel::FirstSpacerRow, LocalTreeModel::SecondSpacerRow}) {
    EXPECT_EQ(model->flags(model->index(spacer, 0)), Qt::NoItemFlags);
    EXPECT_EQ(model->getPath(model->index(spacer, 0)), ":EmptyLine:");
  }
  EXPECT_EQ(model->getPath(model->index(LocalTreeModel::ComputerRow, 0)), ":LocalDriveRoot:");
  EXPECT_EQ(model->getPath(model->index(LocalTreeModel::FTPRow, 0)), ":FTPRoot:");

  // The desktop's folders, hidden ones included, are there from the start, each with its placeholder.
  const QModelIndex desk = model->index(LocalTreeModel::DesktopRow, 0);
  EXPECT_EQ(model->getPath(desk), JOVUtil::fromHostPath(QString::fromStdString(Host("desk").string())));
  EXPECT_EQ(Children(*model, desk), (QStringList{".secret", "Projects"}));
  const QModelIndex projects = model->index_desktop(model->desktopPath() + "/Projects");
  ASSERT_TRUE(projects.isValid());
  EXPECT_EQ(model->rowCount(projects), 1);
  EXPECT_EQ(model->flags(model->index(0, 0, projects)), Qt::NoItemFlags) << "the placeholder";
  EXPECT_FALSE(model->index_desktop(model->desktopPath() + "/projects").isValid()) << "case kept on the desktop";

  // Drive L: is listed once, shown with its letter once, sorted by its letter.
  const QModelIndex l = model->index_local("l:/");
  ASSERT_TRUE(l.isValid());
  EXPECT_EQ(model->parent(l), model->index(LocalTreeModel::ComputerRow, 0));
  const QString text = model->data(l).toString();
  EXPECT_TRUE(text.endsWith("(L:)")) << text.toStdString();
  EXPECT_EQ(text.count("L:"), 1) << text.toStdString();
  EXPECT_EQ(model->data(l, LocalTreeModel::SortRole).toString(), "L:");
  const int drives = model->rowCount(model->index(LocalTreeModel::ComputerRow, 0));
  model->addDrive("L:/");
  model->updateDrives();
  EXPECT_EQ(model->rowCount(model->index(LocalTreeModel::ComputerRow, 0)), drives);
  model->removeDrive("L:/");
  EXPECT_FALSE(model->index_local("L:/").isValid());
  model->updateDrives();
  EXPECT_TRUE(model->index_local("L:/").isValid());

  // Expanding the Computer or the FTP row changes nothing.
  model->cacheChildren(model->index(LocalTreeModel::ComputerRow, 0));
  model->cacheChildren(model->index(LocalTreeModel::FTPRow, 0));
  EXPECT_EQ(model->rowCount(model->index(LocalTreeModel::ComputerRow, 0)), drives);
  EXPECT_TRUE(model->searchRequests().isEmpty());
}

TEST_F(LocalTreeModelTest, ExpansionListsFoldersOnlyAndCollapseDropsLateBatches) {
  auto model = MakeModel();
  Expand(*model, model->index_local("L:/"));
  Expand(*model, model->index_local("l:/DATA"));
  const QModelIndex data = model->index_local("L:/data");
  EXPECT_EQ(Children(*model, data), (QStringList{".hidden", "a", "to-a", "Ärger 日本"}));
  EXPECT_EQ(model->getPath(model->index_local("L:/data/ärger 日本")), "L:/data/Ärger 日本");

  // A link to a folder is a row, but it is not listed.
  const QModelIndex link = model->index_local("L:/data/to-a");
  model->cacheChildren(link);
  EXPECT_EQ(model->rowCount(link), 0);
  EXPECT_FALSE(model->hasSearchRequest(link));

  // Collapse: the placeholder comes back and a batch that still arrives for the folder is dropped.
  Expand(*model, model->index_local("L:/data/a"));
  const QModelIndex a = model->index_local("L:/data/a");
  EXPECT_EQ(Children(*model, a), QStringList{"b"});
  model->unloadChildren(data);
  EXPECT_EQ(model->rowCount(data), 1);
  EXPECT_FALSE(model->hasSearchRequest(data));
  model->on_append_filesLocalTreeItem(std::make_shared<std::tuple<QModelIndex, QList<QFileInfo>>>(
      data, QList<QFileInfo>{QFileInfo(QString::fromStdString(Host("data/a").string()))}));
  EXPECT_EQ(model->rowCount(data), 1);
  // Expanding the desktop row lists it again.
  const QModelIndex desk = model->index(LocalTreeModel::DesktopRow, 0);
  Expand(*model, desk);
  EXPECT_EQ(Children(*model, desk), (QStringList{".secret", "Projects"}));
}

TEST_F(LocalTreeModelTest, FoldersMadeRenamedAndRemovedOnDiskFollow) {
  auto model = MakeModel();
  Expand(*model, model->index_local("L:/"));
  Expand(*model, model->index_local("L:/data"));
  const auto update = [&](const QString& path, int bits) {
    model->requestFolderUpdate(path, bits);
    QCoreApplication::processEvents();
  };
  const auto shell = [&](const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + Host("data").string() + "' && " + command).c_str()), 0);
  };
  const QModelIndex data = model->index_local("L:/data");
  shell("mkdir new1");
  update("L:/data", LocalTreeModel::ComputerBranch);
  ASSERT_TRUE(WaitFor([&] { return model->index_local("L:/data/new1").isValid(); }, 30000));
  EXPECT_EQ(model->rowCount(model->index_local("L:/data/new1")), 1) << "with its placeholder";
  ASSERT_TRUE(WaitFor([&] { return !model->requestStates().at(model->getSearcher(data).get()).busy; }, 30000));
  shell("mv new1 renamed");
  update("L:/data", LocalTreeModel::ComputerBranch);
  ASSERT_TRUE(WaitFor([&] { return model->index_local("L:/data/renamed").isValid(); }, 30000));
  EXPECT_FALSE(model->index_local("L:/data/new1").isValid());
  ASSERT_TRUE(WaitFor([&] { return !model->requestStates().at(model->getSearcher(data).get()).busy; }, 30000));
  QSignalSpy vanished(JOVFilerInformationBroadcaster::getInstance(), &JOVFilerInformationBroadcaster::PathVanishNotify);
  shell("rmdir renamed a/b a");
  update("L:/data", LocalTreeModel::ComputerBranch);
  ASSERT_TRUE(WaitFor([&] { return !model->index_local("L:/data/renamed").isValid(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return !model->index_local("L:/data/a").isValid(); }, 30000));
  // The link to the removed folder points nowhere now: no longer a folder, its row goes too.
  EXPECT_EQ(Children(*model, data), (QStringList{".hidden", "Ärger 日本"}));

  // Desktop: a change set with nothing added or deleted only repaints the folder's row.
  const QModelIndex desk = model->index(LocalTreeModel::DesktopRow, 0);
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  model->updateModel_desktop(LocalDirectoryChangedInfomation{model->desktopPath(), {}, {}, {}});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.front().at(0).toModelIndex(), desk);
  EXPECT_EQ(inserted.count(), 0);
  // And a real one, through the desktop branch.
  Expand(*model, desk);
  MakeFolder("desk/Fresh");
  update(model->desktopPath(), LocalTreeModel::DesktopBranch);
  ASSERT_TRUE(WaitFor([&] { return model->index_desktop(model->desktopPath() + "/Fresh").isValid(); }, 30000));
}

TEST_F(LocalTreeModelTest, UpdatesWhileBusyReplayTheLatestOnce) {
  auto model = MakeModel();
  Expand(*model, model->index_local("L:/"));
  Expand(*model, model->index_local("L:/data"));
  std::shared_ptr<Searcher> searcher = model->getSearcher(model->index_local("L:/data"));
  EXPECT_FALSE(model->reqUpdate(nullptr, "L:/data", false)) << "unknown searcher";
  ASSERT_TRUE(model->reqUpdate(searcher.get(), "L:/data", false));
  EXPECT_FALSE(model->reqUpdate(searcher.get(), "L:/data/a", false));
  EXPECT_FALSE(model->reqUpdate(searcher.get(), "L:/data/.hidden", true));
  QSignalSpy again(model.get(), &LocalTreeModel::updateReqSignal);
  searcher->requestLocalTreeUpdate("L:/data", {".hidden", "a", "to-a", "Ärger 日本"}, false);
  ASSERT_TRUE(WaitFor([&] { return again.count() == 1; }));
  EXPECT_EQ(again.front().at(0).toString(), "L:/data/.hidden");
  EXPECT_EQ(again.front().at(1).toInt(), int(LocalTreeModel::DesktopBranch));
  EXPECT_FALSE(model->requestStates().at(searcher.get()).busy);
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(again.count(), 1);
}

TEST_F(LocalTreeModelTest, CollapseDuringAnUpdateNeverHangs) {
  Watchdog watchdog("collapse during an update hangs");
  auto model = MakeModel();
  Expand(*model, model->index_local("L:/"));
  QSet<QString> many;
  for (int i = 0; i < 300; ++i) many.insert("n" + QString::number(i));
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    Expand(*model, model->index_local("L:/data"));
    const QModelIndex data = model->index_local("L:/data");
    std::shared_ptr<Searcher> searcher = model->getSearcher(data);
    ASSERT_TRUE(model->reqUpdate(searcher.get(), "L:/data", false));
    searcher->requestLocalTreeUpdate("L:/data", many, false);
    for (int spins = static_cast<int>(random() % 6); spins > 0; --spins) QCoreApplication::processEvents();
    if (random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    model->unloadChildren(data);
    for (int spins = 0; spins < 5; ++spins) QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(data), 1) << "only the placeholder, round " << round;
  }
}

TEST_F(LocalTreeModelTest, DragDataOnlyForFoldersTheEngineAllows) {
  auto model = MakeModel();
  Expand(*model, model->index_local("L:/"));
  std::shared_ptr<JOVExplorerEngineImpl> engine = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl();
  auto manager = std::make_shared<JobManager>(engine.get(), JOVExplorerMasterSetting{}, nullptr);
  engine->setJobManager(manager);
  const QModelIndex data = model->index_local("L:/data");
  std::unique_ptr<QMimeData> md(model->mimeData({data}));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-mimemode"), "DnDOnMime");
  EXPECT_EQ(md->data("application/x-jovfiler-files"), "file:///L:/data");
  std::unique_ptr<QMimeData> fromDesktop(model->mimeData({model->index(LocalTreeModel::DesktopRow, 0)}));
  EXPECT_TRUE(fromDesktop) << "the desktop row may be dragged";
  struct Case {
    const char* what;
    QModelIndex extra;
  } cases[] = {
      {"a drive", model->index_local("L:/")},
      {"the Computer row", model->index(LocalTreeModel::ComputerRow, 0)},
      {"a spacer", model->index(LocalTreeModel::FirstSpacerRow, 0)},
      {"the FTP row", model->index(LocalTreeModel::FTPRow, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(model->mimeData({data, c.extra}), nullptr) << c.what;
  manager->addUsedPath("L:\\data");
  EXPECT_EQ(model->mimeData({data}), nullptr) << "in use by a job group";
  engine->setJobManager(nullptr);
}

TEST_F(LocalTreeModelTest, FtpHostsConnectExpandDisconnectAndReconnect) {
  ftptest::FixtureTree tree;
  std::filesystem::create_directories(tree.root() / "alpha" / "beta");
  const auto server = ftptest::startPyftpd(tree.root());
  ASSERT_TRUE(server->running());
  std::shared_ptr<FtpManager> manager = JOVExplorerEngine::getJOVExplorerEngine()->getFtpManager();
  manager->setHosts({ftptest::anonymousHost(server->port())});
  auto model = MakeModel();
  const QModelIndex host = model->index_FTP("ftp://127.0.0.1");
  ASSERT_TRUE(host.isValid());
  EXPECT_EQ(model->parent(host), model->index(LocalTreeModel::FTPRow, 0));
  EXPECT_EQ(model->rowCount(host), 0) << "not logged in: nothing to expand";

  QString error;
  ASSERT_TRUE(manager->findProxyByHost("127.0.0.1")->login(error)) << error.toStdString();
  model->connectFTPHosts("ftp://127.0.0.1");
  ASSERT_EQ(model->rowCount(host), 1);
  const auto listed = [&] { return Children(*model, host) == QStringList{"alpha", "sub"}; };
  model->cacheChildren(host);
  ASSERT_TRUE(WaitFor(listed, 30000));
  const QModelIndex alpha = model->index_FTP("ftp://127.0.0.1/ALPHA");
  EXPECT_EQ(model->getPath(alpha), "ftp://127.0.0.1/alpha");
  model->cacheChildren(alpha);
  ASSERT_TRUE(WaitFor([&] { return Children(*model, alpha) == QStringList{"beta"}; }, 30000));

  // Disconnected: the placeholder stays; reconnected: one more, all replaced on expansion.
  model->disconnectFTPHosts("ftp://127.0.0.1");
  EXPECT_EQ(Children(*model, host), QStringList{""});
  EXPECT_TRUE(model->searchRequests().isEmpty());
  model->connectFTPHosts("ftp://127.0.0.1");
  EXPECT_EQ(Children(*model, host), (QStringList{"", ""}));
  model->cacheChildren(host);
  ASSERT_TRUE(WaitFor(listed, 30000));
  model->unloadChildren(host);
  manager->findProxyByHost("127.0.0.1")->logout();
  manager->setHosts({});
}

}  // namespace
}  // namespace divar_testing
