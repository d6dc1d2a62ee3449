// The cartridge tree headless: its items, the drive admission and the engine's drive signals, loading
// on expansion through a searcher, change sets and update requests, and collapsing a folder while an
// update of it is being applied. A QAbstractItemModelTester watches every model. Also the local
// file-system model of the same base.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QStyle>
#include <QUrl>
#include <QMimeData>
#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "JOVExplorerEngine.h"
#include "JobManager.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVFilerShell.h"
#include "JOVTransferDialogManager.h"
#include "JOVTreeModel.h"
#include "LocalFileSystemModel.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "list_fixture.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

// A drive played from memory that can be a Fibre Channel unit and can be formatting or finalizing.
class TreeDrive : public FakeDrive {
 public:
  explicit TreeDrive(std::u16string driveRoot = u"E:/", std::u16string volume = u"ARCHIVE") {
    root = std::move(driveRoot);
    label = std::move(volume);
  }
  bool isFibreChannelDrive() override { return fibre; }
  bool isFormatting() override { return formatting; }
  bool isFinalizing() override { return finalizing; }
  void AddFolder(const std::u16string& folder, const std::u16string& name) {
    folders[folder].push_back({Entry(name, true), Attribute(0)});
  }

  bool fibre = false;
  bool formatting = false;
  bool finalizing = false;
};

// The searcher of the tests: it lists the folders of the played drives.
std::vector<std::shared_ptr<TreeDrive>>& PlayedDrives() {
  static std::vector<std::shared_ptr<TreeDrive>> drives;
  return drives;
}

class PlayedSearcher : public Searcher {
 public:
  using Searcher::Searcher;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    const QString folder = QString(path).replace(u'\\', u'/');
    for (const auto& drive : PlayedDrives()) {
      auto found = drive->folders.find(folder.toStdU16String());
      if (found != drive->folders.end()) entries = found->second;
    }
  }
};

JOVExplorerMasterSetting Setting(bool ignoreFibre) {
  JOVExplorerMasterSetting setting;
  setting.IgnoreFiberDrive = ignoreFibre;
  return setting;
}

std::shared_ptr<DirectoryInformation> Listing(const std::u16string& path, const std::vector<JOVEntry>& entries) {
  auto listing = std::make_shared<DirectoryInformation>();
  listing->path = path;
  listing->entries = entries;
  return listing;
}

class TreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e_ = std::make_shared<TreeDrive>(u"E:/", u"ARCHIVE");
    e_->AddFolder(u"E:/", u"docs");
    e_->AddFolder(u"E:/", u"Ärger");
    e_->folders[u"E:/"].push_back({Entry(u"readme.txt"), Attribute(10)});
    e_->AddFolder(u"E:/docs", u"sub");
    e_->AddFolder(u"E:/docs/sub", u"deep");
    f_ = std::make_shared<TreeDrive>(u"F:/", u"SECOND");
    f_->AddFolder(u"F:/", u"x");
    PlayedDrives() = {e_, f_};
    JOVFilerShell::setDriveList({e_, f_});
    Searcher::setFactory([](const QStringList& paths, const QString& pattern, int mode) {
      return std::make_shared<PlayedSearcher>(paths, pattern, mode);
    });
  }
  void TearDown() override {
    Searcher::setFactory(nullptr);
    JOVFilerShell::setDriveList({});
    PlayedDrives().clear();
  }

  std::unique_ptr<JOVTreeModel> MakeModel(bool ignoreFibre = true) {
    auto model = std::make_unique<JOVTreeModel>(Setting(ignoreFibre), nullptr);
    tester_ = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    return model;
  }
  static QStringList Children(JOVTreeModel& model, const QModelIndex& parent) {
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row) names << model.data(model.index(row, 0, parent)).toString();
    return names;
  }
  // Expands the folder and waits until its listing has arrived and its request is idle.
  static void Expand(JOVTreeModel& model, const QString& path) {
    const QModelIndex index = model.indexByPath(path);
    ASSERT_TRUE(index.isValid()) << path.toStdString();
    model.cacheChildren(index);
    std::shared_ptr<Searcher> searcher = model.getSearcher(index);
    ASSERT_TRUE(searcher);
    ASSERT_TRUE(WaitFor([&] { return !model.requestStates().at(searcher.get()).busy; }));
  }
  // Sends a folder's fresh listing through its searcher and waits until the update has ended.
  static void Update(JOVTreeModel& model, const std::u16string& folder, const std::vector<JOVEntry>& entries) {
    const QString path = QString::fromStdU16String(folder);
    std::shared_ptr<Searcher> searcher = model.getSearcher(model.indexByPath(path));
    ASSERT_TRUE(searcher);
    ASSERT_TRUE(model.reqUpdate(nullptr, nullptr, path));
    QSignalSpy ended(searcher.get(), &Searcher::notifyDiffEnd);
    model.updateReq(Listing(folder, entries));
    ASSERT_TRUE(WaitFor([&] { return ended.count() == 1 && !model.requestStates().at(searcher.get()).busy; }));
  }

  std::shared_ptr<TreeDrive> e_, f_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(TreeModelTest, ItemsAnswerAsNodesOfTheTree) {
  auto root = std::make_shared<JOVTreeItem>(u"", std::nullopt, -1);
  auto drive = std::make_shared<JOVTreeItemDrive>(e_, u"E-drive", JOVTreeItem::WeakParent(root), -1);
  root->appendChild(drive);
  drive->loadChildren();
  // The placeholder: unnamed, its path is its parent's; a dynamic-load item answers past its end.
  ASSERT_EQ(drive->childCount(), 1);
  EXPECT_TRUE(drive->child(0)->name().isEmpty());
  EXPECT_EQ(drive->child(0)->path(), "E:/");
  EXPECT_EQ(drive->child(1), nullptr);
  EXPECT_EQ(drive->child(0)->driveProxy(), e_);

  auto folder = std::make_shared<JOVTreeItemFolder>(Entry(u"docs", true), JOVTreeItem::WeakParent(drive), 1);
  EXPECT_EQ(drive->appendChild(folder), 1);
  auto inner = std::make_shared<JOVTreeItemFolder>(Entry(u"sub", true), JOVTreeItem::WeakParent(folder), -1);
  folder->appendChild(inner);
  EXPECT_EQ(inner->path(), "E:/docs/sub");
  EXPECT_EQ(inner->getSharedThis(), inner);

  // A stale cached row finds nothing until the rows are brought up to date.
  EXPECT_EQ(drive->removeChild(drive->child(0).get(), drive->child(0)), 0);
  EXPECT_EQ(folder->getSharedThis(), nullptr);
  drive->updateChildRows();
  EXPECT_EQ(folder->getSharedThis(), folder);
  EXPECT_EQ(drive->removeChild(inner.get(), inner), -1);

  // An expired parent: no parent, the cached row, nothing shared.
  auto orphan = std::make_shared<JOVTreeItemFolder>(Entry(u"o", true), JOVTreeItem::WeakParent(std::make_shared<JOVTreeItem>(u"gone", std::nullopt, -1)), 3);
  EXPECT_EQ(orphan->parent(), nullptr);
  EXPECT_EQ(orphan->row(), 3);
  EXPECT_EQ(orphan->getSharedThis(), nullptr);

  // The drive's text: display name with progress, format first; a root once known stays.
  struct Case {
    int format, finalize;
    bool formatting, finalizing;
    const char* text;
  } cases[] = {{-1, -1, true, true, "ARCHIVE (E:/)"},
               {40, 70, true, true, "ARCHIVE (E:/) Formatting ... 40%"},
               {40, 70, false, true, "ARCHIVE (E:/) Finalizing ... 70%"},
               {40, -1, false, false, "ARCHIVE (E:/)"}};
  for (const Case& c : cases) {
    drive->on_formatProgress(0);
    drive->on_finalizeProgress(0);
    if (c.format < 0) drive->on_formatEnd(0); else drive->on_formatProgress(static_cast<uint8_t>(c.format));
    if (c.finalize < 0) drive->on_finalizeEnd(0); else drive->on_finalizeProgress(static_cast<uint8_t>(c.finalize));
    e_->formatting = c.formatting;
    e_->finalizing = c.finalizing;
    EXPECT_EQ(drive->name(), c.text);
  }
  e_->root.clear();
  e_->label.clear();
  EXPECT_EQ(drive->path(), "E:/");
  EXPECT_EQ(drive->pathComponent(), "E:/");
  EXPECT_EQ(drive->name(), "ARCHIVE (E:/)") << "an empty display name leaves the stored one";
}

