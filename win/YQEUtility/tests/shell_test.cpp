// The Utility's shell in the test process: the application object's services, the two receivers of
// the main view, and the fixed-size main frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "EventReceivers.h"
#include "base/text.h"
#include "MainFrm.h"
#include "YQEUtility.h"
#include "test_log.h"
#include "testsupport/temp_machine.h"
#include "win32/desktop.h"

// fontconfig keeps caches for the process's life (the frame draws text), which LeakSanitizer would
// report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using namespace std::chrono_literals;

// A hidden window whose posted messages the test collects.
class Target {
 public:
  Target() {
    static const bool registered = [] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = DefWindowProcW;
      cls.lpszClassName = u"ShellTestTarget";
      return RegisterClassW(&cls) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExW(0, u"ShellTestTarget", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~Target() { DestroyWindow(hwnd); }
  // The messages of `message` that arrive within `wait`.
  std::vector<MSG> collect(UINT message, std::chrono::milliseconds wait) {
    std::vector<MSG> got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, hwnd, message, message, PM_REMOVE)) got.push_back(msg);
      std::this_thread::sleep_for(5ms);
    }
    return got;
  }
  HWND hwnd = nullptr;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(machine_.root() / "session.conf") << "id=5\nuser=" << getuid() << "\n"; }
  jov::testing::TempMachine machine_;
};

TEST_F(ShellTest, CommandLineAndLanguages) {
  CYQEUtilityApp app;
  app.ParseParam(u"x", TRUE, FALSE);  // a switch (its '/' taken off)
  EXPECT_FALSE(app.languageGiven);
  app.ParseParam(u"CreateUtilityWithLocalSystemUser", FALSE, FALSE);
  EXPECT_TRUE(app.localSystemStart);
  for (const char16_t* given : {u"LangID=1041", u"LangID=0x0411", u"LangID=02021"}) {
    app.languageId = 0;
    app.ParseParam(given, FALSE, TRUE);
    EXPECT_EQ(app.languageId, 1041) << jov::Utf16ToUtf8(given);
  }
  app.languageGiven = false;
  app.ParseParam(u"LangID=", FALSE, TRUE);
  EXPECT_TRUE(app.languageGiven);
  EXPECT_EQ(app.languageId, 0);
  EXPECT_EQ(app.helperOption, 9);

  const std::pair<LANGID, int> table[] = {{1041, 0}, {1033, 1}, {2052, 2}, {4100, 2}, {1028, 3}, {3076, 3},
                                          {31748, 1}, {1042, 4}, {1031, 5}, {2058, 6}, {3082, 6}, {1036, 7},
                                          {1049, 1}};
  for (const auto& [language, index] : table) {
    EXPECT_EQ(CYQEUtilityApp::languageIndexFromLangId(language), index) << language;
  }
  EXPECT_EQ(CYQEUtilityApp::langIdFromLanguageIndex(6), 1034);
  EXPECT_EQ(CYQEUtilityApp::langIdFromLanguageIndex(9), 1033);
}

TEST_F(ShellTest, ProcessMutexIsTheSessionsAndHeldOnce) {
  EXPECT_EQ(CYQEUtilityApp::processMutexName(), u"Global\\JOVUtilityProcessMutexName_5");
  HANDLE first = nullptr, second = nullptr;
  ASSERT_TRUE(CYQEUtilityApp::createProcessMutex(&first));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CYQEUtilityApp::createProcessMutex(&second));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1800ms) << "10 tries 200 ms apart";
  CloseHandle(first);
  ASSERT_TRUE(CYQEUtilityApp::createProcessMutex(&second));
  CloseHandle(second);
  std::ofstream(machine_.root() / "session.conf") << "id=5\nuser=" << getuid() << "\nactive=no\n";
  EXPECT_EQ(CYQEUtilityApp::processMutexName(), u"Global\\JOVUtilityProcessMutexName");
  PROCESS_INFORMATION process{};
  utillib_test::LogTail log;
  EXPECT_FALSE(CYQEUtilityApp::LunchAppWithNormalUser(u"true", &process, true));
  EXPECT_TRUE(log.contains("getActiveSession failed[")) << log.text();
}

