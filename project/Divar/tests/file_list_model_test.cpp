// The file list models over real local folders, a cartridge drive played from memory, an FTP host
// played from memory and search hits: columns, roles, lookups, batches, change sets, deletions and the
// one-request-at-a-time gate. Every model runs under QAbstractItemModelTester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <thread>

#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "JovFileWatchManager.h"
#include "JOVHostPath.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "ftpimpl.h"
#include "list_fixture.h"

Q_DECLARE_METATYPE(std::shared_ptr<JOVUtil::Lock>)

namespace divar_testing {
namespace {

using Tester = QAbstractItemModelTester;
constexpr auto kFatal = QAbstractItemModelTester::FailureReportingMode::Fatal;

QSet<QString> Names(const JOVFilerFileListModel& model) {
  QSet<QString> names;
  for (int row = 0; row < model.rowCount(); ++row) names.insert(model.data(model.index(row, 0)).toString());
  return names;
}

class LocalModelTest : public LocalDriveTest {
 protected:
  QFileInfo Info(const std::string& relative) { return QFileInfo(QString::fromStdString(Host(relative).string())); }
  SQFileInfoList Infos(std::initializer_list<const char*> names) {
    SQFileInfoList list;
    for (const char* name : names) list.append(Info(std::string("list/") + name));
    return list;
  }
  void SetUp() override {
    LocalDriveTest::SetUp();
    for (const char* name : {"a", "b", "c", "d", "e"}) MakeFile(std::string("list/") + name, 3);
    MakeFolder("list/sub");
    MakeFile("list/.hidden");
  }
};

TEST_F(LocalModelTest, ListsInBatchesAndSkipsRepeatedNames) {
  FileListLocalTableModel model("L:/list", nullptr);
  Tester tester(&model, kFatal);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 8);
  model.on_append_filesLocal(Infos({"a", "sub"}));
  const size_t skipped = LogCount("skip [a]");
  model.on_append_filesLocal(Infos({"a", "b", "b"}));
  model.on_append_filesLocal(Infos({"a"}));
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(LogCount("skip [a]"), skipped + 2);
  EXPECT_EQ(LogCount("skip [b]"), 1u);

