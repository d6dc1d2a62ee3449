// The folder watchers: counted watch entries, the ignore list that holds a change back and reports it
// once, local folders followed through inotify, and the watch manager's one watcher per cartridge drive.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>

#include <set>
#include <thread>

#include "JOVExplorerEngine.h"
#include "JOVFilerGUICommon.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVFilerShell.h"
#include "JOVUtil.h"
#include "JovFileWatchManager.h"
#include "base/time.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

class LocalWatcherTest : public LocalDriveTest {
 protected:
  // What reached the views, in order.
  QStringList Reported() const { return reported_; }
  void SetUp() override {
    LocalDriveTest::SetUp();
    QObject::connect(&watcher_, &LocalDriveFileSystemWatcher::directoryChanged_fromWatcher, &watcher_,
                     [this](const QString& path) { reported_ << path; });
  }
  LocalDriveFileSystemWatcher watcher_;
  QStringList reported_;
};

TEST_F(LocalWatcherTest, CountsItsPathsAndSkipsFtpAndNetworkPaths) {
  MakeFolder("dir");
  watcher_.addPath("L:/dir");
  watcher_.addPath("L:\\dir");  // the same folder in the other separator form
  EXPECT_EQ(watcher_.refCount("L:/dir"), 2);
  watcher_.removePath("L:/dir");
  EXPECT_EQ(watcher_.refCount("L:/dir"), 1);
  EXPECT_EQ(watcher_.directories(), QStringList{"L:/dir"});
  watcher_.removePath("L:/dir");
  EXPECT_FALSE(watcher_.isWatched("L:/dir"));
  EXPECT_TRUE(watcher_.directories().isEmpty());
  watcher_.removePath("L:/dir");  // not watched: nothing happens
  for (const char* skipped : {"ftp://host/dir", "//server/share", "\\\\server\\share"}) {
    watcher_.addPath(skipped);
    EXPECT_FALSE(watcher_.isWatched(skipped)) << skipped;
  }
  watcher_.addIgnorePath("ftp://host/dir");
  watcher_.changeDirectoryCheck("ftp://host/dir");
  watcher_.removeIgnorePath("ftp://host/dir");
}

TEST_F(LocalWatcherTest, RemovingAFolderAndAllUnderItDropsOneReferenceEach) {
  for (const char* folder : {"a/b/c", "ab"}) MakeFolder(folder);
  for (const char* path : {"L:/a", "L:/a/b", "L:/a/b", "L:/a/b/c", "L:/ab"}) watcher_.addPath(path);
  watcher_.removePath_allunder("L:/a");
  EXPECT_EQ(watcher_.recordedPaths(), (QStringList{"L:/a/b", "L:/ab"}));
  EXPECT_EQ(watcher_.refCount("L:/a/b"), 1);
  EXPECT_EQ(watcher_.refCount("L:/ab"), 1);
}

TEST_F(LocalWatcherTest, AChangeOnDiskIsReportedOnce) {
  MakeFolder("dir");
  watcher_.addPath("L:/dir");
  QSignalSpy seen(&watcher_, &FilerFileSystemWatcher::directoryChanged);
  MakeFile("dir/new.txt", 3);
  MakeFile("dir/other.txt", 3);
  ASSERT_TRUE(WaitFor([&] { return !reported_.isEmpty(); }));
  EXPECT_EQ(reported_.front(), "L:/dir");
  EXPECT_FALSE(seen.isEmpty());
  // The two creations never come as two reports within one interval.
  WaitFor([] { return false; }, 700);
  EXPECT_LE(reported_.size(), 2);
  EXPECT_EQ(reported_.count("L:/dir"), reported_.size());
}