TEST_F(TreeModelTest, DrivesFollowAdmissionAndTheEngineSignals) {
  auto fibre = std::make_shared<TreeDrive>(u"G:/", u"FIBRE");
  fibre->fibre = true;
  auto busy = std::make_shared<TreeDrive>(u"H:/", u"BUSY");
  busy->unavailable = true;
  JOVFilerShell::setDriveList({e_, f_, fibre, busy});
  {
    auto model = MakeModel(true);
    EXPECT_EQ(model->rowCount(), 1);
    const QModelIndex drives = model->index(0, 0);
    EXPECT_EQ(model->data(drives).toString(), "Velarion Drives");
    EXPECT_EQ(Children(*model, drives), (QStringList{"ARCHIVE (E:/)", "SECOND (F:/)", "BUSY (H:/)"}));
    EXPECT_EQ(model->rowCount(model->indexByPath("H:/")), 0) << "an unavailable drive has nothing to expand";
    EXPECT_EQ(model->rowCount(model->indexByPath("E:/")), 1);
    EXPECT_EQ(model->data(model->indexByPath("E:/"), JOVTreeModel::SortRole).toString(), "E:/");
    EXPECT_EQ(model->data(model->indexByPath("H:/"), Qt::ToolTipRole).toString(), "used by the utility");

    // Connecting a known drive twice adds nothing; a medium change puts the drive at the end, fresh.
    emit JOVExplorerEngine::getJOVExplorerEngine()->on_driveConnected(u"E:/");
    model->on_driveConnected(u"E:/");
    EXPECT_EQ(model->rowCount(drives), 3);
    Expand(*model, "E:/");
    EXPECT_EQ(Children(*model, model->indexByPath("E:/")), (QStringList{"docs", "Ärger"}));
    QSignalSpy changed(model.get(), &JOVTreeModel::directoryChanged);
    model->on_mediaEject(u"E:/");
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(Children(*model, drives), (QStringList{"SECOND (F:/)", "BUSY (H:/)", "ARCHIVE (E:/)"}));
    EXPECT_EQ(model->rowCount(model->indexByPath("E:/")), 1) << "collapsed, with its placeholder";
    EXPECT_TRUE(model->searchRequests().isEmpty()) << "the drive's searches stopped with it";
    model->on_mediaInject(u"F:/");
    EXPECT_EQ(Children(*model, drives), (QStringList{"BUSY (H:/)", "ARCHIVE (E:/)", "SECOND (F:/)"}));

    // Two items matching one disconnection are both removed: the walk skips none.
    auto twin = std::make_shared<TreeDrive>(u"F:/", u"TWIN");
    JOVFilerShell::setDriveList({e_, twin, f_, busy});
    model->on_driveConnected(u"F:/");
    JOVFilerShell::setDriveList({e_, f_, twin, busy});
    model->on_driveConnected(u"F:/");
    EXPECT_EQ(model->rowCount(drives), 4);
    model->on_driveDisconnected(u"F:/");
    EXPECT_EQ(Children(*model, drives), (QStringList{"BUSY (H:/)", "ARCHIVE (E:/)"}));
  }
  {
    auto model = MakeModel(false);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 4) << "the Fibre Channel unit is shown with the setting off";
  }
}