  const QModelIndex b = model.indexOfPath("L:/list/b");
  ASSERT_TRUE(b.isValid());
  EXPECT_EQ(model.data(b.siblingAtColumn(3)).toString(), "0.00 KB (3 bytes)");
  EXPECT_FALSE(model.data(model.indexOfPath("L:/list/sub").siblingAtColumn(3)).isValid());
  EXPECT_FALSE(model.data(b.siblingAtColumn(1)).toString().isEmpty());
  EXPECT_FALSE(model.data(b, Qt::DecorationRole).value<QIcon>().isNull());
  EXPECT_FALSE(model.data(b.siblingAtColumn(1), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.data(b, Qt::EditRole).toString(), "b");
  EXPECT_TRUE(model.flags(b) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(b.siblingAtColumn(1)) & Qt::ItemIsEditable);
  EXPECT_EQ(model.getFilePath(b), "L:/list/b");
  bool isDir = true;
  EXPECT_EQ(model.getFilePath(model.indexOfPath("L:/list/sub"), isDir), "L:/list/sub");
  EXPECT_TRUE(isDir);
  EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "");
  EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Size");
  EXPECT_FALSE(model.headerData(8, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
  for (const char* path : {"L:/list/B", "L:/list/", "L:/other/b", "L:/list/zzz"}) {
    EXPECT_FALSE(model.indexOfPath(path).isValid()) << path;
  }
  EXPECT_FALSE(model.getItem(model.index(7, 0)));
  EXPECT_FALSE(model.isRootList());
}

TEST_F(LocalModelTest, AppliesChangeSetsAndReleasesTheSearcher) {
  FileListLocalTableModel model("L:/list", nullptr);
  Tester tester(&model, kFatal);
  model.on_append_filesLocal(Infos({"a", "b", "c", "d"}));
  QSignalSpy removed(&model, &JOVFilerFileListModel::delListSignal);

  auto diff = std::make_shared<LocalListDirectoryChangedInfomation>();
  diff->path = "L:/list";
  diff->deleted = QStringList{"a", "c", "d"};
  diff->appended = {std::make_shared<JOVFileListItem_Local>(Info("list/e"))};
  auto lock = std::make_shared<JOVUtil::Lock>();
  model.notifyDiffLocalListSlot(diff, lock);
  EXPECT_FALSE(lock->isLocked());
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.front().front().toInt(), 2);
  EXPECT_EQ(Names(model), (QSet<QString>{"b", "e"}));
  EXPECT_FALSE(isDiffApplying());

  // One deleted and three appended: no removal to report. A set for "L:/List" is not this folder.
  diff->deleted = QStringList{"b"};
  diff->appended = {std::make_shared<JOVFileListItem_Local>(Info("list/a")),
                    std::make_shared<JOVFileListItem_Local>(Info("list/c")),
                    std::make_shared<JOVFileListItem_Local>(Info("list/d"))};
  lock = std::make_shared<JOVUtil::Lock>();
  model.notifyDiffLocalListSlot(diff, lock);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(Names(model), (QSet<QString>{"a", "c", "d", "e"}));
  diff->path = "L:/List";
  lock = std::make_shared<JOVUtil::Lock>();
  model.notifyDiffLocalListSlot(diff, lock);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(LocalModelTest, DiffAgainstTheFolderOnDisk) {
  FileListLocalTableModel model("L:/list", nullptr);
  model.on_append_filesLocal(Infos({"a", "b", "c", "sub"}));
  std::filesystem::remove(Host("list/a"));
  MakeFile("list/b", 100);
  std::filesystem::remove(Host("list/sub"));
  MakeLink(Host("list/c").string(), "list/sub");
  auto diff = std::make_shared<LocalListDirectoryChangedInfomationInner>();
  diff->path = "L:/List";
  EXPECT_FALSE(model.getDiffInfoLocal(diff));
  EXPECT_TRUE(diff->deleted.isEmpty() && diff->appended.empty() && diff->changed.empty());
  diff->path = "L:/list";
  ASSERT_TRUE(model.getDiffInfoLocal(diff));
  EXPECT_EQ(diff->deleted, QStringList{"a"});
  QStringList appended, changed;
  for (const auto& row : diff->appended) appended << row->fileName();
  for (const auto& row : diff->changed) changed << row->fileName();
  EXPECT_EQ(appended, (QStringList{".hidden", "d", "e"}));
  EXPECT_EQ(changed, (QStringList{"b", "sub"}));

  // The re-listing shows hidden entries and links, never "." or "..".
  std::vector<JOVFileItemPtr> fresh;
  model.reListupFiles("L:/list", fresh);
  QSet<QString> names;
  for (const auto& row : fresh) names.insert(row->fileName());
  EXPECT_EQ(names, (QSet<QString>{".hidden", "b", "c", "d", "e", "sub"}));
}

TEST_F(LocalModelTest, DeletionsReleaseTheLockOnEveryPath) {
  FileListLocalTableModel model("L:/list", nullptr);
  Tester tester(&model, kFatal);
  model.on_append_filesLocal(Infos({"a", "b", "c", "d", "e"}));
  QSignalSpy removed(&model, &JOVFilerFileListModel::delListSignal);
  auto lock = std::make_shared<JOVUtil::Lock>();
  model.deleteListSlot({"L:/list/a", "L:/list/c", "L:/list/e", "L:/list/zzz"}, lock);
  EXPECT_FALSE(lock->isLocked());
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.front().front().toInt(), 3);
  EXPECT_EQ(Names(model), (QSet<QString>{"b", "d"}));
  // The names went with the rows: a listing may bring them back.
  model.on_append_filesLocal(Infos({"a"}));
  EXPECT_EQ(model.rowCount(), 3);

  const size_t notFound = LogCount("not found on list");
  lock = std::make_shared<JOVUtil::Lock>();
  model.deleteListSlot({"L:/list/zzz"}, lock);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(LogCount("not found on list"), notFound + 1);
  EXPECT_EQ(removed.count(), 1);
}

// The deleting thread waits on the lock while the user-interface thread removes the rows.
class Deleter : public QObject {
  Q_OBJECT
 signals:
  void deleted(QSet<QString> paths, std::shared_ptr<JOVUtil::Lock> lock);
};

TEST_F(LocalModelTest, DeletingThreadWaitsForTheList) {
  qRegisterMetaType<std::shared_ptr<JOVUtil::Lock>>("std::shared_ptr<JOVUtil::Lock>");
  FileListLocalTableModel model("L:/list", nullptr);
  model.on_append_filesLocal(Infos({"a", "b"}));
  Deleter deleter;
  QObject::connect(&deleter, &Deleter::deleted, &model, &JOVFilerFileListModel::deleteListSlot, Qt::QueuedConnection);
  std::atomic<bool> released{false};
  std::thread worker([&] {
    auto lock = std::make_shared<JOVUtil::Lock>();
    emit deleter.deleted({"L:/list/a"}, lock);
    lock->wait();
    released = true;
  });
  EXPECT_TRUE(WaitFor([&] { return released.load(); }));
  worker.join();
  EXPECT_EQ(Names(model), (QSet<QString>{"b"}));
}

TEST_F(LocalModelTest, TheGateKeepsOneRequestInFlight) {
  FileListLocalTableModel model("L:/list", nullptr);
  QSignalSpy requests(&model, &FileListLocalTableModel::updateReqLocalListSignal);
  EXPECT_TRUE(model.gate().requestInFlight);
  const size_t waits = LogCount("wait req L:/list");
  model.directoryChanged("L:/list");
  model.directoryChanged("L:/list");
  model.directoryChanged("L:/other");
  EXPECT_EQ(LogCount("wait req L:/list"), waits + 2);
  EXPECT_EQ(model.gate().pendingPath, "L:/list");
  EXPECT_EQ(requests.count(), 0);
  // The first listing ends: the one pending change is asked for, once.
  model.on_search_finishedSlot();
  ASSERT_TRUE(WaitFor([&] { return requests.count() == 1; }));
  EXPECT_EQ(requests.front().front().toString(), "L:/list");
  EXPECT_TRUE(model.gate().requestInFlight);
  EXPECT_TRUE(model.gate().pendingPath.isEmpty());
  // Its change set applied, the gate opens; a file made on disk is seen by the watcher.
  QSignalSpy menu(&model, &FileListLocalTableModel::on_contextMenuChange);
  model.notifyDiffEndSlot();
  EXPECT_EQ(menu.count(), 1);
  EXPECT_FALSE(model.gate().requestInFlight);
  MakeFile("list/new", 1);
  EXPECT_TRUE(WaitFor([&] { return requests.count() == 2; }));
}

// ---- Cartridge folders ------------------------------------------------------------------------------

class CartridgeModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<FakeDrive>();
    drive_->folders[u"E:/"] = {{Entry(u"dir", true), std::nullopt}, {Entry(u"top.txt"), Attribute(1)}};
    drive_->folders[u"E:/dir"] = {{Entry(u"a"), Attribute(1)}, {Entry(u"b"), Attribute(2, 1, 2)}};
    JOVFilerShell::setDriveList({drive_});
  }
  void TearDown() override { JOVFilerShell::setDriveList({}); }

