// Windows of two processes of one machine: handles that name one window only, the machine's Z order,
// another process's window state, show, post and foreground requests to it, and the foreground lock.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/program.h"
#include "testsupport/temp_machine.h"
#include "user_fixture.h"

namespace {

// The test program's windows live on a machine of their own (the Z order and the foreground are the
// machine's); a child of a test (UI_TEST_CHILD set) uses its parent's.
class Machine : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("UI_TEST_CHILD")) machine_ = std::make_unique<jov::testing::TempMachine>();
  }
  void TearDown() override { machine_.reset(); }

 private:
  std::unique_ptr<jov::testing::TempMachine> machine_;
};

[[maybe_unused]] ::testing::Environment* const g_machine = ::testing::AddGlobalTestEnvironment(new Machine);

uint64_t Number(const char* name) { return std::stoull(std::getenv(name)); }
HWND WindowNamed(const char* name) { return reinterpret_cast<HWND>(uintptr_t(Number(name))); }

std::vector<HWND> Walk() {
  std::vector<HWND> all;
  for (HWND w = GetTopWindow(nullptr); w && all.size() < 1000; w = GetWindow(w, GW_HWNDNEXT)) all.push_back(w);
  return all;
}

class MachineWindows : public UserTest {
 protected:
  // Runs one test of this program in a child process while this thread keeps serving its queue (the
  // child's requests run here); true when the child's test passed.
  bool RunChild(const std::string& test, const std::vector<std::pair<const char*, std::string>>& env) {
    setenv("UI_TEST_CHILD", "1", 1);
    for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
    std::atomic<bool> done{false};
    jov::testing::ProgramRun run;
    std::thread child([&] {
      run = jov::testing::RunProgram("/proc/self/exe", {"--gtest_filter=MachineWindows." + test});
      done = true;
    });
    while (!done) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_USER + 7) posted.push_back({msg.wParam, msg.lParam});
        DispatchMessageW(&msg);
      }
    }
    child.join();
    for (const auto& [name, value] : env) unsetenv(name);
    unsetenv("UI_TEST_CHILD");
    const bool passed = run.status == 0 && run.out.find("[  PASSED  ] 1 test") != std::string::npos;
    if (!passed) ADD_FAILURE() << run.out << run.err;
    return passed;
  }
  static std::string Text(HWND w) { return std::to_string(uintptr_t(w)); }
  std::vector<std::pair<WPARAM, LPARAM>> posted;
};

TEST_F(MachineWindows, AnotherProcessSeesShowsAndPostsToThisOnesWindows) {
  HWND gone = Make(WS_POPUP | WS_VISIBLE, u"gone");
  DestroyWindow(gone);
  HWND shown = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"shown");
  HWND hidden = Make(WS_POPUP, u"hidden");
  HWND minimized = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, u"minimized");
  HWND child = Make(WS_CHILD | WS_VISIBLE, u"child", shown);
  SetActiveWindow(shown);
  ASSERT_EQ(GetForegroundWindow(), shown);
  ASSERT_TRUE(RunChild("ChildLooksAtItsParent", {{"UI_SHOWN", Text(shown)},
                                                 {"UI_HIDDEN", Text(hidden)},
                                                 {"UI_MINIMIZED", Text(minimized)},
                                                 {"UI_CHILD", Text(child)},
                                                 {"UI_GONE", Text(gone)},
                                                 {"UI_PARENT_THREAD", std::to_string(GetCurrentThreadId())},
                                                 {"UI_PARENT_PID", std::to_string(getpid())}}));
  // The child's requests ran on this thread: the post arrived, the minimized window was restored and
  // is the active and the foreground window.
  EXPECT_EQ(posted, (std::vector<std::pair<WPARAM, LPARAM>>{{11, 22}}));
  EXPECT_FALSE(IsIconic(minimized));
  EXPECT_EQ(GetActiveWindow(), minimized);
  EXPECT_EQ(GetForegroundWindow(), minimized);
  // The child ended: only this process's windows are left in the machine's Z order.
  const std::vector<HWND> all = Walk();
  EXPECT_EQ(std::count(all.begin(), all.end(), shown), 1);
  for (HWND w : all) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    EXPECT_EQ(pid, DWORD(getpid()));
  }
  for (HWND w : {shown, hidden, minimized}) DestroyWindow(w);
}