TEST_F(TreeModelTest, ExpansionListsFoldersAndLinksToFoldersOnly) {
  JOVPath folderLink(u"to-docs");
  folderLink.setSymLink(true);
  folderLink.setDirTarget(true);
  JOVPath fileLink(u"to-file");
  fileLink.setSymLink(true);
  e_->folders[u"E:/"].push_back({folderLink, Attribute(0)});
  e_->folders[u"E:/"].push_back({fileLink, Attribute(0)});
  auto model = MakeModel();
  Expand(*model, "e:\\");
  const QModelIndex e = model->indexByPath("E:/");
  EXPECT_EQ(Children(*model, e), (QStringList{"docs", "Ärger", "to-docs"}));
  const QModelIndex link = model->indexByPath("E:/to-docs");
  EXPECT_NE(model->data(link, Qt::DecorationRole).value<QIcon>().cacheKey(),
            model->data(model->indexByPath("E:/docs"), Qt::DecorationRole).value<QIcon>().cacheKey());
  EXPECT_EQ(model->rowCount(link), 1) << "each folder comes with its placeholder";

  // Paths: letter case, doubled and trailing "/" ignored; a name that is only a prefix is no match.
  EXPECT_EQ(model->indexByPath("e://DOCS/"), model->indexByPath("E:/docs"));
  EXPECT_EQ(model->indexByPath("E:/ärger"), model->index(1, 0, e));
  EXPECT_FALSE(model->indexByPath("E:/doc").isValid());
  EXPECT_EQ(model->indexByPath(""), model->index(0, 0));

  // A batch of files only adds nothing; a batch from a searcher the model does not know is dropped.
  model->on_append_filesJOV({{Entry(u"f.txt"), Attribute(1)}});
  EXPECT_EQ(model->rowCount(e), 3);

  // Collapse: the searches at and below stop, unrelated ones go on (E:/ab is not below E:/a).
  e_->AddFolder(u"E:/", u"docs2");
  Expand(*model, "E:/docs");
  Expand(*model, "E:/docs/sub");
  EXPECT_EQ(model->searchRequests().size(), 3);
  model->unloadChildren(model->indexByPath("E:/docs"));
  EXPECT_EQ(model->searchRequests().size(), 1);
  EXPECT_EQ(model->searchRequests().front().paths, QStringList{"E:\\"});
  EXPECT_EQ(model->rowCount(model->indexByPath("E:/docs")), 1);
  EXPECT_TRUE(model->requestStates().size() == 1);
  EXPECT_FALSE(model->reqUpdate(nullptr, nullptr, "E:/docs")) << "getSercher not found";

  // Drag data: the paths as file URLs, the drag-source list cleared; refused for a folder under one
  // that a registered job group writes to.
  std::shared_ptr<JOVExplorerEngineImpl> engine = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl();
  auto manager = std::make_shared<JobManager>(engine.get(), JOVExplorerMasterSetting{}, nullptr);
  engine->setJobManager(manager);
  JOVTransferDialogManager::getInstance()->setDragSourceList({"E:/old"});
  std::unique_ptr<QMimeData> md(model->mimeData({model->indexByPath("E:/docs")}));
  ASSERT_TRUE(md);
  EXPECT_EQ(md->data("application/x-mimemode"), "DnDOnMime");
  EXPECT_EQ(md->data("application/x-jovfiler-files"), "file:///E:/docs");
  EXPECT_TRUE(JOVTransferDialogManager::getInstance()->getDragSourceList().isEmpty());
  EXPECT_EQ(model->mimeData({}), nullptr);
  manager->addUsedPath("E:\\docs");
  EXPECT_EQ(model->mimeData({model->indexByPath("E:/docs/sub")}), nullptr);
  EXPECT_NE(std::unique_ptr<QMimeData>(model->mimeData({model->indexByPath("E:/Ärger")})), nullptr);
  engine->setJobManager(nullptr);
}

