// The listener against a Utility played by the test: its pipe server, its quit event, its mutex.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testsupport/build_paths.h"
#include "YQEMessagePipe.h"
#include "listener.h"
#include "testsupport/temp_machine.h"
#include "win32/windows.h"

using namespace YQEUtilityListener;

namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::WindowEventInfo>;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A program of the test, ended (if it still runs) at the end of the scope.
struct Program {
  pid_t pid = -1;
  explicit Program(std::vector<std::string> argv, const std::string& out = "/dev/null") {
    pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  int Wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return status;
  }
  void Kill() {
    kill(pid, SIGKILL);
    Wait();
  }
  ~Program() {
    if (pid > 0) Kill();
  }
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.root() / "shell");
    shell_ = machine_.root() / "shell" / "usershell";
    std::filesystem::copy_file(JOV_SHELL_BIN, shell_);
    std::ofstream(machine_.root() / "session.conf") << "id=3\nuser=" << getuid() << "\nshell=usershell\n";
    server_.createPipe();
  }
  // The next record, or event id 0 when none came within 30 s.
  YQEUtilityIF::WindowEventInfo Next() {
    YQEUtilityIF::WindowEventInfo record{};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      if (!WaitUntil([&] { return done.load(); })) server_.stop();
    });
    bool stopped = false;
    try {
      server_.receive(record, stopped);
    } catch (const Pipe::QueueExceprion&) {
      record.eventID = 0;
    }
    if (stopped) record.eventID = 0;
    done = true;
    watchdog.join();
    return record;
  }
  static std::u16string Path(const YQEUtilityIF::WindowEventInfo& record) { return record.path; }
  // Replaces the session's settings at once (a reader never sees a half-written file).
  void SetSession(const std::string& text) {
    std::ofstream(machine_.root() / "session.conf.new") << text;
    std::filesystem::rename(machine_.root() / "session.conf.new", machine_.root() / "session.conf");
  }
  // The Utility's quit event, kept (as the Utility keeps it) until the test ends.
  void SetQuit() {
    quit_ = CreateEventW(nullptr, TRUE, FALSE, u"Global\\YQEListenerQuit_3");
    SetEvent(quit_);
  }
  void TearDown() override {
    if (quit_) CloseHandle(quit_);
  }
  HANDLE quit_ = nullptr;

  jov::testing::TempMachine machine_;
  std::filesystem::path shell_;
  Pipe server_{Pipe::Server, "\\\\.\\pipe\\YQEListenerPipe_3", 0};
};

TEST_F(ListenerTest, MediaAndShellRecordsReachTheUtility) {
  g_shellPollMs = g_mediaPollMs = g_restartDelayMs = 10;
  std::atomic<uint32_t> media{0};
  std::atomic<int> looks{0};
  CYQEUtility_ListenerDlg dialog([&] {
    ++looks;
    return media.load();
  });
  auto shell = std::make_unique<Program>(std::vector<std::string>{shell_.string()});
  std::thread loop([&] { dialog.DoModal(); });
  ASSERT_TRUE(server_.waitConnect());
  // The first registration sends no record.
  ASSERT_TRUE(WaitUntil([&] { return dialog.registration() != 0; }));
  media = 1u << 4;
  auto record = Next();
  EXPECT_EQ(record.eventID, ID_MEDIA_INSERTED);
  EXPECT_EQ(Path(record), u"E:\\");
  media = 0;
  record = Next();
  EXPECT_EQ(record.eventID, ID_MEDIA_REMOVED);
  EXPECT_EQ(Path(record), u"E:\\");

  // Locked (the session's setting changes): an insertion sends nothing; after the unlock the next
  // change is sent.
  SetSession("id=3\nuser=" + std::to_string(getuid()) + "\nshell=usershell\nlocked=yes\n");
  ASSERT_TRUE(WaitUntil([&] { return dialog.locked(); }));
  media = 1u << 6;
  const uint64_t id = dialog.registration();
  // Two looks after the change: the insertion was posted (and is handled) before the unlock.
  const int seen = looks;
  ASSERT_TRUE(WaitUntil([&] { return looks >= seen + 2; }));
  SetSession("id=3\nuser=" + std::to_string(getuid()) + "\nshell=usershell\n");
  ASSERT_TRUE(WaitUntil([&] { return !dialog.locked(); }));
  media = 0;
  record = Next();
  EXPECT_EQ(record.eventID, ID_MEDIA_REMOVED);
  EXPECT_EQ(Path(record), u"G:\\");
  EXPECT_EQ(dialog.registration(), id);

  // The shell ends: 7 and the registration dropped; it comes back: 6 and a new registration.
  shell->Kill();
  record = Next();
  EXPECT_EQ(record.eventID, ID_TERMINATE_SHELL);
  EXPECT_EQ(Path(record), u"");
  ASSERT_TRUE(WaitUntil([&] { return dialog.registration() == 0; }));
  shell = std::make_unique<Program>(std::vector<std::string>{shell_.string()});
  record = Next();
  EXPECT_EQ(record.eventID, ID_RESTART_SHELL);
  ASSERT_TRUE(WaitUntil([&] { return dialog.registration() > id; }));

  SetQuit();
  loop.join();
}

TEST_F(ListenerTest, QuitEventEndsTheProgramWithZero) {
  Program listener({JOV_LISTENER_BIN});
  ASSERT_TRUE(server_.waitConnect());
  SetQuit();
  const int status = listener.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ListenerTest, AnAbandonedUtilityMutexEndsTheProgramWithOne) {
  const auto ready = machine_.root() / "holder.out";
  Program holder({JOV_UTILITY_BIN, "hold", "Global\\JOVUtilityProcessMutexName_3"}, ready.string());
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(ready);
    std::string line;
    return std::getline(in, line) && line == "ready";
  }));
  // The test keeps the mutex object alive, so that the listener finds it whenever it looks.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\JOVUtilityProcessMutexName_3");
  ASSERT_NE(mutex, nullptr);
  Program listener({JOV_LISTENER_BIN});
  ASSERT_TRUE(server_.waitConnect());
  holder.Kill();
  const int status = listener.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  CloseHandle(mutex);
}

TEST_F(ListenerTest, NoPipeServerEndsTheListener) {
  std::ofstream(machine_.root() / "session.conf") << "id=5\nuser=" << getuid() << "\n";
  Program listener({JOV_LISTENER_BIN});
  const int status = listener.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
