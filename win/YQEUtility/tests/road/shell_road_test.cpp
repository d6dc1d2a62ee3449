// The Utility as its user starts it, on a machine started as users start it (the kernel host, the
// service, emulated units, a logon session from session.conf): the launcher has the service start the
// working copy, which shows its main window and starts the listener; a second launcher shows the copy;
// drives that go and come, the session's lock and its logoff reach the window; the start-up refusals;
// the copy's start-up sweep ends hung copies and listeners but not the launcher that asked for it, and
// nothing of another machine run from the same build.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "running_machine.h"
#include "utility_debug_log.h"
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
    SetUtilityDebugLog();
    EXPECT_TRUE(RunningMachine::WaitForService()) << machine_->Logs("JOVSVC") << RunningMachine::Status();
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(machine_->started()); }

  // The Utility's log on the suite's machine, or on another.
  static std::string Log(const RunningMachine* machine = nullptr) {
    return (machine ? machine : machine_)->Logs("JOVUTILITY_");
  }
  // How many times the Utility's log holds `part`.
  static size_t LogCount(const std::string& part, const RunningMachine* machine = nullptr) {
    const std::string text = Log(machine);
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  }
  // Waits until the Utility's log holds `part` `count` times: 90 s at most, as a copy's start on a
  // loaded machine of two cores under the sanitizers can take most of a minute.
  static bool WaitForLog(const std::string& part, size_t count = 1, const RunningMachine* machine = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (;;) {
      if (LogCount(part, machine) >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
  }
  // The running processes of a program of the build; of the machine of `root` when one is given.
  static std::vector<pid_t> Processes(const std::string& program, const fs::path& root = {}) {
    std::vector<pid_t> found;
    const auto path = fs::path(JOV_BIN_DIR) / program;
    for (pid_t pid : jov::win32::ProcessIds()) {
      if (jov::win32::ProcessExecutable(pid) != path) continue;
      std::error_code ec;
      const auto machine = jov::win32::ProcessMachineRoot(pid);
      if (root.empty() || (machine && fs::equivalent(*machine, root, ec))) found.push_back(pid);
    }
    return found;
  }
  static bool WaitForProcesses(const std::string& program, size_t count, const fs::path& root = {}) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Processes(program, root).size() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  static void Session(const std::string& extra, const RunningMachine* machine = nullptr) {
    const fs::path& root = (machine ? machine : machine_)->root();
    std::ofstream(root / "session.conf.new") << "user=" << getuid() << "\n" << extra;
    fs::rename(root / "session.conf.new", root / "session.conf");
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

// A process of a program of the build that hangs before it runs: stopped at its start, as a hung copy
// sits. It ends when someone ends it.
class HungProcess {
 public:
  HungProcess(const std::string& program, const std::vector<std::string>& args) {
    const std::string path = std::string(JOV_BIN_DIR) + "/" + program;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      // Traced, the new program stops as soon as it is loaded.
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    stopped = pid > 0 && waitpid(pid, &status, 0) == pid && WIFSTOPPED(status);
  }
  ~HungProcess() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  HungProcess(const HungProcess&) = delete;
  HungProcess& operator=(const HungProcess&) = delete;
  // Whether it was killed within 30 s; it is reaped then.
  bool WaitKilled() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid && WIFSIGNALED(status)) return ended = true;
      if (got < 0) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool Running() {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid && !WIFSTOPPED(status)) ended = true;
    return got == 0;
  }

  pid_t pid = -1;
  bool stopped = false;
  bool ended = false;
};

TEST_F(ShellRoadTest, WorkingCopyEndsStrayCopiesAndListenersButNotItsLauncher) {
  ASSERT_TRUE(WaitForProcesses("JOVUtility", 0));
  ASSERT_TRUE(WaitForProcesses("JOVUtility_Listener", 0));
  // A hung launcher, a hung copy of an earlier start and a hung listener.
  HungProcess launcher("JOVUtility", {});
  HungProcess copy("JOVUtility", {"CreateUtilityWithLocalSystemUser", "LangID=0x0409"});
  HungProcess listener("JOVUtility_Listener", {});
  ASSERT_TRUE(launcher.stopped && copy.stopped && listener.stopped);
  ASSERT_EQ(Processes("JOVUtility").size(), 2u);

  // What the launcher does: its language and process id into the service's memory, then the event that
  // has the service start the copy in the memory's language.
  HANDLE memory = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"Global\\YQEUtilityLangID_SHARED_MEMORY");
  ASSERT_NE(memory, nullptr);
  auto* bytes = static_cast<uint8_t*>(MapViewOfFile(memory, FILE_MAP_WRITE, 0, 0, 8));
  ASSERT_NE(bytes, nullptr);
  const uint16_t language = 0x0409;
  const uint32_t launcherId = uint32_t(launcher.pid);
  std::memcpy(bytes, &language, 2);
  std::memcpy(bytes + 4, &launcherId, 4);
  UnmapViewOfFile(bytes);
  CloseHandle(memory);
  const size_t shown = LogCount("pMainFrame->ShowWindow(1) ret=");
  HANDLE start = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\YqeCreateAndShowUtilityAnyEvent");
  ASSERT_NE(start, nullptr);
  EXPECT_TRUE(SetEvent(start));
  CloseHandle(start);

  // The copy's sweep ends the stray copy and listener, and leaves the launcher; then it comes up.
  EXPECT_TRUE(copy.WaitKilled()) << Log();
  EXPECT_TRUE(listener.WaitKilled()) << Log();
  ASSERT_TRUE(WaitForLog("pMainFrame->ShowWindow(1) ret=", shown + 1)) << Log();
  EXPECT_TRUE(launcher.Running());
  const std::string log = Log();
  const std::string id = "LangId=0x0409 pid=" + std::to_string(launcher.pid);
  EXPECT_NE(log.find(id), std::string::npos) << log;
  EXPECT_NE(log.find("Pid=" + std::to_string(launcher.pid) + " is startup process"), std::string::npos);
  EXPECT_NE(log.find("Pid=" + std::to_string(copy.pid) + " TerminateProcess succeeds"), std::string::npos);
  EXPECT_NE(log.find("Pid=" + std::to_string(listener.pid) + " TerminateProcess succeeds"), std::string::npos);
  // The copy's own listener, started after the sweep, runs.
  EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 1));

  // The logoff ends the copy and its listener.
  std::ofstream(machine_->root() / "session.conf") << "id=1\n";
  EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 0));
  EXPECT_TRUE(WaitForProcesses("JOVUtility", 1)) << "only the hung launcher is left";
  Session("");
}