  std::shared_ptr<FakeDrive> drive_;
};

TEST_F(CartridgeModelTest, ListsFollowsAndMovesUpWhenTheFolderGoes) {
  FileListJOVTableModel model("E:/dir", drive_, nullptr);
  Tester tester(&model, kFatal);
  EXPECT_EQ(model.headerData(6, Qt::Horizontal).toString(), "MD5");
  model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"a"), Attribute(1)}, {Entry(u"b"), Attribute(2, 1, 2)},
                                           {Entry(u"a"), Attribute(1)}});
  EXPECT_EQ(model.rowCount(), 2);
  const QModelIndex b = model.indexOfPath("E:/dir/b");
  EXPECT_TRUE(model.isSpanningRow(b));
  EXPECT_EQ(model.data(b.siblingAtColumn(5)).toString(), "1-2");
  EXPECT_FALSE(model.data(b, Qt::DecorationRole).value<QIcon>().isNull());
  // Two lists of unequal length: the common part only.
  model.on_append_filesJOV(QList<JOVPath>{Entry(u"c"), Entry(u"d")}, QList<std::optional<JOVFileAttribute>>{Attribute(4)});
  EXPECT_EQ(Names(model), (QSet<QString>{"a", "b", "c"}));

  // Two appended, three deleted of which one is listed: one row goes, nothing to report.
  QSignalSpy removed(&model, &JOVFilerFileListModel::delListSignal);
  auto diff = std::make_shared<DirectoryChangedInfomation>();
  diff->path = u"E:/dir";
  diff->appended = {{Entry(u"x"), Attribute(1)}, {Entry(u"y"), std::nullopt}};
  diff->deleted = {Entry(u"a"), Entry(u"zz"), Entry(u"E:/dir/zy")};
  auto lock = std::make_shared<JOVUtil::Lock>();
  model.notifyDiffJOVSlot(diff, lock);
  EXPECT_FALSE(lock->isLocked());
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(Names(model), (QSet<QString>{"b", "c", "x", "y"}));
  diff->appended.clear();
  diff->deleted = {Entry(u"b"), Entry(u"c"), Entry(u"x")};
  model.notifyDiffJOVSlot(diff, nullptr);
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.front().front().toInt(), 3);

  // A sibling's deletion changes nothing; the shown folder's deletion moves the list to its parent.
  DirectoryChangedInfomation parent;
  parent.path = u"E:/";
  parent.deleted = {Entry(u"other", true)};
  model.on_change_dir(parent);
  EXPECT_EQ(model.getRootPath(), "E:/dir");
  parent.deleted = {Entry(u"dir", true)};
  model.on_change_dir(parent);
  EXPECT_EQ(model.getRootPath(), "E:/");
  EXPECT_EQ(Names(model), (QSet<QString>{"dir", "top.txt"}));
  EXPECT_EQ(model.getFilePath(model.indexOfPath("E:/top.txt")), "E:/top.txt");
}

