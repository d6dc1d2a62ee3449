// The shell notifications of a cartridge drive on the machine booted in the test process: ejecting,
// loading and relabelling the cartridge in E: reach the engine as its medium and label messages.
#include <gtest/gtest.h>

#include <mutex>

#include "JOVExplorerApplication.h"
#include "JOVExplorerEnginePort.h"
#include "divar_qt.h"
#include "drive_road_fixture.h"
#include "win32/desktop.h"
#include "win32/file.h"

namespace divar_testing {
namespace {

class NotificationsRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    auto record = [this](const std::string& name) {
      return [this, name](const std::u16string& text) {
        std::lock_guard lock(mutex_);
        posts_.push_back(name + " " + QString::fromStdU16String(text).toStdString());
      };
    };
    engineCalls().postMediaInject = record("inject");
    engineCalls().postMediaEject = record("eject");
    engineCalls().postVolumeLabelChanged = record("label");
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(50));
    qApp->installNativeEventFilter(app());
    app()->setupSHChangeNotifyRegister();
    ASSERT_NE(app()->registration(), 0u);
  }
  void TearDown() override {
    app()->stopExplorerWatcher();
    qApp->removeNativeEventFilter(app());
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(1000));
    engineCalls() = JOVExplorerEnginePort();
    DriveRoadFixture::TearDown();
  }
  static JOVExplorerApplication* app() { return static_cast<JOVExplorerApplication*>(qApp); }
  void Jovcart(const std::vector<std::string>& args) {
    const Run run = Program(Bin("jovcart"), args);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.out;
  }
  bool posted(const std::string& post) {
    return WaitFor([&] {
      std::lock_guard lock(mutex_);
      return std::find(posts_.begin(), posts_.end(), post) != posts_.end();
    });
  }

  std::mutex mutex_;
  std::vector<std::string> posts_;
};

TEST_F(NotificationsRoadTest, EjectLoadAndRelabelReachTheEngine) {
  ASSERT_TRUE(SetVolumeLabelW(u"E:\\", u"ARCHIVE2"));
  EXPECT_TRUE(posted("label E:\\"));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  EXPECT_TRUE(posted("eject E:\\"));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "k300", "unit0"}));
  EXPECT_TRUE(posted("inject E:\\"));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(posts_.begin(), posts_.end(), "label E:\\"), 1) << "a load is not a label change";
}

}  // namespace
}  // namespace divar_testing
