// The Utility as its user starts it, on a machine started as users start it (the kernel host, the
// service, emulated units, a logon session from session.conf): the launcher has the service start the
// working copy, which shows its main window and starts the listener; a second launcher shows the copy;
// drives that go and come, the session's lock and its logoff reach the window; the start-up refusals
// and the sweep of stray copies.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "running_machine.h"
#include "win32/processes.h"
#include "win32/windows.h"

namespace road_test {
namespace {

using namespace std::chrono_literals;

class ShellRoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new RunningMachine({{"unit0", "", {}}, {"unit1", "", {}}});
    // The Utility's log, with its debug lines, beside the machine's others.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\utility", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const DWORD level = 3;
    const std::u16string folder = u"C:\\logs";
    RegSetValueExW(key, u"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level);
    RegSetValueExW(key, u"LogFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    // The service is up once its language memory exists.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    HANDLE memory = nullptr;
    while (!(memory = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\YQEUtilityLangID_SHARED_MEMORY")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    if (memory) CloseHandle(memory);
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(machine_->started()); }

  static std::string Log() { return machine_->Logs("JOVUTILITY_"); }
  // Waits (30 s at most) until the Utility's log holds `part` `count` times.
  static bool WaitForLog(const std::string& part, size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      const std::string text = Log();
      size_t found = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
      if (found >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The running processes of a program of the build.
  static std::vector<pid_t> Processes(const std::string& program) {
    std::vector<pid_t> found;
    const auto path = fs::path(JOV_BIN_DIR) / program;
    for (pid_t pid : jov::win32::ProcessIds()) {
      if (jov::win32::ProcessExecutable(pid) == path) found.push_back(pid);
    }
    return found;
  }
  static bool WaitForProcesses(const std::string& program, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Processes(program).size() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static void Session(const std::string& extra) {
    std::ofstream(machine_->root() / "session.conf.new") << "user=" << getuid() << "\n" << extra;
    fs::rename(machine_->root() / "session.conf.new", machine_->root() / "session.conf");
  }

  static RunningMachine* machine_;
};

RunningMachine* ShellRoadTest::machine_ = nullptr;

TEST_F(ShellRoadTest, LauncherStartsTheWorkingCopyWhichFollowsTheMachine) {
  // The launcher writes the user's language to the service's memory; the copy takes it from there.
  setenv("JOV_UI_LANGUAGE", "0x0412", 1);
  const auto launcher = RunningMachine::Run("JOVUtility", {});
  unsetenv("JOV_UI_LANGUAGE");
  EXPECT_EQ(launcher.status, 0) << launcher.err;
  ASSERT_TRUE(WaitForLog("Velarion Utility started.")) << Log();
  ASSERT_TRUE(WaitForLog("pMainFrame->ShowWindow(1) ret=")) << Log();
  EXPECT_TRUE(WaitForProcesses("JOVUtility", 1));
  EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 1)) << "the view starts the listener";
  const std::string first = Log();
  EXPECT_NE(first.find("--- SetEvent Mode Create And Show Global\\YqeCreateAndShowUtilityAnyEvent---"), std::string::npos);
  EXPECT_NE(first.find("--- normal start ---"), std::string::npos);
  EXPECT_NE(first.find("LangId=0x0412 pid="), std::string::npos);
  EXPECT_NE(first.find("Langage specified 0x412"), std::string::npos);
  EXPECT_TRUE(WaitForLog("ThreadToReceiveWindowsEvent start[receive]")) << "the listener connected";

  // A second start shows the running copy.
  EXPECT_EQ(RunningMachine::Run("JOVUtility", {}).status, 0);
  EXPECT_TRUE(WaitForLog("--- SetEvent Mode Show ---"));
  EXPECT_TRUE(WaitForLog("--- OnNotifyLauncher ---")) << Log();

  // The start-up refusals.
  EXPECT_EQ(RunningMachine::Run("JOVUtility", {"LangID=0x0411"}).status, 0);
  EXPECT_TRUE(WaitForLog("--- optionstring error[LangID=0x0411]---"));
  EXPECT_EQ(RunningMachine::Run("JOVUtility", {"CreateUtilityWithLocalSystemUser", "LangID=0x0411"}).status, 0);
  EXPECT_TRUE(WaitForLog(" multiCheck"));
  EXPECT_EQ(Processes("JOVUtility").size(), 1u);

  // A unit that goes and comes reaches the frame as a device change.
  EXPECT_EQ(RunningMachine::Run("jovhost", {"remove", "unit1"}).status, 0);
  EXPECT_TRUE(WaitForLog("OnDeviceChange nEvent=0x8004")) << Log();
  EXPECT_EQ(RunningMachine::Run("jovhost", {"add", "unit1"}).status, 0);
  EXPECT_TRUE(WaitForLog("OnDeviceChange nEvent=0x8000")) << Log();

  // The locked session suspends the service receiver; the unlock resumes it.
  Session("locked=yes\n");
  EXPECT_TRUE(WaitForLog("WTS_SESSION_LOCK(sid=1)")) << Log();
  EXPECT_TRUE(WaitForLog("ThreadToReceiveItFromOtherProcesses suspend"));
  Session("");
  EXPECT_TRUE(WaitForLog("WTS_SESSION_UNLOCK(sid=1)")) << Log();
  EXPECT_TRUE(WaitForLog("ThreadToReceiveItFromOtherProcesses resume"));

  // The logoff closes the window: the view ends the listener through its quit event, and nothing stays.
  std::ofstream(machine_->root() / "session.conf") << "id=1\n";
  EXPECT_TRUE(WaitForLog("Velarion Utility finished.")) << Log();
  EXPECT_TRUE(WaitForProcesses("JOVUtility", 0));
  EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 0));
  const std::string end = Log();
  EXPECT_NE(end.find("m_listnerProcessHandle was closed"), std::string::npos);
  EXPECT_EQ(end.find("the listener did not end"), std::string::npos);
  Session("");
}

}  // namespace
}  // namespace road_test