TEST_F(CartridgeModelTest, FullListingBecomesAChangeSet) {
  FileListJOVTableModel model("E:/dir", drive_, nullptr);
  Tester tester(&model, kFatal);
  model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"a"), Attribute(1)}, {Entry(u"b"), Attribute(2)}});
  DirectoryInformation listing;
  listing.path = u"E:/dir";
  JOVFileAttribute hashed = Attribute(1);
  hashed.hashText = "d41d8cd98f00b204e9800998ecf8427e";
  listing.entries = {{Entry(u"a"), hashed}, {Entry(u"b"), Attribute(20)}, {Entry(u"n"), std::nullopt}};
  model.on_change_dir(listing);
  EXPECT_EQ(Names(model), (QSet<QString>{"a", "b", "n"}));
  EXPECT_EQ(model.data(model.indexOfPath("E:/dir/b").siblingAtColumn(3)).toString(), "0.01 KB (20 bytes)");
  // The MD5 alone changed: the row stayed as it was.
  EXPECT_EQ(model.data(model.indexOfPath("E:/dir/a").siblingAtColumn(6)).toString(), "");
}

TEST_F(CartridgeModelTest, GateAsksTheDriveForOneListing) {
  FileListJOVTableModel model("E:/dir", drive_, nullptr);
  qRegisterMetaType<std::shared_ptr<DirectoryInformation>>("std::shared_ptr<DirectoryInformation>");
  QSignalSpy listings(&model, &FileListJOVTableModel::directoryUpdatedListSignal);
  const auto watcher = JovFileWatchManager::getInstance()->getDriveWatcher("E:/", false);
  ASSERT_TRUE(watcher);
  // The watcher's reports pass its delay adapter: they are waited for.
  watcher->emitdirectoryChanged("E:/dir");
  watcher->emitdirectoryChanged("E:/dir");
  ASSERT_TRUE(WaitFor([&] { return model.gate().pendingPath == "E:/dir"; }));
  EXPECT_EQ(drive_->listRequests, 0);
  model.on_search_finishedSlot();
  ASSERT_TRUE(WaitFor([&] { return drive_->listRequests == 1; }));
  ASSERT_EQ(listings.count(), 1);
  EXPECT_EQ(listings.front().at(1).value<const JOVFilerFileListModel*>(), &model);
  model.notifyDiffEndSlot();
  EXPECT_FALSE(model.gate().requestInFlight);
  watcher->emitdirectoryChanged("E:/other");
  EXPECT_FALSE(WaitFor([&] { return drive_->listRequests > 1; }, 800));
  // An unavailable drive lists as empty.
  drive_->unavailable = true;
  std::vector<JOVFileItemPtr> fresh;
  model.reListupFiles("E:/dir", fresh);
  EXPECT_TRUE(fresh.empty());
}