TEST_F(MachineWindows, ChildLooksAtItsParent) {
  if (!std::getenv("UI_TEST_CHILD")) GTEST_SKIP() << "run by AnotherProcessSeesShowsAndPostsToThisOnesWindows";
  const HWND shown = WindowNamed("UI_SHOWN"), hidden = WindowNamed("UI_HIDDEN");
  const HWND minimized = WindowNamed("UI_MINIMIZED"), child = WindowNamed("UI_CHILD"), gone = WindowNamed("UI_GONE");
  const DWORD parentPid = DWORD(Number("UI_PARENT_PID"));
  // A window of this process never has a handle of the parent's.
  HWND own = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE, u"own");
  for (HWND w : {shown, hidden, minimized, child, gone}) EXPECT_NE(own, w);
  EXPECT_EQ(GetForegroundWindow(), own) << "nothing locks the foreground: showing a window takes it";
  // What the parent's windows are.
  struct Case {
    HWND w;
    BOOL exists, visible, iconic;
  };
  for (const Case& c : {Case{shown, TRUE, TRUE, FALSE}, Case{hidden, TRUE, FALSE, FALSE},
                        Case{minimized, TRUE, TRUE, TRUE}, Case{child, TRUE, TRUE, FALSE},
                        Case{gone, FALSE, FALSE, FALSE}}) {
    EXPECT_EQ(IsWindow(c.w), c.exists) << c.w;
    EXPECT_EQ(IsWindowVisible(c.w), c.visible) << c.w;
    EXPECT_EQ(IsIconic(c.w), c.iconic) << c.w;
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(c.w, &pid), c.exists ? DWORD(Number("UI_PARENT_THREAD")) : 0u) << c.w;
    EXPECT_EQ(pid, c.exists ? parentPid : 0u) << c.w;
  }
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(gone, WM_USER + 7, 1, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetLastActivePopup(shown), shown);
  // Both processes' top-level windows in one Z order, this process's first (it activated last); a
  // child window is in no such list.
  const std::vector<HWND> all = Walk();
  for (HWND w : {own, shown, hidden, minimized})
    EXPECT_EQ(std::count(all.begin(), all.end(), w), 1) << w;
  EXPECT_EQ(std::count(all.begin(), all.end(), child), 0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), own);
  EXPECT_EQ(GetWindow(shown, GW_HWNDFIRST), own);
  EXPECT_EQ(GetWindow(shown, GW_HWNDLAST), all.back());
  EXPECT_EQ(GetWindow(all.back(), GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetWindow(all.back(), GW_HWNDPREV), all[all.size() - 2]);
  // Requests the parent's thread carries out: a post, a restore and the foreground.
  EXPECT_TRUE(PostMessageW(shown, WM_USER + 7, 11, 22));
  EXPECT_TRUE(ShowWindow(minimized, SW_RESTORE)) << "it was visible";
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), DWORD(Number("UI_PARENT_THREAD")), TRUE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), 0, TRUE));
  EXPECT_TRUE(SetForegroundWindow(minimized));
  EXPECT_EQ(GetForegroundWindow(), minimized);
  // This process's own windows were left alone.
  EXPECT_TRUE(IsIconic(own));
  EXPECT_EQ(GetActiveWindow(), own);
  DestroyWindow(own);
}

TEST_F(MachineWindows, TheForegroundLockKeepsAnotherProcessBackUnlessAllowed) {
  HWND mine = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"locker");
  SetActiveWindow(mine);
  ASSERT_TRUE(LockSetForegroundWindow(LSFW_LOCK));
  ASSERT_TRUE(RunChild("ChildTriesTheForeground", {{"UI_LOCKER", Text(mine)}, {"UI_EXPECT_FOREGROUND", "0"}}));
  EXPECT_EQ(GetForegroundWindow(), mine);
  ASSERT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
  ASSERT_TRUE(RunChild("ChildTriesTheForeground", {{"UI_LOCKER", Text(mine)}, {"UI_EXPECT_FOREGROUND", "1"}}));
  EXPECT_TRUE(LockSetForegroundWindow(LSFW_UNLOCK));
  DestroyWindow(mine);
}

TEST_F(MachineWindows, ChildTriesTheForeground) {
  if (!std::getenv("UI_TEST_CHILD")) GTEST_SKIP() << "run by TheForegroundLockKeepsAnotherProcessBackUnlessAllowed";
  const HWND locker = WindowNamed("UI_LOCKER");
  const bool allowed = Number("UI_EXPECT_FOREGROUND") == 1;
  HWND own = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"own");
  EXPECT_EQ(GetActiveWindow(), own) << "activation within the process goes on";
  EXPECT_EQ(GetForegroundWindow(), allowed ? own : locker);
  EXPECT_EQ(SetForegroundWindow(locker), allowed);
  EXPECT_EQ(LockSetForegroundWindow(LSFW_UNLOCK), FALSE) << "the lock is the parent's";
  DestroyWindow(own);
}

}  // namespace
