// The service as a child process on a machine of the test: start, events, the Utility in the
// session, request pipes and the stop request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/machine.h"
#include "testsupport/build_paths.h"
#include "service_test_support.h"
#include "win32/windows.h"
#include "win32_test_support.h"

using namespace yqe_testing;

namespace {

class ServiceProcessTest : public ::testing::Test {
 protected:
  void StartService() {
    service_ = std::make_unique<ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN});
    ASSERT_TRUE(machine_.WaitForLog("The system started.")) << machine_.Log();
  }
  // SIGTERM; the service's exit status.
  int StopService() {
    service_->Signal(SIGTERM);
    return service_->Wait();
  }
  void TearDown() override {
    if (service_) StopService();
    if (HasFailure()) std::cerr << machine_.Log();
  }
  static void Set(const char16_t* name) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(event, nullptr) << jov::Utf16ToUtf8(name);
    SetEvent(event);
    CloseHandle(event);
  }
  // Waits until the stand-in recorded `count` lines of `name`.
  std::vector<std::string> WaitForStandIns(const std::string& name, size_t count) {
    WaitUntil([&] { return machine_.StandInLines(name).size() >= count; });
    return machine_.StandInLines(name);
  }

  ServiceMachine machine_;
  std::unique_ptr<ChildProgram> service_;
};

TEST_F(ServiceProcessTest, StopRequestJoinsTheWorkersAndExitsZero) {
  StartService();
  EXPECT_NE(machine_.Log().find("RegisterSessionNotifyThread exit"), std::string::npos);
  // The language memory the Utility's copies share lives as long as the service.
  HANDLE language = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"Global\\YQEUtilityLangID_SHARED_MEMORY");
  ASSERT_NE(language, nullptr);
  // LocalSystem and the Administrators group have all access, authenticated users read and write.
  using jov::win32::testing::NtSid;
  const std::vector<Allowed> entries = {
      {NtSid(SECURITY_LOCAL_SYSTEM_RID), FILE_MAP_ALL_ACCESS},
      {NtSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS), FILE_MAP_ALL_ACCESS},
      {NtSid(SECURITY_AUTHENTICATED_USER_RID), FILE_MAP_READ | FILE_MAP_WRITE},
  };
  EXPECT_EQ(DaclOfObject(language), std::make_pair(true, entries));
  void* view = MapViewOfFile(language, FILE_MAP_WRITE, 0, 0, 8);
  ASSERT_NE(view, nullptr);
  *static_cast<uint32_t*>(view) = 0x412;
  UnmapViewOfFile(view);
  CloseHandle(language);
  const int status = StopService();
  service_.reset();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = machine_.Log();
  EXPECT_NE(log.find("The system shut down. OS: "), std::string::npos);
  // The logs name volumes, files and processes: the machine's owner and group only.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.logFolder())) {
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << entry.path();
  }
  EXPECT_NE(log.find("+++ end ClearnUp +++"), std::string::npos);
  // No cartridge: nothing started, the listing still logged.
  EXPECT_NE(log.find("m_nDrives=0x00000000"), std::string::npos);
  EXPECT_TRUE(machine_.StandInLines("JOVWriterHandler").empty());
}

// A service a kernel host started ends with that host, killed or not, as if it had been stopped.
TEST_F(ServiceProcessTest, AServiceEndsWithTheHostThatStartedIt) {
  ChildProgram host({"/bin/sleep", "600"});  // plays the host: only its life matters
  setenv(jov::kHostPidVariable, std::to_string(host.pid()).c_str(), 1);
  StartService();
  unsetenv(jov::kHostPidVariable);
  host.Signal(SIGKILL);
  host.Wait();
  const int status = service_->Wait();
  service_.reset();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(machine_.Log().find("+++ end ClearnUp +++"), std::string::npos);
}

TEST_F(ServiceProcessTest, LogonsAndLogoffsAreOnlyLogged) {
  machine_.SetSession("user=root\nactive=no\n");
  StartService();
  machine_.SetSession("id=2\nuser=root\n");
  EXPECT_TRUE(machine_.WaitForLog("The user logged on the system. OS: "));
  EXPECT_TRUE(machine_.WaitForLog("The user logged off the system. OS: "));  // session 1 went
  EXPECT_NE(machine_.Log().find("+++ WM_WTSSESSION_CHANGE [msg.wParam:5 msg.lParam:2]"), std::string::npos);
  EXPECT_TRUE(machine_.StandInLines("JOVUtility").empty());
}

TEST_F(ServiceProcessTest, PowerNoticesArriveAsBroadcasts) {
  StartService();
  const struct {
    unsigned event;
    const char* line;
  } cases[] = {
      {5, "The system became a sleep/stop. OS: "},
      {7, "The system restarted form a sleep/stop. OS: "},
  };
  for (const auto& c : cases) {
    std::ofstream(jov::RuntimeDir() / "power-notice") << c.event << "\n";
    service_->Signal(SIGUSR1);
    EXPECT_TRUE(machine_.WaitForLog(c.line)) << c.event;
  }
  EXPECT_NE(machine_.Log().find("+++ GetMessage[msg.message == WM_POWERBROADCAST] [msg.wParam:5 msg.lParam:0]"),
            std::string::npos);
}

TEST_F(ServiceProcessTest, RawMountStartsOneWriterHandlerThatEndsWithZero) {
  StartService();
  Set(u"RwkRawMountEvent");
  auto lines = WaitForStandIns("JOVWriterHandler", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("args=0,|1 "), std::string::npos) << lines[0];
  EXPECT_TRUE(machine_.WaitForLog("JOVWriterHandler(pid="));
  EXPECT_TRUE(machine_.WaitForLog(") ended with exit code 0"));
}

