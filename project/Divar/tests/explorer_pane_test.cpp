// The explorer tab pane offscreen over a temporary drive L: and a played cartridge drive E:: its form,
// the history of shown folders, the path line, the drive-information area with its media-cache
// workers, and the blocking of operations while a job group runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CustomLineEdit.h"
#include "ExplorerTabPane.h"
#include "ExplorerTreeView.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVTreeView.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

// A played drive with a media record; the worker's refresh can be held to see a second request.
class MediaDrive : public FakeDrive {
 public:
  bool isFibreChannelDrive() override { return false; }
  std::optional<JOVDriveObject::MediaCache> getMediaCache() override {
    std::lock_guard lock(mutex);
    return cache;
  }
  uint64_t getReservedJOVSize() override { return reserved; }
  bool getChildListNodeTest(const std::u16string& folder) override {
    return folders.count(u"E:" + QString::fromStdU16String(folder).replace(u'\\', u'/').toStdU16String()) > 0;
  }
  void updateMediaCache() override {
    std::unique_lock lock(mutex);
    ++updates;
    released.wait(lock, [this] { return !hold; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    released.notify_all();
  }
  int updateCount() {
    std::lock_guard lock(mutex);
    return updates;
  }

  std::optional<JOVDriveObject::MediaCache> cache;
  uint64_t reserved = 0;
  bool hold = false;

 private:
  std::mutex mutex;
  std::condition_variable released;
  int updates = 0;
};

class ExplorerPaneTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    MakeFolder("Desktop");
    drive_ = std::make_shared<MediaDrive>();
    drive_->folders[u"E:/"] = {{Entry(u"docs", true), Attribute(0)}};
    JOVFilerShell::setDriveList({drive_});
  }
  void TearDown() override {
    drive_->release();
    JOVFilerShell::setDriveList({});
    LocalDriveTest::TearDown();
  }

  std::unique_ptr<ExplorerTabPane> MakePane() {
    auto pane = std::make_unique<ExplorerTabPane>(nullptr, QString::fromStdString(Host("Desktop").string()));
    return pane;
  }

  // Selects the cartridge drive's row in the cartridge tree.
  static void SelectDrive(ExplorerTabPane& pane) {
    JOVTreeView* tree = pane.cartridgeTree();
    const QModelIndex drives = tree->model()->index(0, 0);
    tree->expand(drives);
    const QModelIndex drive = tree->model()->index(0, 0, drives);
    ASSERT_TRUE(drive.isValid());
    tree->setCurrentIndex(drive);
  }

  static QString UsedText(ExplorerTabPane& pane) { return pane.findChild<QLabel*>("label_used")->text(); }

  std::shared_ptr<MediaDrive> drive_;
};

TEST_F(ExplorerPaneTest, FormHasItsObjectsAndStartsWithTheAreaHiddenAndNoHistory) {
  auto pane = MakePane();
  for (const char* name : {"gridLayout", "widget", "pushButton_prevPath", "pushButton_nextPath", "splitter_3",
                           "lineEdit_path", "lineEdit_search", "pushButton", "splitter_2", "splitter",
                           "treeView_explorer", "treeView_JOV", "label_JOVVolumes", "label_volumelabel",
                           "threeValueProgressWidget_registered", "label_used", "treeView_details"}) {
    EXPECT_TRUE(pane->findChild<QObject*>(name)) << name;
  }
  EXPECT_EQ(pane->objectName(), "ExplorerTabPane");
  EXPECT_FALSE(pane->isDriveInfoShown());
  EXPECT_TRUE(pane->findChild<QPushButton*>("pushButton")->isHidden());
  EXPECT_FALSE(pane->findChild<QPushButton*>("pushButton_prevPath")->isEnabled());
  EXPECT_FALSE(pane->findChild<QPushButton*>("pushButton_nextPath")->isEnabled());
  EXPECT_EQ(pane->searchLine()->text(), "Search");
}

TEST_F(ExplorerPaneTest, HistoryKeepsOneEntryPerFolderAndStepsBackWithoutGrowing) {
  MakeFolder("a");
  MakeFolder("b");
  auto pane = MakePane();
  auto* prev = pane->findChild<QPushButton*>("pushButton_prevPath");
  auto* next = pane->findChild<QPushButton*>("pushButton_nextPath");
  emit pane->setPathToList("L:/a");
  emit pane->setPathToList("l:/A");  // the same folder in another case
  emit pane->setPathToList("L:/b");
  ASSERT_EQ(pane->getPathHistory().size(), 2);
  EXPECT_TRUE(prev->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  QSignalSpy shown(pane.get(), &ExplorerTabPane::prevNextButton);
  prev->click();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), "L:/a");
  EXPECT_EQ(pane->getPathHistory().size(), 2);
  EXPECT_FALSE(prev->isEnabled());
  EXPECT_TRUE(next->isEnabled());

  JOVFilerInformationBroadcaster::getInstance()->DisconnectFTPHost("127.0.0.1");
  ASSERT_TRUE(WaitFor([&] { return pane->getPathHistory().size() == 0; }));
  EXPECT_FALSE(prev->isEnabled());
  EXPECT_FALSE(next->isEnabled());
}

TEST_F(ExplorerPaneTest, PathLineFollowsALinkToAFolder) {
  MakeFolder("target/inner");
  MakeLink(Host("target").string(), "link");
  auto pane = MakePane();
  QSignalSpy shown(pane.get(), &ExplorerTabPane::setPathToList);
  pane->pathLine()->setText("L:\\link");
  QTest::keyClick(pane->pathLine(), Qt::Key_Return);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), "L:/target");
}