TEST_F(ShellTest, ProgramsStartAsTheSessionUserWithoutAShell) {
  const auto marker = machine_.root() / "started";
  PROCESS_INFORMATION process{};
  // The command line as given: no shell, so the redirection is an argument like any other.
  const std::u16string line =
      u"touch \"" + jov::Utf8ToUtf16(marker.string()) + u"\" " + jov::Utf8ToUtf16((machine_.root() / "a;b").string());
  ASSERT_TRUE(CYQEUtilityApp::LunchAppWithNormalUser(line, &process, true));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "a;b")) << "no shell took the ';'";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ASSERT_TRUE(CYQEUtilityApp::LunchAppWithElevation("true", &startup, &process));
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

TEST_F(ShellTest, ServiceEventsFoldVolumeChanges) {
  HANDLE launcher = CreateEventW(nullptr, FALSE, FALSE, u"Global\\YQEEventFromService_Launcher");
  HANDLE volume = CreateEventW(nullptr, FALSE, FALSE, u"Global\\YQEEventFromService_VolumeChange");
  Target target;
  std::atomic<uint64_t> now{1000};
  ThreadToReceiveItFromOtherProcesses receiver(target.hwnd, 5, [&] { return now.load(); });
  receiver.start();
  SetEvent(launcher);
  EXPECT_EQ(target.collect(WM_NOTIFY_LAUNCHER, 500ms).size(), 1u);

  // Ten changes within 100 ms: one notice at once, the rest folded into one when 200 ms have passed.
  for (int i = 0; i < 10; ++i) {
    SetEvent(volume);
    std::this_thread::sleep_for(10ms);
    now += 10;
  }
  auto notices = target.collect(WM_DRIVE_CHANGE_NOTICE, 300ms);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].wParam, 0u);
  // The first notice went out at 1000 to 1100 (as fast as the receiver took the first change).
  now = 1100 + 201;
  EXPECT_EQ(target.collect(WM_DRIVE_CHANGE_NOTICE, 500ms).size(), 1u);
  now = 1100 + 260;
  EXPECT_EQ(target.collect(WM_DRIVE_CHANGE_NOTICE, 300ms).size(), 0u) << "nothing more was pending";
  // Two changes 300 ms apart: two notices, each at once (the clock stands still between them).
  now = 2000;
  SetEvent(volume);
  EXPECT_EQ(target.collect(WM_DRIVE_CHANGE_NOTICE, 500ms).size(), 1u);
  now = 2300;
  SetEvent(volume);
  EXPECT_EQ(target.collect(WM_DRIVE_CHANGE_NOTICE, 500ms).size(), 1u);

  // Suspended, nothing comes; the event waits for the resume.
  utillib_test::LogTail log;
  receiver.suspend();
  for (int i = 0; i < 500 && !log.contains("ThreadToReceiveItFromOtherProcesses suspend"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  SetEvent(launcher);
  EXPECT_EQ(target.collect(WM_NOTIFY_LAUNCHER, 200ms).size(), 0u);
  receiver.resume();
  EXPECT_EQ(target.collect(WM_NOTIFY_LAUNCHER, 500ms).size(), 1u);
  receiver.stop();
  CloseHandle(launcher);
  CloseHandle(volume);
}

TEST_F(ShellTest, ServiceReceiverEndsWithoutTheService) {
  Target target;
  utillib_test::LogTail log;
  ThreadToReceiveItFromOtherProcesses receiver(target.hwnd, 5);
  receiver.start();
  receiver.stop();
  EXPECT_TRUE(log.contains("OpenEventW failed name[Global\\YQEEventFromService_Launcher]")) << log.text();
}

YQEUtilityIF::WindowEventInfo Record(uint8_t kind, std::u16string_view path) {
  YQEUtilityIF::WindowEventInfo record{};
  record.eventID = kind;
  YQEUtilityIF::copyPath(record.path, path);
  return record;
}

void Send(const std::string& name, const std::vector<YQEUtilityIF::WindowEventInfo>& records) {
  ThreadToReceiveWindowsEvent::Pipe client(ThreadToReceiveWindowsEvent::Pipe::Client, name, 0);
  client.createPipe();
  bool stopped = false;
  for (const auto& record : records) client.writePipe(record, stopped);
}

TEST_F(ShellTest, ListenerRecordsBecomeDriveNotices) {
  Target target;
  const std::string name = listenerPipeName(5);
  EXPECT_EQ(name, "\\\\.\\pipe\\YQEListenerPipe_5");
  ThreadToReceiveWindowsEvent receiver(target.hwnd, name, geteuid());
  // The listener may connect before the receiver waits for it.
  Send(name, {Record(6, u""), Record(4, u"F:\\"), Record(7, u""), Record(5, u"g:\\"), Record(4, u"1:\\"),
              Record(4, u"")});
  utillib_test::LogTail log;
  receiver.start();
  const auto notices = target.collect(WM_DRIVE_CHANGE_NOTICE, 500ms);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].wParam, WPARAM(u'F'));
  EXPECT_EQ(notices[0].lParam, 0x20);
  EXPECT_EQ(notices[1].wParam, WPARAM(u'G'));
  EXPECT_EQ(notices[1].lParam, 0x40);
  receiver.stop();
  EXPECT_TRUE(log.contains("MessageLoop Finished")) << "the closed connection ended the thread";
}