// Two machines run from one build, each with its Utility as its user starts it: the sweep of a copy
// that starts ends nothing of the other machine, whose copy and listener go on.
TEST_F(ShellRoadTest, TwoMachinesOfOneBuildKeepTheirOwnUtilities) {
  const fs::path first = machine_->root();
  ASSERT_TRUE(WaitForProcesses("JOVUtility", 0, first));
  // Started as the user of `machine` starts it: the launcher runs on that machine.
  auto startUtility = [](const RunningMachine& machine) {
    jov::SetMachineRoot(machine.root());
    const size_t shown = LogCount("pMainFrame->ShowWindow(1) ret=", &machine);
    EXPECT_EQ(RunningMachine::Run("JOVUtility", {}).status, 0);
    EXPECT_TRUE(WaitForLog("pMainFrame->ShowWindow(1) ret=", shown + 1, &machine)) << Log(&machine);
    EXPECT_TRUE(WaitForProcesses("JOVUtility", 1, machine.root()));
    EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 1, machine.root()));
  };
  auto logoff = [](const RunningMachine& machine) {
    const size_t finished = LogCount("Velarion Utility finished.", &machine);
    std::ofstream(machine.root() / "session.conf") << "id=1\n";
    EXPECT_TRUE(WaitForLog("Velarion Utility finished.", finished + 1, &machine));
    EXPECT_TRUE(WaitForProcesses("JOVUtility", 0, machine.root()));
    EXPECT_TRUE(WaitForProcesses("JOVUtility_Listener", 0, machine.root()));
    Session("", &machine);
  };
  // Whether a Utility's log names the process (its sweep's lines: "Pid=<id>" and no further digit).
  auto names = [](const std::string& log, pid_t pid) {
    const std::string part = "Pid=" + std::to_string(pid);
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
      if (at + part.size() == log.size() || !std::isdigit(static_cast<unsigned char>(log[at + part.size()]))) return true;
    }
    return false;
  };
  // A machine's copy and listener, which a sweep of the other machine must leave running.
  auto own = [](const fs::path& root) {
    std::vector<pid_t> pids = Processes("JOVUtility", root);
    const std::vector<pid_t> listeners = Processes("JOVUtility_Listener", root);
    pids.insert(pids.end(), listeners.begin(), listeners.end());
    return pids;
  };
  auto running = [](pid_t pid) {
    return jov::win32::ProcessExecutable(pid).filename().string().rfind("JOVUtility", 0) == 0;
  };
  // This process works on one machine at a time (its root); each scope leaves it where it must be.
  struct RootAtEnd {
    fs::path root;
    ~RootAtEnd() { jov::SetMachineRoot(root); }
  } backToFirst{first};

  startUtility(*machine_);
  const std::vector<pid_t> firstOwn = own(first);
  ASSERT_EQ(firstOwn.size(), 2u);
  {
    RunningMachine second(std::vector<UnitSetUp>{{"unit0", "", {}}});
    const RootAtEnd stoppedOnItsOwn{second.root()};
    ASSERT_TRUE(second.started());
    SetUtilityDebugLog();
    ASSERT_TRUE(RunningMachine::WaitForService()) << second.Logs("JOVSVC") << RunningMachine::Status();
    startUtility(second);
    for (pid_t pid : firstOwn) {
      EXPECT_TRUE(running(pid)) << pid << " of the first machine";
      EXPECT_FALSE(names(Log(&second), pid)) << "not even listed";
    }
    // The first machine's Utility starts again while the second's runs.
    const std::vector<pid_t> secondOwn = own(second.root());
    EXPECT_EQ(secondOwn.size(), 2u);
    logoff(*machine_);
    startUtility(*machine_);
    for (pid_t pid : secondOwn) {
      EXPECT_TRUE(running(pid)) << pid << " of the second machine";
      EXPECT_FALSE(names(Log(), pid)) << "not even listed";
    }
    logoff(second);
  }
  logoff(*machine_);
}

}  // namespace
}  // namespace road_test