TEST_F(LocalWatcherTest, IgnoredFolderReportsOnceWhenReleased) {
  MakeFolder("dir");
  watcher_.addPath("L:/dir");
  QSignalSpy seen(&watcher_, &FilerFileSystemWatcher::directoryChanged);
  // Two operations ignore the folder, one in each separator form.
  watcher_.addIgnorePath("L:\\dir");
  watcher_.addIgnorePath("L:/dir");
  MakeFile("dir/renamed.txt");
  ASSERT_TRUE(WaitFor([&] { return !seen.isEmpty(); }));
  watcher_.changeDirectoryCheck("L:\\dir");  // a report in the other form is held back as well
  watcher_.emitIgnoredChange("L:/dir");      // two operations still run: nothing yet
  watcher_.removeIgnorePath("L:/dir");
  EXPECT_FALSE(WaitFor([&] { return !reported_.isEmpty(); }, 700));
  watcher_.removeIgnorePath("L:\\dir");
  ASSERT_TRUE(WaitFor([&] { return !reported_.isEmpty(); }));
  EXPECT_EQ(reported_, QStringList{"L:/dir"});
  // Released without a change meanwhile: nothing.
  watcher_.addIgnorePath("L:/dir");
  watcher_.removeIgnorePath("L:/dir");
  EXPECT_FALSE(WaitFor([&] { return reported_.size() > 1; }, 700));
  // One operation left: its held-back change can be reported while the entry stays.
  watcher_.addIgnorePath("L:/dir");
  watcher_.changeDirectoryCheck("L:/dir");
  watcher_.emitIgnoredChange("L:/dir");
  ASSERT_TRUE(WaitFor([&] { return reported_.size() == 2; }));
  watcher_.removeIgnorePath("L:/dir");
  EXPECT_FALSE(WaitFor([&] { return reported_.size() > 2; }, 700));
}

// ---- Watch manager ----------------------------------------------------------------------------------

class Cartridge : public FakeDrive {
 public:
  bool isWritable() override { return writable; }
  bool getChildListNodeTest(const std::u16string& folder) override { return existing.count(folder) > 0; }
  bool writable = true;
  std::set<std::u16string> existing;
};

class WatchManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e_->root = u"E:/";
    ee_->root = u"EE:/";
    JOVFilerShell::setDriveList({e_, ee_});
    manager_ = std::make_unique<JovFileWatchManager>(engine_.get());
  }
  void TearDown() override {
    manager_.reset();
    JOVFilerShell::setDriveList({});
  }

  std::shared_ptr<JOVExplorerEngine> engine_ = JOVExplorerEngine::getJOVExplorerEngine();
  std::shared_ptr<Cartridge> e_ = std::make_shared<Cartridge>();
  std::shared_ptr<Cartridge> ee_ = std::make_shared<Cartridge>();
  std::unique_ptr<JovFileWatchManager> manager_;
};

TEST_F(WatchManagerTest, RoutesPathsToTheWatcherOfTheirDrive) {
  manager_->addPath("EE:/x");
  manager_->addPath("E:/a");
  manager_->addPath("E:/a/b");
  manager_->addPath("ftp://host/a");
  ee_->root = u"E:/ee/";
  manager_->addPath("E:/ee/x");  // the first drive of the list whose root text begins the path
  ee_->root = u"EE:/";
  const auto e = manager_->getDriveWatcher("E:/", false);
  const auto ee = manager_->getDriveWatcher("EE:/", false);
  ASSERT_TRUE(e && ee);
  EXPECT_EQ(e->recordedPaths(), (QStringList{"E:/a", "E:/a/b", "E:/ee/x"}));
  EXPECT_EQ(ee->recordedPaths(), QStringList{"EE:/x"});
  manager_->removePath("E:/a");
  EXPECT_EQ(e->recordedPaths(), QStringList{"E:/ee/x"});
  EXPECT_FALSE(manager_->getDriveWatcher("F:/", true));
}