TEST_F(TreeModelTest, ChangeSetsAndListingsApplyToTheRows) {
  auto model = MakeModel();
  Expand(*model, "E:/");
  Expand(*model, "E:/docs");
  const QModelIndex e = model->indexByPath("E:/");
  const auto folder = [](const std::u16string& name) { return JOVEntry{Entry(name, true), Attribute(0)}; };
  const auto file = [](const std::u16string& name) { return JOVEntry{Entry(name), Attribute(0)}; };
  struct Case {
    const char* what;
    std::vector<JOVEntry> listing;
    QStringList rows;
  } cases[] = {
      {"the same folders: an empty change set", {folder(u"docs"), folder(u"Ärger"), file(u"readme.txt")}, {"docs", "Ärger"}},
      {"a case-only rename is a deletion and an addition", {folder(u"docs"), folder(u"ärger")}, {"docs", "ärger"}},
      {"a folder turned into a file goes", {folder(u"docs"), file(u"ärger")}, {"docs"}},
      {"new folders come at the end", {folder(u"docs"), folder(u"b"), folder(u"a")}, {"docs", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Update(*model, u"E:/", c.listing));
    EXPECT_EQ(Children(*model, e), c.rows);
  }

  // Deleting an expanded folder: its searchers stop, its path is reported vanished while its row is
  // still there, and the row goes.
  Expand(*model, "E:/docs/sub");
  std::vector<bool> rowThere;
  QObject::connect(JOVFilerInformationBroadcaster::getInstance(), &JOVFilerInformationBroadcaster::PathVanishNotify,
                   model.get(), [&](QString path) {
                     if (path == "E:/docs") rowThere.push_back(model->indexByPath("E:/docs").isValid());
                   });
  ASSERT_NO_FATAL_FAILURE(Update(*model, u"E:/", {folder(u"a"), folder(u"b")}));
  EXPECT_EQ(rowThere, std::vector<bool>{true});
  EXPECT_EQ(Children(*model, e), (QStringList{"a", "b"}));
  EXPECT_EQ(model->searchRequests().size(), 1);

  // A change set deleting a folder that is not in the tree stops there: its changes are not applied.
  DirectoryChangedInfomation changes;
  changes.path = u"E:/";
  changes.deleted = {Entry(u"zzz", true), Entry(u"a", true)};
  model->updateModel(changes);
  EXPECT_EQ(Children(*model, e), (QStringList{"a", "b"}));

  // A listing that keeps every folder deletes nothing and adds the new ones.
  EXPECT_FALSE(model->updateModel(*Listing(u"E:/", {folder(u"a"), folder(u"b"), folder(u"c")})));
  EXPECT_TRUE(model->updateModel(*Listing(u"E:/", {folder(u"c")})));
  EXPECT_EQ(Children(*model, e), (QStringList{"c"}));
}

TEST_F(TreeModelTest, OneUpdatePerSearcherAndTheLatestPendingOneReplays) {
  auto model = MakeModel();
  Expand(*model, "E:/");
  std::shared_ptr<Searcher> searcher = model->getSearcher(model->indexByPath("E:/"));
  const Searcher* key = searcher.get();
  EXPECT_TRUE(model->reqUpdate(nullptr, e_, "E:/"));
  EXPECT_FALSE(model->reqUpdate(nullptr, e_, "E:/docs-first"));
  EXPECT_FALSE(model->reqUpdate(nullptr, e_, "E:/"));
  EXPECT_EQ(model->requestStates().at(key).pendingPath, "E:/") << "the later request is kept";
  model->reqIfWait(key);
  EXPECT_FALSE(model->requestStates().at(key).busy);
  EXPECT_TRUE(model->requestStates().at(key).pendingPath.isEmpty());
  model->reqIfWait(key);
  EXPECT_FALSE(model->requestStates().at(key).busy);
  EXPECT_FALSE(model->reqUpdate(nullptr, e_, "E:/nothing"));
  searcher->interrupt();
  EXPECT_TRUE(model->requestStates().empty());
  EXPECT_TRUE(model->searchRequests().isEmpty());
}

// Collapsing a folder while the parts of its update are being applied, with random delays: the
// collapse never hangs (a watchdog ends the program otherwise) and leaves no row of the update behind.
TEST_F(TreeModelTest, CollapseDuringAnUpdateNeverHangsNorLeavesRows) {
  Watchdog watchdog("collapse during an update hangs");
  auto model = MakeModel();
  Expand(*model, "E:/");
  std::vector<JOVEntry> many;
  for (int i = 0; i < 2500; ++i) many.push_back({Entry(u"n" + QString::number(i).toStdU16String(), true), Attribute(0)});
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    Expand(*model, "E:/docs");
    const QModelIndex docs = model->indexByPath("E:/docs");
    ASSERT_TRUE(model->reqUpdate(nullptr, nullptr, "E:/docs"));
    model->updateReq(Listing(u"E:/docs", many));
    for (int spins = static_cast<int>(random() % 6); spins > 0; --spins) QCoreApplication::processEvents();
    if (random() % 2) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    model->unloadChildren(docs);
    for (int spins = 0; spins < 5; ++spins) QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(docs), 1) << "only the placeholder, round " << round;
    ASSERT_TRUE(model->data(model->index(0, 0, docs)).toString().isEmpty());
  }
}

}  // namespace
}  // namespace divar_testing

namespace divar_testing {
namespace {

class LocalFileSystemModelTest : public LocalDriveTest {};

TEST_F(LocalFileSystemModelTest, OneEditableColumnAndDragsBelowTheRootOnly) {
  MakeFile("dir/a.txt", 1);
  LocalFileSystemModel model;
  const QString host = QString::fromStdString(Host("dir").string());
  model.setRootPath(host);
  ASSERT_TRUE(WaitFor([&] { return model.rowCount(model.index(host)) == 1; }));
  const QModelIndex file = model.index(host + "/a.txt");
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_TRUE(model.flags(file) & Qt::ItemIsEditable);
  std::unique_ptr<QMimeData> md(model.mimeData({file}));
  ASSERT_TRUE(md);
  EXPECT_EQ(QUrl::fromEncoded(md->data("application/x-jovfiler-files")).toLocalFile(), host + "/a.txt");
  EXPECT_EQ(model.mimeData({model.index("/")}), nullptr) << "a root is never dragged";
  // A pending path is looked at again on the next turn of the event loop.
  const size_t before = LogCount("Cache update start");
  model.updateCache(host);
  EXPECT_TRUE(WaitFor([&] { return LogCount("Cache update start") > before; }));
}

}  // namespace
}  // namespace divar_testing