TEST_F(ShellTest, ListenerPipeServesOnlyTheSessionUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(machine_.root().c_str(), 0755);
  Target target;
  const std::string name = listenerPipeName(5);
  ThreadToReceiveWindowsEvent receiver(target.hwnd, name, geteuid());
  receiver.start();
  utillib_test::LogTail log;
  // Another user of the machine (its group may use it) who is not the session's user.
  struct stat owner {};
  ASSERT_EQ(stat(machine_.root().c_str(), &owner), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(owner.st_gid) != 0 || setuid(65534) != 0) _exit(10);
    try {
      Send(name, {Record(4, u"E:\\")});
    } catch (...) {
      _exit(11);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 11)) << status;
  // The machine may refuse the other user at its socket already; a client that got through is refused
  // by the receiver.
  if (WEXITSTATUS(status) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!log.contains("refused a client of user 65534") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(log.contains("refused a client of user 65534")) << log.text();
  }
  Send(name, {Record(4, u"F:\\")});
  const auto notices = target.collect(WM_DRIVE_CHANGE_NOTICE, 300ms);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].wParam, WPARAM(u'F'));
  receiver.stop();
}

TEST_F(ShellTest, MainFrameKeepsItsSize) {
  auto* frame = new CMainFrame;
  ASSERT_TRUE(frame->LoadFrame(901, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
  EXPECT_FALSE(frame->GetStyle() & WS_THICKFRAME);
  EXPECT_FALSE(frame->GetStyle() & WS_MAXIMIZEBOX);
  utillib_test::LogTail log;
  frame->SetWindowPos(nullptr, 20, 20, 800, 600, SWP_NOZORDER);
  CRect rect;
  frame->GetWindowRect(&rect);
  EXPECT_EQ(rect.Width(), 1180);
  EXPECT_EQ(rect.Height(), 885);
  EXPECT_TRUE(log.contains("(Request for Resize) w=")) << log.text();
  EXPECT_TRUE(log.contains("(Disable Resize) --> cx:1180 cy:885"));
  utillib_test::LogTail moved;
  frame->SetWindowPos(nullptr, 40, 40, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  EXPECT_FALSE(moved.contains("Resize")) << "a move alone is no resize";
  frame->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
  EXPECT_FALSE(::IsZoomed(frame->m_hWnd));
  EXPECT_TRUE(moved.contains("MAXIMIZE ignored"));
  // A volume that came reaches the frame as a device change.
  jov::user::VolumeChanged(jov::win32::DBT_DEVICEARRIVAL, 1u << ('Q' - 'A'));
  EXPECT_TRUE(moved.contains("OnDeviceChange nEvent=0x8000")) << moved.text();
  frame->DestroyWindow();
}

// The program's mark (901) and the warning picture (905) load at each size they are shown at, whatever
// the user's language; drawn at 32 pixels, they have a transparent surround.
TEST(UtilityResources, IconsInEverySize) {
  for (const LANGID language : {0x0409, 0x0411, 0x0404}) {
    SetThreadUILanguage(language);
    for (const UINT id : {901u, 905u}) {
      for (const int size : {16, 32, 48}) {
        const std::string what = std::to_string(id) + " at " + std::to_string(size);
        HICON icon = HICON(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << what;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << what;
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size) << what;
        EXPECT_EQ(bitmap.bmHeight, size) << what;
        if (size == 32) {
          HDC dc = CreateCompatibleDC(nullptr);
          SelectObject(dc, info.hbmMask);
          EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << what;
          DeleteDC(dc);
        }
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
      }
    }
  }
  SetThreadUILanguage(0);
}

}  // namespace
