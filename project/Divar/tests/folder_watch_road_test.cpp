// A cartridge folder watched on the machine booted in the test process: changes of E:\dir reach the
// views once per interval as "E:/dir", a burst of creations leaves no change unreported (the last
// listing holds every folder), a deleted watched folder reports its parent, and a watch stop silences the
// drive until the engine restarts it.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "FilerFileSystemWatcher.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "JOVUtil.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "win32/file.h"

namespace divar_testing {
namespace {

// The cartridge drive E: as the watcher sees it: folders tested and listed through the Win32 calls.
class WatchedDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return u"E:/"; }
  bool isMediaInjected() const override { return true; }
  bool getChildListNodeTest(const std::u16string& folder) override {
    return GetFileAttributesW((u"E:" + folder).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  void requestDirectoryUpdate(const QString& folder, const std::vector<const JOVFilerFileListModel*>& lists,
                              const std::vector<const JOVTreeView*>&) override {
    for (const JOVFilerFileListModel* list : lists) listFor(folder, list);
  }
  void listFor(const QString& folder, const JOVFilerFileListModel* list) {
    auto info = std::make_shared<DirectoryInformation>();
    info->path = folder.toStdU16String();
    WIN32_FIND_DATAW data{};
    const std::u16string pattern = QString(folder).replace(u'/', u'\\').toStdU16String() + u"\\*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::u16string name = data.cFileName;
        if (name != u"." && name != u"..") info->entries.push_back({JOVPath(name), std::nullopt});
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    emit directoryUpdatedListSignal(info, list);
  }
};

class FolderWatchRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    JOVFilerShell::setDriveList({drive_e_});
    ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir"));
    watcher_ = std::make_unique<JOVDriveFileSystemWatcher>(drive_e_);
    // A list that shows every folder asked about, and the listings the drive made for it.
    QObject::connect(watcher_.get(), &JOVDriveFileSystemWatcher::isNeedUpdateListSignal, watcher_.get(),
                     [this](const QString& path, std::vector<const JOVFilerFileListModel*>& lists) {
                       reported_ << path;
                       lists.push_back(kList);
                     },
                     Qt::DirectConnection);
    QObject::connect(drive_e_.get(), &JOVDriveObjectProxy::directoryUpdatedListSignal, watcher_.get(),
                     [this](std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel*) {
                       listed_ = int(info->entries.size());
                     });
  }
  void TearDown() override {
    watcher_.reset();
    JOVFilerShell::setDriveList({});
    DriveRoadFixture::TearDown();
  }

  void MakeDir(const std::u16string& path) {
    DWORD error = 0;
    ASSERT_EQ(drive_.makeDir(path, error), LibDriveIf::MakeDirSuccess) << error;
  }
  // Waits until the watch of E:/dir is armed (a probe folder made until one is reported), then until
  // the reports have settled.
  void Arm() {
    reported_.clear();
    for (int i = 0; reported_.isEmpty(); ++i) {
      ASSERT_LT(i, 100) << "the watch never reported";
      ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\probe" + QString::number(probes_++).toStdU16String()));
      WaitFor([&] { return !reported_.isEmpty(); }, 300);
    }
    while (WaitFor([&, seen = reported_.size()] { return reported_.size() > seen; }, 1200)) {
    }
    reported_.clear();
  }

  static inline const auto* const kList = reinterpret_cast<const JOVFilerFileListModel*>(0x10);
  std::shared_ptr<WatchedDrive> drive_e_ = std::make_shared<WatchedDrive>();
  std::unique_ptr<JOVDriveFileSystemWatcher> watcher_;
  QStringList reported_;
  int listed_ = -1;
  int probes_ = 0;
};