// ---- FTP folders and sites --------------------------------------------------------------------------

class ScriptedHost : public FtpImpl {
 public:
  using FtpImpl::FtpImpl;
  bool isLoggedIn() const override { return true; }
  bool openList(const QString& path, FtpListHandle& handle) override {
    requested = path;
    next = 0;
    return path != "/refused";
  }
  bool nextFileInfo(const FtpListHandle&, FtpFileInfo& info) override {
    if (next >= entries.size()) return false;
    info = entries[next++];
    return true;
  }
  bool closeList(const FtpListHandle&) override {
    ++closed;
    return listingEnds;
  }

  QString requested;
  QList<FtpFileInfo> entries;
  qsizetype next = 0;
  int closed = 0;
  bool listingEnds = true;  // false: the listing breaks off
};

class ScriptedManager : public FtpManager {
 public:
  std::shared_ptr<ScriptedHost> last;

 protected:
  std::shared_ptr<FtpImpl> createHost(const FtpHostInfo& info) override {
    last = std::make_shared<ScriptedHost>(info);
    return last;
  }
};

FtpFileInfo FtpEntry(const QString& name, bool folder = false) {
  FtpFileInfo info("h", "/");
  info.name = name;
  info.dir = folder;
  info.fileSize = 1;
  return info;
}