TEST_F(WatchManagerTest, FollowsMediaLabelsAndWatchStops) {
  // Ejected, failed or disconnected: the watcher goes with its paths.
  manager_->addPath("E:/a");
  for (auto signal : {&JOVExplorerEngine::on_mediaEject, &JOVExplorerEngine::on_driveError,
                      &JOVExplorerEngine::on_driveDisconnected}) {
    ASSERT_TRUE(manager_->getDriveWatcher("E:/", true));
    emit(engine_.get()->*signal)(u"E:/");
    EXPECT_FALSE(manager_->getDriveWatcher("E:/", false));
  }
  // Without a cartridge a path makes no watcher; a cartridge back makes a fresh one.
  e_->loaded = false;
  manager_->addPath("E:/a");
  EXPECT_FALSE(manager_->getDriveWatcher("E:/", false));
  e_->loaded = true;
  emit engine_->on_driveOK(u"E:/");
  ASSERT_TRUE(manager_->getDriveWatcher("E:/", false));
  EXPECT_TRUE(manager_->getDriveWatcher("E:/", false)->recordedPaths().isEmpty());

  // A new root text moves the watched paths with their counts.
  manager_->addPath("E:/a");
  manager_->addPath("E:/a");
  e_->root = u"G:/";
  emit engine_->on_volumenameChange(u"E:/", u"G:/");
  const auto moved = manager_->getDriveWatcher("G:/", false);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(manager_->getDriveWatcher("E:/", false));
  EXPECT_EQ(moved->recordedPaths(), QStringList{"G:/a"});
  EXPECT_EQ(moved->refCount("G:/a"), 2);
  emit engine_->on_volumenameChange(u"Q:/", u"R:/");  // no watcher: only logged

  // A watch stop keeps the paths; a drive without watcher still releases the engine.
  JOVUtil::WatchStop stop;
  emit engine_->on_watchStop(u"G:/", &stop);
  EXPECT_FALSE(stop.isLocked());
  EXPECT_TRUE(stop.stopped);
  EXPECT_FALSE(moved->isWatching());
  EXPECT_EQ(moved->recordedPaths(), QStringList{"G:/a"});
  JOVUtil::WatchStop unknown;
  emit engine_->on_watchStop(u"Z:/", &unknown);
  EXPECT_FALSE(unknown.isLocked());
  EXPECT_FALSE(unknown.stopped);
}

TEST_F(WatchManagerTest, DeletedCartridgeFolderReportsItsParentPastTheIgnoreList) {
  const auto watcher = manager_->getDriveWatcher("E:/", true);
  ASSERT_TRUE(watcher);
  QStringList asked;
  QObject::connect(watcher.get(), &JOVDriveFileSystemWatcher::isNeedUpdateListSignal, watcher.get(),
                   [&](const QString& path, std::vector<const JOVFilerFileListModel*>&) { asked << path; },
                   Qt::DirectConnection);
  e_->existing = {u"\\dir"};
  watcher->addIgnorePath("E:/");
  watcher->directoryChanged_ex("E:/dir/gone");  // no such folder: its parent
  watcher->directoryChanged_ex("E:/");          // the root: through the ignore list
  ASSERT_TRUE(WaitFor([&] { return !asked.isEmpty(); }));
  EXPECT_FALSE(WaitFor([&] { return asked.size() > 1; }, 700));
  EXPECT_EQ(asked, QStringList{"E:/dir"});
}

// ---- Drops ------------------------------------------------------------------------------------------

class DropTest : public WatchManagerTest {
 protected:
  void TearDown() override {
    JOVFilerGUICommon::setJobManagerStatusQuery(nullptr);
    WatchManagerTest::TearDown();
  }
  static std::unique_ptr<QMimeData> Data(const QStringList& paths, bool named = true) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls << (path.startsWith("ftp://") ? QUrl(path) : QUrl::fromLocalFile(path));
    JOVFilerGUICommon::setUrlsToMimeData(urls, data.get());
    if (!named) data->removeFormat(JOVFilerGUICommon::NAME_KEY);
    return data;
  }
};

TEST_F(DropTest, DropsAreClassifiedAsTheTableSays) {
  ee_->root = u"F:/";
  struct Case {
    QStringList sources;
    QString destination;
    int mode;
    int expected;
  };
  const Case cases[] = {
      {{"C:/a/f.txt"}, "C:/b", 2, 1},                // inside one local drive
      {{"C:/a/f.txt"}, "D:/b", 2, 0},                // between local drives
      {{"C:/a"}, "c:/A/sub", 2, 0},                  // into itself, whatever the case
      {{"C:/a/f.txt"}, "C:/a", 2, 0},                // onto its own folder
      {{"E:/dir/f"}, "E:/other", 2, 2},              // inside one cartridge
      {{"E:/dir"}, "E:/dir/sub", 2, 0},              // into itself on a cartridge
      {{"E:/dir/f"}, "F:/", 2, 3},                   // between cartridges
      {{"E:/"}, "F:/", 2, 0},                        // a whole cartridge alone
      {{"E:/", "E:/dir"}, "F:/", 2, 3},              // a root among others
      {{"E:/dir/f"}, "C:/b", 2, 3},                  // from a cartridge
      {{"C:/a/f.txt"}, "E:/dir", 2, 3},              // onto a cartridge
      {{"E:/dir/f"}, "ftp://host/dir", 2, 0},        // cartridge to FTP
      {{"ftp://host/dir/f"}, "E:/dir", 2, 3},        // FTP to cartridge
      {{"C:/a/f.txt"}, "E:/dir", 1, 0},              // onto a link item of the list
      {{"E:/dir/f", "F:/x"}, "C:/b", 2, 0},          // sources on two cartridges
      {{""}, "E:/dir", 2, 3},                        // an empty text is one local part
      {{"C:/a/f.txt"}, ":JOVDriveRoot:", 2, 0},      // a tree root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data(c.sources).get(), c.destination, c.mode),
              c.expected)
        << c.sources.join(",").toStdString() << " -> " << c.destination.toStdString();
  }
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"C:/a/f"}, false).get(), "C:/b", 2), 0);
  // A write-protected, empty or unavailable cartridge takes nothing; busy jobs stop moves only.
  ee_->writable = false;
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"E:/dir/f"}).get(), "F:/", 2), 0);
  e_->loaded = false;
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"E:/dir/f"}).get(), "C:/b", 2), 0);
  e_->loaded = true;
  JOVFilerGUICommon::setJobManagerStatusQuery([] { return 2; });
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"C:/a/f.txt"}).get(), "C:/b", 2), 0);
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"E:/dir/f"}).get(), "E:/other", 2), 0);
  EXPECT_EQ(JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist(Data({"E:/dir/f"}).get(), "C:/b", 2), 3);
}

