// The application object's notifications: the platform's messages turned into the engine's messages,
// a drive letter coming and going on the machine, the shell notifications registered again after the
// session's shell restarted, and moved to another window when the registered one closes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "JOVExplorerApplication.h"
#include "JOVExplorerEnginePort.h"
#include "MainWindow.h"
#include "base/dos_path.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/sessions.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;
using jov::win32::NotifyMessage;

// Records the engine messages the application posts.
class EngineRecorder {
 public:
  EngineRecorder() {
    JOVExplorerEnginePort& calls = engineCalls();
    calls.postDriveConnected = record("connected");
    calls.postDriveDisconnected = record("disconnected");
    calls.postMediaInject = record("inject");
    calls.postMediaEject = record("eject");
    calls.postVolumeLabelChanged = record("label");
  }
  ~EngineRecorder() { engineCalls() = JOVExplorerEnginePort(); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(posts_, {});
  }
  bool has(const std::string& post) {
    std::lock_guard lock(mutex_);
    return std::find(posts_.begin(), posts_.end(), post) != posts_.end();
  }

 private:
  std::function<void(const std::u16string&)> record(const std::string& name) {
    return [this, name](const std::u16string& text) {
      std::lock_guard lock(mutex_);
      posts_.push_back(name + " " + QString::fromStdU16String(text).toStdString());
    };
  }
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

JOVExplorerApplication* application() { return static_cast<JOVExplorerApplication*>(qApp); }

TEST(Notifications, PlatformMessagesBecomeEngineMessages) {
  EngineRecorder recorder;
  auto device = [](uintptr_t event, DWORD mask, DWORD type = DBT_DEVTYP_VOLUME) {
    NotifyMessage message;
    message.message = jov::win32::WM_DEVICECHANGE;
    message.wParam = event;
    message.volume = {sizeof(DEV_BROADCAST_VOLUME), type, 0, mask, 0};
    message.lParam = reinterpret_cast<intptr_t>(&message.volume);
    application()->winEventFilter(&message);
  };
  auto shell = [](int32_t event, const std::u16string& item) {
    NotifyMessage message;
    message.message = JOVExplorerApplication::kShellNotifyMessage;
    message.lParam = event;
    message.item = item;
    application()->winEventFilter(&message);
  };
  device(jov::win32::DBT_DEVICEARRIVAL, (1u << 4) | (1u << 5));
  device(jov::win32::DBT_DEVICEREMOVECOMPLETE, 1u << 6);
  device(0x8001, 1u << 7);                                // a removal asked for, not done: ignored
  device(jov::win32::DBT_DEVICEARRIVAL, 1u << 8, 0x5);    // not a volume: ignored
  shell(jov::win32::SHCNE_MEDIAINSERTED, u"E:\\");
  shell(jov::win32::SHCNE_MEDIAREMOVED, u"E:\\");
  shell(jov::win32::SHCNE_RENAMEFOLDER, u"F:\\");
  shell(0x1, u"G:\\");                                    // another event: ignored
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"connected E:", "connected F:", "disconnected G:", "inject E:\\",
                                                       "eject E:\\", "label F:\\"}));
  EXPECT_GE(LogCount("DISKEVENTS lParam=0x00000020 Path=E:\\"), 1u);
}

class ShellWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (jov::win32::LogindRuns()) GTEST_SKIP() << "the sessions are logind's";
    std::ofstream(machine_.root() / "session.conf") << "id=1\nuser=" << getuid() << "\nshell=divarshell\n";
    fs::create_symlink("/bin/sleep", dir_.path() / "divarshell");
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    application()->stopExplorerWatcher();
    qApp->removeNativeEventFilter(application());
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(1000));
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
  }

  void startShell() {
    const std::string program = (dir_.path() / "divarshell").string();
    char seconds[] = "600";
    char* argv[] = {const_cast<char*>(program.c_str()), seconds, nullptr};
    ASSERT_EQ(posix_spawn(&shell_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  void endShell() {
    kill(shell_, SIGKILL);
    waitpid(shell_, nullptr, 0);
    shell_ = -1;
  }

  jov::testing::TempMachine machine_;
  jov::testing::TempDir dir_;
  pid_t shell_ = -1;
};

TEST_F(ShellWatchTest, RegistrationFollowsTheShellTheWindowsAndTheDrives) {
  EngineRecorder recorder;
  startShell();
  auto* first = new MainWindow;
  auto* second = new MainWindow;
  const size_t setups = LogCount("setupSHChangeNotifyRegister start");
  application()->startExplorerWatcher(first);
  qApp->installNativeEventFilter(application());
  ASSERT_TRUE(WaitFor([&] { return application()->registration() != 0; }));
  const ULONG registered = application()->registration();
  EXPECT_EQ(LogCount("setupSHChangeNotifyRegister start"), setups + 1);

  // A drive letter coming and going reaches the engine through the installed filter.
  const fs::path q = dir_.path() / "q";
  fs::create_directories(q);
  jov::SetDriveRoot(u'Q', q);
  EXPECT_TRUE(WaitFor([&] { return recorder.has("connected Q:"); }));
  unsetenv("JOV_DRIVE_Q");
  EXPECT_TRUE(WaitFor([&] { return recorder.has("disconnected Q:"); }));

  // The shell ends: the registration goes; the new shell gets a new one.
  const size_t terminated = LogCount("Explorer terminated");
  endShell();
  ASSERT_TRUE(WaitFor([&] { return LogCount("Explorer terminated") > terminated; }));
  startShell();
  ASSERT_TRUE(WaitFor([&] { return LogCount("setupSHChangeNotifyRegister start") == setups + 2; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return application()->registration() != registered; }));

  // The registered window closes: the registration moves to the other.
  const ULONG beforeMove = application()->registration();
  EXPECT_EQ(application()->notifiedWindow(), first);
  first->close();
  EXPECT_EQ(application()->notifiedWindow(), second);
  EXPECT_NE(application()->registration(), beforeMove);
  EXPECT_NE(application()->registration(), 0u);
  second->close();
}

}  // namespace
}  // namespace divar_testing