TEST(FtpModel, ListsServerPathsAsPlainText) {
  auto manager = std::make_shared<ScriptedManager>();
  FtpHostInfo host;
  host.hostName = "h";
  manager->setHosts({host});
  JOVFilerShell::setFtpManager(manager);
  manager->last->entries = {FtpEntry("x"), FtpEntry("y", true)};

  FileListFTPTableModel model("ftp://h/a#b/x%41/s p?q", nullptr);
  Tester tester(&model, kFatal);
  std::vector<JOVFileItemPtr> fresh;
  model.reListupFiles("ftp://h/a#b/x%41/s p?q", fresh);
  EXPECT_EQ(manager->last->requested, "/a#b/x%41/s p?q");
  EXPECT_EQ(fresh.size(), 2u);
  EXPECT_EQ(manager->last->closed, 1);
  fresh.clear();
  model.reListupFiles("ftp://h", fresh);
  EXPECT_EQ(manager->last->requested, "/");
  fresh.clear();
  const size_t refused = LogCount("opendir error [ftp://h/refused]");
  model.reListupFiles("ftp://h/refused", fresh);
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(LogCount("opendir error [ftp://h/refused]"), refused + 1);
  EXPECT_FALSE(model.reListupFiles("ftp://unknown/x", fresh));
  EXPECT_TRUE(fresh.empty());
  // A listing that breaks off gives no rows, and the refresh's comparison takes nothing from it.
  manager->last->next = 0;
  manager->last->listingEnds = false;
  EXPECT_FALSE(model.reListupFiles("ftp://h/a", fresh));
  EXPECT_TRUE(fresh.empty());
  manager->last->listingEnds = true;

  model.on_append_filesFTP({FtpEntry("x"), FtpEntry("y", true), FtpEntry("x")});
  EXPECT_EQ(model.rowCount(), 3);
  const QModelIndex first = model.index(0, 0);
  EXPECT_FALSE(model.flags(first) & Qt::ItemIsEditable);
  EXPECT_EQ(model.getFilePath(model.index(1, 0)), "ftp://h/a#b/x%41/s p?q/y");
  model.on_change_dir({FtpEntry("z")}, {FtpEntry("x"), FtpEntry("none")});
  EXPECT_EQ(model.rowCount(), 3);
  manager->last->next = 0;
  manager->last->listingEnds = false;
  JOVFileItemList appended, removed, changed;
  EXPECT_FALSE(model.getDiffList("ftp://h/a#b/x%41/s p?q", appended, removed, changed));
  EXPECT_TRUE(removed.isEmpty());
  JOVFilerShell::setFtpManager(nullptr);
}

TEST(RootLists, RootPathsAndPaths) {
  FTPSiteListTableModel sites("whatever", nullptr);
  DriveListTableModel_Local drives("whatever", nullptr);
  DriveListTableModel cartridges(":JOVDriveRoot:", nullptr);
  EXPECT_EQ(sites.getRootPath(), "");
  EXPECT_EQ(drives.getRootPath(), "");
  EXPECT_TRUE(sites.isRootList());
  EXPECT_TRUE(cartridges.isRootList());
  EXPECT_EQ(cartridges.columnCount(), 8);
  EXPECT_FALSE(FileListFTPTableModel("C:", nullptr).isRootList());
  EXPECT_FALSE(FileListFTPTableModel(":", nullptr).isRootList());
  EXPECT_TRUE(FileListFTPTableModel(":FTPRoot:", nullptr).isRootList());
}

// The root lists filled directly (their own filling comes with the drive and site lists).
template <typename Model>
class Filled : public Model {
 public:
  Filled() : Model(":JOVDriveRoot:", nullptr) {}
  using JOVFilerFileListModel::appendRows;
};

