// The deletion dialog on the machine booted in the test process: a folder of the emulated cartridge
// with files and a sub-folder, listed through the drive object and removed under exclusive access,
// which is given back afterwards; a drive whose exclusive access another holder keeps is left alone
// with the lock-error request instead of the error box; search hits on two cartridges, each drive
// taken exclusively and each hit's folder released.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>

#include <gtest/gtest.h>

#include "JOVDriveObject.h"
#include "JOVDriveObjectProxy.h"
#include "JOVLock.h"
#include "JOVProgressMessageDialog.h"
#include "LibDriveImpl.h"
#include "divar_qt.h"
#include "drive_events.h"
#include "drive_road_fixture.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

class DeletionRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartHandler());
  }
  void MakeFile(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  // Runs the deletion of the items; true when the error box showed. `lockErrors` counts the
  // lock-error requests, `released` gets the folders the views were asked to leave (on the worker's
  // thread, read once the dialog has ended).
  bool Delete(const QList<DeleteItem>& items, int* lockErrors = nullptr, QStringList* released = nullptr) {
    bool errorBox = false;
    QPointer<QTimer> watch = WhenModalOf<QMessageBox>([&](QMessageBox* box) {
      errorBox = true;
      box->button(QMessageBox::Close)->click();
    });
    {
      JOVProgressMessageDialog dialog(items, false);
      if (lockErrors) {
        QObject::connect(&dialog, &JOVProgressMessageDialog::emit_lockErrorDialogRequest, &dialog,
                         [lockErrors] { ++*lockErrors; });
      }
      if (released) {
        QObject::connect(&dialog, &JOVProgressMessageDialog::beginEditFolder, &dialog,
                         [released](QString folder, JOVUtil::Lock* lock) {
                           released->append(folder);
                           lock->unlock();
                         },
                         Qt::DirectConnection);
      }
      dialog.exec();
    }
    delete watch.data();
    return errorBox;
  }
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
};

TEST_F(DeletionRoadTest, ACartridgeFolderRemovedUnderExclusiveAccess) {
  Watchdog watchdog("cartridge deletion hangs");
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\del", error), LibDriveIf::MakeDirSuccess);
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\del\\sub", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(MakeFile(u"E:\\del\\one.txt"));
  ASSERT_NO_FATAL_FAILURE(MakeFile(u"E:\\del\\sub\\two.txt"));
  ASSERT_NO_FATAL_FAILURE(MakeFile(u"E:\\keep.txt"));
  auto drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
  auto proxy = JOVDriveObjectProxy::findOrCreateProxy(drive);
  EXPECT_FALSE(Delete({DeleteItem{QStringLiteral("E:/del"), true, proxy}}));
  EXPECT_EQ(GetFileAttributesW(u"E:\\del"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"E:\\keep.txt"), INVALID_FILE_ATTRIBUTES);
  // The drive was given back: exclusive access can be taken again.
  bool failed = false;
  EXPECT_TRUE(drive->prepareExclusiveAccess(failed));
  drive->releaseExclusiveAccess();
}

TEST_F(DeletionRoadTest, ADriveHeldExclusivelyElsewhereIsLeftAloneWithTheLockErrorRequest) {
  Watchdog watchdog("deletion of a held drive hangs");
  ASSERT_NO_FATAL_FAILURE(MakeFile(u"E:\\held.txt"));
  auto drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
  drive->setSleeper([](uint32_t) {});
  auto proxy = JOVDriveObjectProxy::findOrCreateProxy(drive);
  // Another opener of the volume holds its exclusive access mode.
  LibDriveImpl other;
  HANDLE holder = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(other.openVolume(u"E:", false, &holder, false));
  ASSERT_TRUE(other.enterExclusiveMode(&holder));
  int lockErrors = 0;
  EXPECT_FALSE(Delete({DeleteItem{QStringLiteral("E:/held.txt"), false, proxy}}, &lockErrors));
  EXPECT_EQ(lockErrors, 1);
  EXPECT_NE(GetFileAttributesW(u"E:\\held.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(drive->isExclusive());

  // Given back: the same deletion goes through.
  other.exitExclusiveMode(&holder);
  other.closeVolume(&holder);
  lockErrors = 0;
  EXPECT_FALSE(Delete({DeleteItem{QStringLiteral("E:/held.txt"), false, proxy}}, &lockErrors));
  EXPECT_EQ(lockErrors, 0);
  EXPECT_EQ(GetFileAttributesW(u"E:\\held.txt"), INVALID_FILE_ATTRIBUTES);
}

// The drive access of a cartridge drive, counting its entries into exclusive mode.
class ExclusiveCountingDrive : public LibDriveImpl {
 public:
  explicit ExclusiveCountingDrive(std::atomic<int>& entered) : entered_(entered) {}
  bool enterExclusiveMode(HANDLE* handle) override {
    const bool entered = LibDriveImpl::enterExclusiveMode(handle);
    if (entered) ++entered_;
    return entered;
  }

 private:
  std::atomic<int>& entered_;
};

class TwoCartridgeDeletionTest : public DeletionRoadTest {
 protected:
  void SetUp() override {
    secondUnit_ = true;
    ASSERT_NO_FATAL_FAILURE(DeletionRoadTest::SetUp());
  }
};

TEST_F(TwoCartridgeDeletionTest, SearchHitsOnTwoCartridgesAreRemovedUnderEachDrivesExclusiveAccess) {
  Watchdog watchdog("deletion on two cartridges hangs");
  DWORD error = 0;
  for (const char16_t* folder : {u"E:\\a", u"E:\\a\\hit", u"E:\\a\\hit\\sub", u"F:\\b", u"F:\\b\\hit", u"F:\\b\\hit\\sub"}) {
    ASSERT_EQ(LibDriveImpl::makeDirImpl(folder, error), LibDriveIf::MakeDirSuccess) << QString::fromStdU16String(folder).toStdString();
  }
  // The writer handler serves E: only: F:'s hit holds a folder.
  ASSERT_NO_FATAL_FAILURE(MakeFile(u"E:\\a\\hit\\one.txt"));
  std::atomic<int> enteredE{0}, enteredF{0};
  auto driveE = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<ExclusiveCountingDrive>(enteredE));
  auto driveF = std::make_shared<JOVDriveObject>(u"F:", engine_, std::make_unique<ExclusiveCountingDrive>(enteredF));
  QStringList released;
  EXPECT_FALSE(Delete({DeleteItem{QStringLiteral("E:/a/hit"), true, JOVDriveObjectProxy::findOrCreateProxy(driveE)},
                       DeleteItem{QStringLiteral("F:/b/hit"), true, JOVDriveObjectProxy::findOrCreateProxy(driveF)}},
                      nullptr, &released));
  EXPECT_EQ(released, (QStringList{"E:/a", "F:/b"}));
  EXPECT_EQ(enteredE.load(), 1);
  EXPECT_EQ(enteredF.load(), 1);
  EXPECT_FALSE(driveE->isExclusive() || driveF->isExclusive()) << "both given back";
  for (const char16_t* gone : {u"E:\\a\\hit", u"F:\\b\\hit"}) EXPECT_EQ(GetFileAttributesW(gone), INVALID_FILE_ATTRIBUTES);
  for (const char16_t* kept : {u"E:\\a", u"F:\\b"}) EXPECT_NE(GetFileAttributesW(kept), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace divar_testing