TEST_F(ServiceProcessTest, EveryCreateAndShowEventStartsTheUtilityInItsLanguage) {
  StartService();
  const struct {
    const char16_t* event;
    const char* language;
  } cases[] = {
      {u"Global\\YqeCreateAndShowUtilityEvent", "LangID=0x411"},
      {u"Global\\YqeCreateAndShowUtilityEnglishEvent", "LangID=0x409"},
      {u"Global\\YqeCreateAndShowUtilityZH_CNEvent", "LangID=0x804"},
      {u"Global\\YqeCreateAndShowUtilityZH_TWEvent", "LangID=0x404"},
      {u"Global\\YqeCreateAndShowUtilityKOEvent", "LangID=0x412"},
      {u"Global\\YqeCreateAndShowUtilityAnyEvent", "LangID=0x0"},
  };
  size_t count = 0;
  for (const auto& c : cases) {
    Set(c.event);
    auto lines = WaitForStandIns("JOVUtility", ++count);
    ASSERT_EQ(lines.size(), count);
    EXPECT_NE(lines.back().find(std::string("args=CreateUtilityWithLocalSystemUser|") + c.language + " "),
              std::string::npos)
        << lines.back();
  }
  EXPECT_NE(machine_.Log().find("wcCommandLine =[JOVUtility.exe CreateUtilityWithLocalSystemUser LangID=0x412]"),
            std::string::npos);
  EXPECT_NE(machine_.Log().find("IsVistaLater result[Vista-]"), std::string::npos);
}

TEST_F(ServiceProcessTest, TheUtilityRunsAsTheSessionsUserWithItsEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
  machine_.SetSession("user=nobody\ndisplay=:9\nruntime=/tmp/nobody-runtime\n");
  StartService();
  Set(u"Global\\YqeCreateAndShowUtilityKOEvent");
  auto lines = WaitForStandIns("JOVUtility", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("uid=65534 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("USER=nobody DISPLAY=:9 XDG_RUNTIME_DIR=/tmp/nobody-runtime"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("args=CreateUtilityWithLocalSystemUser|LangID=0x412"), std::string::npos);
}

TEST_F(ServiceProcessTest, AServiceThatIsNotRootStartsNothingForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
  // The machine belongs to nobody, whose service runs as nobody; the session is root's.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine_.root())) {
    lchown(entry.path().c_str(), kNobody, kNobody);
  }
  lchown(machine_.root().c_str(), kNobody, kNobody);
  service_ = std::make_unique<ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN}, kNobody);
  ASSERT_TRUE(machine_.WaitForLog("The system started.")) << machine_.Log();
  Set(u"Global\\YqeCreateAndShowUtilityKOEvent");
  EXPECT_TRUE(machine_.WaitForLog("the service runs as uid 65534 and starts no program for user root (uid 0)"));
  EXPECT_TRUE(machine_.StandInLines("JOVUtility").empty());
  // The launch worker keeps retrying for half a minute; the test does not wait for it.
  service_->Signal(SIGKILL);
  service_->Wait();
  service_.reset();
}

TEST_F(ServiceProcessTest, ALockedSessionStartsNothing) {
  machine_.SetSession("user=root\nlocked=yes\n");
  StartService();
  const size_t idle = machine_.CountInLog("isIdle... (logonui.exe is Exist)");  // the start's disk listing
  Set(u"Global\\YqeCreateAndShowUtilityEvent");
  EXPECT_TRUE(WaitUntil([&] { return machine_.CountInLog("isIdle... (logonui.exe is Exist)") > idle; }));
  EXPECT_TRUE(machine_.StandInLines("JOVUtility").empty());
  // Unlocked, a retry of the same request starts the Utility.
  machine_.SetSession("user=root\n");
  EXPECT_TRUE(WaitUntil([&] { return machine_.StandInLines("JOVUtility").size() == 1; }));
}

TEST_F(ServiceProcessTest, NoActiveSessionConsumesTheRequest) {
  machine_.SetSession("user=root\nactive=no\n");
  StartService();
  Set(u"Global\\YqeCreateAndShowUtilityEvent");
  EXPECT_TRUE(machine_.WaitForLog("LaunchT1utility no activesession"));
  EXPECT_TRUE(machine_.StandInLines("JOVUtility").empty());
  // After the logon the next request starts the Utility.
  machine_.SetSession("user=root\n");
  Set(u"Global\\YqeCreateAndShowUtilityEvent");
  EXPECT_EQ(WaitForStandIns("JOVUtility", 1).size(), 1u);
}

TEST_F(ServiceProcessTest, RelayedEventsStaySetUntilTaken) {
  StartService();
  const struct {
    const char16_t* from;
    const char16_t* to;
  } cases[] = {
      {u"Global\\YqeShowUtilityEvent", u"Global\\YQEEventFromService_Launcher"},
      {u"RwkVolumeChangeNotifyEvent", u"Global\\YQEEventFromService_VolumeChange"},
  };
  for (const auto& c : cases) {
    HANDLE to = OpenEventW(SYNCHRONIZE, FALSE, c.to);
    ASSERT_NE(to, nullptr);
    Set(c.from);
    EXPECT_EQ(WaitForSingleObject(to, 30000), WAIT_OBJECT_0);
    // Auto reset: taken once.
    EXPECT_EQ(WaitForSingleObject(to, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(to);
  }
}

}  // namespace