TEST(RootLists, DriveAndHostRows) {
  auto loaded = std::make_shared<FakeDrive>();
  auto empty = std::make_shared<FakeDrive>();
  empty->root = u"F:/";
  empty->loaded = false;
  Filled<DriveListTableModel> drives;
  Tester driveTester(&drives, kFatal);
  drives.appendRows({std::make_shared<JOVFileListItem_JovDrive>(loaded), std::make_shared<JOVFileListItem_JovDrive>(empty)},
                    true);
  EXPECT_EQ(drives.getFilePath(drives.index(0, 0)), "E:/");
  EXPECT_EQ(drives.getFilePath(drives.index(1, 0)), "");
  EXPECT_EQ(drives.data(drives.index(0, 0)).toString(), "ARCHIVE (E:/)");
  EXPECT_EQ(drives.data(drives.index(0, 0), Qt::EditRole).toString(), "ARCHIVE");
  EXPECT_FALSE(drives.data(drives.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
  loaded->unavailable = true;
  EXPECT_EQ(drives.data(drives.index(0, 0), Qt::EditRole).toString(), "ARCHIVE (E:/)") << "kind 8: its name";
  EXPECT_EQ(drives.data(drives.index(0, 4), Qt::ToolTipRole).toString(), "used by the utility");
  EXPECT_EQ(drives.getFilePath(drives.index(0, 0)), "E:/");
  EXPECT_FALSE(drives.data(drives.index(0, 3)).isValid());

  Filled<FTPSiteListTableModel> sites;
  Tester siteTester(&sites, kFatal);
  sites.appendRows({std::make_shared<JOVFileListItem_FTPHost>("ftp.example.org", 1)}, true);
  bool isDir = false;
  EXPECT_EQ(sites.getFilePath(sites.index(0, 0), isDir), "ftp://ftp.example.org/");
  EXPECT_TRUE(isDir);
  EXPECT_FALSE(sites.data(sites.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());

  Filled<DriveListTableModel_Local> locals;
  Tester localTester(&locals, kFatal);
  locals.appendRows({std::make_shared<JOVFileListItem_LocalDrive>(QFileInfo("C:/"))}, true);
  EXPECT_EQ(locals.getFilePath(locals.index(0, 0)), "C:/");
  EXPECT_EQ(locals.data(locals.index(0, 0)).toString(), "Local Disk (C:)");
}

// ---- Search results ---------------------------------------------------------------------------------

TEST_F(LocalModelTest, LocalSearchHits) {
  SearchResultFileListTableModel model("L:/", nullptr);
  Tester tester(&model, kFatal);
  model.on_append_filesLocal(Infos({"a", "b"}));
  model.on_append_fileLocal(Info("list/sub"));
  EXPECT_EQ(model.rowCount(), 3);
  const QModelIndex a = model.index(0, 0);
  EXPECT_EQ(model.data(a.siblingAtColumn(7)).toString(), "L:\\list");
  EXPECT_EQ(model.headerData(7, Qt::Horizontal).toString(), "Path");
  EXPECT_FALSE(model.data(a.siblingAtColumn(5)).isValid());
  EXPECT_EQ(model.getFilePath(a), "L:/list/a");
  EXPECT_TRUE(model.setData(a, "L:/list/c", Qt::EditRole));
  EXPECT_EQ(model.getFilePath(a), "L:/list/a");
  EXPECT_TRUE(model.setData(a, "L:/list/c", Qt::DisplayRole));
  EXPECT_EQ(model.getFilePath(a), "L:/list/c");
  EXPECT_FALSE(model.setData(a.siblingAtColumn(1), "L:/list/d", Qt::DisplayRole));
  EXPECT_FALSE(model.setData(model.index(9, 0), "L:/list/d", Qt::DisplayRole));
  // A deletion finds a hit by its own path.
  model.deleteListSlot({"L:/list/b"}, nullptr);
  EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(CartridgeModelTest, CartridgeSearchHits) {
  SearchResultJOVListTableModel model("E:/", nullptr);
  Tester tester(&model, kFatal);
  model.on_append_filesJOV({JOVSearchHit{Entry(u"a"), Attribute(1), "E:/dir/a"},
                            JOVSearchHit{Entry(u"b"), Attribute(2), "E:/dir/b"}});
  ASSERT_EQ(model.rowCount(), 2);
  const QModelIndex a = model.index(0, 0);
  EXPECT_EQ(model.data(a.siblingAtColumn(7)).toString(), "E:\\dir");
  EXPECT_EQ(model.data(a.siblingAtColumn(7), 14).toString(), "E:\\dir");
  EXPECT_FALSE(model.data(a.siblingAtColumn(7), Qt::ToolTipRole).isValid());
  EXPECT_EQ(model.data(a.siblingAtColumn(5)).toString(), "1");
  EXPECT_TRUE(model.setData(a, "E:/dir/b", Qt::DisplayRole));
  EXPECT_EQ(model.data(a.siblingAtColumn(3)).toString(), "0.00 KB (2 bytes)");
  // Both hits are now E:/dir/b: one deletion removes one row.
  model.deleteListSlot({"E:/dir/b"}, nullptr);
  EXPECT_EQ(model.rowCount(), 1);
}

}  // namespace
}  // namespace divar_testing

#include "file_list_model_test.moc"
