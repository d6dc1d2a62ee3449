// The deletion dialog on the machine booted in the test process: a folder of the emulated cartridge
// with files and a sub-folder, listed through the drive object and removed under exclusive access,
// which is given back afterwards.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "JOVDriveObject.h"
#include "JOVDriveObjectProxy.h"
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
  bool errorBox = false;
  QPointer<QTimer> watch = WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    errorBox = true;
    box->button(QMessageBox::Close)->click();
  });
  {
    JOVProgressMessageDialog dialog({DeleteItem{QStringLiteral("E:/del"), true, proxy}}, false);
    dialog.exec();
  }
  delete watch.data();
  EXPECT_FALSE(errorBox);
  EXPECT_EQ(GetFileAttributesW(u"E:\\del"), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(u"E:\\keep.txt"), INVALID_FILE_ATTRIBUTES);
  // The drive was given back: exclusive access can be taken again.
  bool failed = false;
  EXPECT_TRUE(drive->prepareExclusiveAccess(failed));
  drive->releaseExclusiveAccess();
}

}  // namespace
}  // namespace divar_testing