TEST_F(ExplorerPaneTest, AVanishedFolderMovesTheShownFolderToItsNearestExistingParent) {
  MakeFolder("a");
  drive_->folders[u"E:/"] = {};
  auto pane = MakePane();
  QSignalSpy shown(pane.get(), &ExplorerTabPane::setPathToList);
  struct Case {
    QString line, vanished, shownAfter;
  };
  const Case cases[] = {
      {"L:\\a\\b\\c", "L:/a/b", "L:/a"},  // the shown folder went: its nearest parent on disk
      {"L:\\a", "L:/a/x", ""},             // a folder below the shown one went: nothing changes
      {"E:\\docs\\sub", "E:/docs", "E:/"},  // on a cartridge the climb ends at the drive root
  };
  for (const Case& c : cases) {
    shown.clear();
    pane->pathLine()->setText(c.line);
    JOVFilerInformationBroadcaster::getInstance()->PathVanish(c.vanished);
    if (c.shownAfter.isEmpty()) {
      QCoreApplication::processEvents();
      EXPECT_TRUE(shown.isEmpty()) << c.vanished.toStdString();
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); })) << c.vanished.toStdString();
    EXPECT_EQ(shown.at(0).at(0).toString(), c.shownAfter);
  }
}

TEST_F(ExplorerPaneTest, DriveInformationAreaShowsTheMediaRecord) {
  struct Case {
    bool known;
    uint64_t total, free, reserved;
    uint8_t current, loaded, count;
    bool discValid;
    int used, registered;
    QString freeText, discText;
  };
  const Case cases[] = {
      // Capacity unknown: a full bar and "---".
      {false, 0, 0, 0, 1, 1, 12, true, 100, 0, "---", "Disc 1 / 12 (Loaded: 1)"},
      // Reserved above free space: zero free; disc numbers 0 and above 12 are "--".
      {true, 1000, 400, 500, 0, 13, 12, true, 60, 40, "0.00 KB", "Disc -- / 12 (Loaded: --)"},
      // Disc information not valid.
      {true, 1000, 1000, 0, 3, 3, 12, false, 0, 0, "0.97 KB", "Disc -- / -- (Loaded: --)"},
  };
  auto pane = MakePane();
  for (const Case& c : cases) {
    JOVDriveObject::MediaCache cache;
    cache.capacityValid = c.known;
    cache.capacity = c.total;
    cache.remaining = c.free;
    cache.discUsageValid = c.discValid;
    cache.lastWrittenDisc = c.current;
    cache.currentDisc = c.loaded;
    cache.totalDiscs = c.count;
    drive_->cache = cache;
    drive_->reserved = c.reserved;
    SelectDrive(*pane);
    pane->refreshJOVDriveInfo(true);
    ASSERT_TRUE(pane->isDriveInfoShown());
    const QString text = UsedText(*pane);
    EXPECT_TRUE(text.startsWith("Free space " + c.freeText + "\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n" + c.discText)) << text.toStdString();
    auto* bar = pane->findChild<JOVThreeValueProgressWidget*>("threeValueProgressWidget_registered");
    EXPECT_EQ(bar->getFirstValue(), c.used);
    EXPECT_EQ(bar->getSecondValue(), c.known ? c.registered : 0);
  }
  // No medium: the area goes.
  drive_->loaded = false;
  pane->refreshJOVDriveInfo(true);
  EXPECT_FALSE(pane->isDriveInfoShown());
}

TEST_F(ExplorerPaneTest, TwoRefreshesRunOneWorkerAndOneFollowUp) {
  JOVDriveObject::MediaCache cache;
  cache.capacityValid = true;
  cache.capacity = cache.remaining = 1 << 20;
  drive_->cache = cache;
  drive_->hold = true;
  auto pane = MakePane();
  SelectDrive(*pane);
  pane->refreshJOVDriveInfo(false);
  pane->refreshJOVDriveInfo(false);
  pane->refreshJOVDriveInfo(false);
  EXPECT_EQ(pane->mediaCacheThreadCount(), 1);
  ASSERT_TRUE(WaitFor([&] { return drive_->updateCount() == 1; }));
  drive_->release();
  ASSERT_TRUE(WaitFor([&] { return drive_->updateCount() == 2 && pane->mediaCacheThreadCount() == 0; }));
  EXPECT_EQ(drive_->updateCount(), 2);
  // The tab's deactivation stops the periodic refresh; activation starts it again.
  ASSERT_TRUE(pane->isDriveInfoTimerActive());
  pane->on_tabDeactived();
  EXPECT_FALSE(pane->isDriveInfoTimerActive());
  pane->on_tabActived();
  EXPECT_TRUE(pane->isDriveInfoTimerActive());
}

TEST_F(ExplorerPaneTest, PaneClosedWhileAWorkerRunsWaitsForIt) {
  JOVDriveObject::MediaCache cache;
  drive_->cache = cache;
  drive_->hold = true;
  auto pane = MakePane();
  SelectDrive(*pane);
  pane->refreshJOVDriveInfo(false);
  ASSERT_TRUE(WaitFor([&] { return drive_->updateCount() == 1; }));
  std::thread releaser([this] { drive_->release(); });
  pane.reset();  // joins the worker, which the releaser lets go
  releaser.join();
  EXPECT_EQ(drive_->updateCount(), 1);
}

}  // namespace
}  // namespace divar_testing