TEST_F(DropTest, PathsRootsAndRecords) {
  EXPECT_FALSE(JOVFilerGUICommon::isRootNodeItemPathName(":"));
  EXPECT_TRUE(JOVFilerGUICommon::isRootNodeItemPathName("::"));
  EXPECT_TRUE(JOVFilerGUICommon::isRootNodeItemPathName(":FTPRoot:"));
  std::shared_ptr<JOVDriveObjectProxy> drive;
  EXPECT_FALSE(isJOVDrivePath("e:/dir", drive));  // letter case counts
  EXPECT_TRUE(isJOVDrivePath("EE:/dir", drive));
  EXPECT_EQ(drive, ee_);
  const struct {
    QString path;
    bool onCartridge;
    bool root;
  } records[] = {{"E:/", true, true},         {"E:/dir", true, false},          {"ftp://host/", false, true},
                 {"ftp://host", false, false}, {"ftp://host/dir/", false, false}, {"C:/", false, true},
                 {"C:/a", false, false},       {"", false, false}};
  for (const auto& r : records) {
    JOVFilerGUICommon::FilerFileInfo info{r.path};
    EXPECT_EQ(info.isOnJOVDrive(), r.onCartridge) << r.path.toStdString();
    EXPECT_EQ(info.isRoot(), r.root) << r.path.toStdString();
    JOVFilerGUICommon::FilerFileInfo copy = info;
    EXPECT_EQ(copy.attr, info.attr);  // copies share the classification
  }
  QMimeData empty;
  JOVFilerGUICommon::setUrlsToMimeData({}, &empty);
  EXPECT_TRUE(empty.formats().isEmpty());
}

// ---- Information broadcaster -----------------------------------------------------------------------

TEST(InformationBroadcaster, ReachesViewsOnceFromAnyThread) {
  JOVFilerInformationBroadcaster* broadcaster = JOVFilerInformationBroadcaster::getInstance();
  QSignalSpy vanished(broadcaster, &JOVFilerInformationBroadcaster::PathVanishNotify);
  QSignalSpy refreshed(broadcaster, &JOVFilerInformationBroadcaster::refreshFTPHostNotify);
  broadcaster->PathVanish("E:/gone");
  ASSERT_EQ(vanished.count(), 1);
  EXPECT_EQ(vanished.front().front().toString(), "E:/gone");
  broadcaster->refreshFTPHost();
  EXPECT_EQ(refreshed.count(), 1);
  // From the engine's thread the notice reaches a view queued, in the view's thread.
  QObject view;
  QString hostSeen;
  QObject::connect(broadcaster, &JOVFilerInformationBroadcaster::ConnectFTPHostNotify, &view,
                   [&](const QString& host) { hostSeen = host; });
  std::thread([&] { JOVFilerInformationBroadcaster::getInstance()->ConnectFTPHost("ftp.example"); }).join();
  EXPECT_TRUE(hostSeen.isEmpty());
  ASSERT_TRUE(WaitFor([&] { return !hostSeen.isEmpty(); }));
  EXPECT_EQ(hostSeen, "ftp.example");
}

}  // namespace
}  // namespace divar_testing