TEST_F(FolderWatchRoadTest, ChangesAreReportedOnceAndNoneIsLostInABurst) {
  watcher_->addPath("E:\\dir");  // reported in the "/" form it is kept in
  ASSERT_NO_FATAL_FAILURE(Arm());

  // One change: one report, and no second one.
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\one"));
  ASSERT_TRUE(WaitFor([&] { return !reported_.isEmpty(); }));
  EXPECT_EQ(reported_, QStringList{"E:/dir"});
  EXPECT_FALSE(WaitFor([&] { return reported_.size() > 1; }, 1500));

  // A burst while the watch re-arms after each report: the last listing holds every folder.
  const int before = listed_;
  constexpr int kBurst = 1000;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\b" + QString::number(i).toStdU16String()));
    if (i % 50 == 0) QCoreApplication::processEvents();
  }
  EXPECT_TRUE(WaitFor([&] { return listed_ == before + kBurst; }, 30000)) << listed_ << " of " << before + kBurst;
  // Coalesced: far fewer reports than changes.
  EXPECT_LT(reported_.size(), kBurst / 10);
}

// The cartridge tree watches a drive's root as "E:", a file list as "E:/": a change in the root reaches
// both, and either going leaves the other watched.
TEST_F(FolderWatchRoadTest, TheRootIsReportedInEveryFormItIsWatchedIn) {
  watcher_->addPath("E:");
  watcher_->addPath("E:/");
  watcher_->on_driveChanges({QString()}, false);  // what the drive's watch reports for a change in the root
  ASSERT_TRUE(WaitFor([&] { return reported_.size() >= 2; }));
  reported_.sort();
  EXPECT_EQ(reported_, (QStringList{"E:", "E:/"}));
  watcher_->removePath("E:/");
  EXPECT_EQ(watcher_->directories(), QStringList{"E:"});
  // Through the drive's watch (folders made until one is reported: the watch arms on its own thread).
  reported_.clear();
  for (int i = 0; i < 100 && !reported_.contains("E:"); ++i) {
    ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\made" + QString::number(i).toStdU16String()));
    WaitFor([&] { return reported_.contains("E:"); }, 1000);
  }
  EXPECT_TRUE(reported_.contains("E:"));
  EXPECT_FALSE(reported_.contains("E:/"));
}

TEST_F(FolderWatchRoadTest, DeletedFolderReportsItsParentAndAWatchStopSilencesTheDrive) {
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\sub"));
  watcher_->addPath("E:/dir");
  watcher_->addPath("E:/dir/sub");
  ASSERT_NO_FATAL_FAILURE(Arm());
  // A watched folder can be deleted; the drive no longer has it, so its parent is listed.
  ASSERT_TRUE(RemoveDirectoryW(u"E:\\dir\\sub"));
  ASSERT_TRUE(WaitFor([&] { return !reported_.isEmpty(); }));
  watcher_->directoryChanged_ex("E:/dir/sub");  // as a view reports the folder it saw go
  WaitFor([] { return false; }, 1200);
  EXPECT_TRUE(reported_.contains("E:/dir"));
  EXPECT_FALSE(reported_.contains("E:/dir/sub"));

  // Stopped before exclusive access: the paths stay recorded, nothing is watched.
  watcher_->removePath("E:/dir/sub");
  watcher_->fileWatchStop();
  EXPECT_TRUE(watcher_->directories().isEmpty());
  watcher_->addPath("E:/dir");
  EXPECT_EQ(watcher_->refCount("E:/dir"), 2);
  reported_.clear();
  ASSERT_NO_FATAL_FAILURE(MakeDir(u"E:\\dir\\quiet"));
  EXPECT_FALSE(WaitFor([&] { return !reported_.isEmpty(); }, 1500));
  // The engine's restart watches again and releases the engine.
  JOVUtil::Lock restart;
  emit drive_e_->on_fileWatchRestart(u"E:/", &restart);
  EXPECT_FALSE(restart.isLocked());
  EXPECT_EQ(watcher_->directories(), QStringList{"E:/dir"});
  ASSERT_NO_FATAL_FAILURE(Arm());
}

}  // namespace
}  // namespace divar_testing
