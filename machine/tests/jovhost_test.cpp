// jovhost as its own process: start, status, the Win32 calls of this process reaching it, cartridge
// changes made with jovcart on the running machine, stop; and the program's errors.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/host_wire.h"
#include "base/machine.h"
#include "host_fixture.h"
#include "registry/winreg.h"
#include "testsupport/program.h"
#include "win32/file.h"

namespace {

class JovhostTest : public HostFixture {
 protected:
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    HostFixture::TearDown();
  }
  static HANDLE OpenRoot() {
    return CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
};

TEST_F(JovhostTest, StartServeChangeCartridgesAndStop) {
  Run started = Program(Bin("jovhost"), {"start"});
  ASSERT_EQ(started.status, 0) << started.out;
  EXPECT_EQ(started.out.rfind("jovhost: started (pid ", 0), 0u) << started.out;
  ASSERT_TRUE(std::filesystem::exists(jov::wire::HostPidPath()));
  EXPECT_EQ(Program(Bin("jovhost"), {"start"}).status, 1);  // one host per machine

  HANDLE root = OpenRoot();
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  Run status = Program(Bin("jovhost"), {"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("unit unit0 device \\Device\\CdRom0 letter E: cartridge f0 slot 0 volume mounted"),
            std::string::npos)
      << status.out;
  EXPECT_TRUE(CloseHandle(root));

  // The unit is the host's: jovcart changes its cartridge through the host.
  EXPECT_EQ(Program(Bin("jovcart"), {"eject", "unit0"}).status, 0);
  EXPECT_NE(Program(Bin("jovhost"), {"status"}).out.find("cartridge - volume"), std::string::npos);
  EXPECT_EQ(OpenRoot(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Program(Bin("jovcart"), {"load", "nosuch", "unit0"}).status, 1);
  EXPECT_EQ(Program(Bin("jovcart"), {"load", "f0", "unit0"}).status, 0);
  root = OpenRoot();
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_NE(Program(Bin("jovhost"), {"status"}).out.find("cartridge f0 slot 0 volume mounted"), std::string::npos);

  // Stopping closes what clients still hold, and the host is gone when stop returns.
  Run stopped = Program(Bin("jovhost"), {"stop"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.out, "jovhost: stopped\n");
  EXPECT_FALSE(std::filesystem::exists(jov::wire::HostPidPath()));
  EXPECT_LT(jov::wire::ConnectHost(), 0);
  LARGE_INTEGER size;
  EXPECT_FALSE(GetFileSizeEx(root, &size));
  CloseHandle(root);
  EXPECT_EQ(Program(Bin("jovhost"), {"status"}).status, 1);
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 1);
  std::ifstream log(jov::RuntimeDir() / "kernel-host.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("jovhost: stopped"), std::string::npos) << text;
}

// A cartridge in its unit when the host starts: the volume's first open waits for a writer handler,
// which only a service this host serves can start; the start and the host's serving do not wait for it.
TEST_F(JovhostTest, AVolumeWaitingForItsWriterHandlerDoesNotHoldTheStart) {
  if (const std::string why = FuseUnavailable(); !why.empty()) GTEST_SKIP() << "FUSE is not usable here: " << why;
  jov::registry::Key filter;
  const DWORD wait = 10;
  ASSERT_EQ(jov::registry::CreateKey(u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf",
                                     &filter),
            STATUS_SUCCESS);
  ASSERT_EQ(filter.SetValue(u"SessionWaitSeconds", REG_DWORD, &wait, sizeof wait), STATUS_SUCCESS);

  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  Run status = Program(Bin("jovhost"), {"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.find("mounted at"), std::string::npos) << status.out;
  // With no writer handler coming, the wait ends and the volume is served for reading.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (status.out.find("(read-only)") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    status = Program(Bin("jovhost"), {"status"});
  }
  EXPECT_NE(status.out.find("cartridge f0 slot 0 volume mounted"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("(read-only)"), std::string::npos) << status.out;
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
}

// A unit taken off the running host: refused while a file on its volume is open, then gone from the
// status; added again it serves under its letter; the host stops cleanly afterwards.
TEST_F(JovhostTest, RemoveAndAddAUnitOnTheRunningHost) {
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  HANDLE root = OpenRoot();
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(Program(Bin("jovhost"), {"remove", "unit0"}).status, 1);
  EXPECT_NE(Program(Bin("jovhost"), {"status"}).out.find("unit unit0 "), std::string::npos);
  EXPECT_TRUE(CloseHandle(root));
  Run removed = Program(Bin("jovhost"), {"remove", "unit0"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "jovhost: unit unit0 removed\n");
  EXPECT_NE(Program(Bin("jovhost"), {"status"}).out.find("no drive units"), std::string::npos);
  EXPECT_EQ(OpenRoot(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Program(Bin("jovhost"), {"remove", "unit0", "--surprise"}).status, 1);
  EXPECT_EQ(Program(Bin("jovhost"), {"remove", "unit0", "--later"}).status, 2);

  Run added = Program(Bin("jovhost"), {"add", "unit0"});
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.out, "jovhost: unit unit0 added\n");
  EXPECT_NE(Program(Bin("jovhost"), {"status"}).out.find("unit unit0 device \\Device\\CdRom1 letter E:"),
            std::string::npos);
  root = OpenRoot();
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(root);
  EXPECT_EQ(Program(Bin("jovhost"), {"add", "unit0"}).status, 1);
  EXPECT_EQ(Program(Bin("jovhost"), {"add", "unit9"}).status, 1);
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
}

// Waits for the end of a process that is not this one's child.
void WaitForExit(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // gone already
  pollfd ready{fd, POLLIN, 0};
  poll(&ready, 1, -1);
  close(fd);
}

// How many mounts the tree has at a path.
int MountsAt(const std::filesystem::path& point) {
  std::ifstream mounts("/proc/self/mounts");
  int count = 0;
  for (std::string device, where, rest; mounts >> device >> where && std::getline(mounts, rest);) {
    count += where == point.string();
  }
  return count;
}

pid_t RunningHost() {
  pid_t pid = 0;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid;
}

// SIGTERM stops the host as "stop" does; SIGKILL is a power cut, after which the machine starts again
// and takes the dead host's mount out of the tree.
TEST_F(JovhostTest, SignalsEndTheHost) {
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  pid_t pid = RunningHost();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  WaitForExit(pid);
  EXPECT_FALSE(std::filesystem::exists(jov::wire::HostPidPath()));
  EXPECT_LT(jov::wire::ConnectHost(), 0);

  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  HANDLE root = OpenRoot();
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  pid = RunningHost();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  WaitForExit(pid);
  LARGE_INTEGER size;
  EXPECT_FALSE(GetFileSizeEx(root, &size));  // the handle went with the host
  CloseHandle(root);
  Run again = Program(Bin("jovhost"), {"start"});
  ASSERT_EQ(again.status, 0) << again.out;
  root = OpenRoot();
  EXPECT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(root);
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  EXPECT_EQ(MountsAt(machine_.root() / "mnt" / "E"), 0);  // the killed host's mount went too
}

// A program watching a cartridge folder holds a request in the host that waits without limit: a stop
// cancels it, the program's wait ends with an error, and the host ends; so it does when the watching
// program was killed first.
TEST_F(JovhostTest, AStopEndsTheRequestsThatWaitWithoutLimit) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "the watcher killed" : "the watcher waiting");
    ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t watcher = fork();
    if (watcher == 0) {
      dup2(out[1], STDOUT_FILENO);
      execl(Helper().c_str(), Helper().c_str(), "watch", "E:\\", nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[64] = {};
    ASSERT_TRUE(fgets(line, sizeof line, lines));
    EXPECT_STREQ(line, "watching\n");
    // The request reaches the file system's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (killed) ASSERT_EQ(kill(watcher, SIGKILL), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    std::string rest;
    while (fgets(line, sizeof line, lines)) rest += line;
    fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << rest;
      EXPECT_EQ(rest.rfind("error ", 0), 0u) << rest;
    }
  }
}

// The host's own messages reach the kernel error log as well as run/kernel-host.log.
TEST_F(JovhostTest, TheHostsMessagesReachTheKernelErrorLog) {
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::CreateKey(
                u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovudfsr", &key),
            STATUS_SUCCESS);
  const std::u16string folder = u"C:\\logs";
  const DWORD level = 1, files = 3;
  ASSERT_EQ(key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR)), STATUS_SUCCESS);
  ASSERT_EQ(key.SetValue(u"LogLevel", REG_DWORD, &level, sizeof level), STATUS_SUCCESS);
  ASSERT_EQ(key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof files), STATUS_SUCCESS);
  std::filesystem::create_directories(machine_.root() / "c" / "logs");
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  ASSERT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  std::string errorLog;
  for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "logs")) {
    std::ifstream in(entry.path(), std::ios::binary);
    errorLog.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The log names volumes and files: the machine's owner and group only.
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << entry.path();
  }
  EXPECT_NE(errorLog.find("jovhost: started, pid "), std::string::npos) << errorLog;
  std::ifstream file(jov::RuntimeDir() / "kernel-host.log");
  const std::string hostLog((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(hostLog.find("jovhost: started, pid "), std::string::npos) << hostLog;
  EXPECT_NE(hostLog.find("jovhost: stopped"), std::string::npos) << hostLog;
}

// A service registered to start automatically runs with the host, is started again when it is killed
// (the status shows it), and is ended before the host ends.
TEST_F(JovhostTest, AutomaticServicesRunWithTheHost) {
  const auto script = jov::MachineRoot() / "service.sh";
  const auto trail = jov::MachineRoot() / "service.trail";
  const auto pid = jov::MachineRoot() / "service.pid";
  const auto host = jov::MachineRoot() / "service.host";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "echo $JOV_HOST_PID > " << host.string() << "\n"
                        << "trap 'echo stopped >> " << trail.string() << "; exit 0' TERM\n"
                        << "echo $$ > " << pid.string() << "\n"
                        << "echo started >> " << trail.string() << "\n"
                        << "while :; do sleep 0.05; done\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto set = [](const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
  };
  const std::u16string image = u"\"" + jov::Utf8ToUtf16(script.string()) + u"\"";
  const DWORD own = 0x110, automatic = 2, manual = 3;
  for (const char16_t* key : {u"SYSTEM\\CurrentControlSet\\Services\\Auto", u"SYSTEM\\CurrentControlSet\\Services\\Manual"}) {
    set(key, u"ImagePath", REG_SZ, image.c_str(), static_cast<DWORD>((image.size() + 1) * 2));
    set(key, u"Type", REG_DWORD, &own, 4);
  }
  set(u"SYSTEM\\CurrentControlSet\\Services\\Auto", u"Start", REG_DWORD, &automatic, 4);
  set(u"SYSTEM\\CurrentControlSet\\Services\\Manual", u"Start", REG_DWORD, &manual, 4);

  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto text = [&] {
    std::ifstream in(trail);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  while (text() != "started\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text(), "started\n");  // the automatic one only
  // It knows its host, so that it can end with it.
  pid_t told = 0;
  std::ifstream(host) >> told;
  EXPECT_EQ(told, RunningHost());
  Run status = Program(Bin("jovhost"), {"status"});
  EXPECT_NE(status.out.find("service Auto running, pid "), std::string::npos) << status.out;

  // Killed, it is started again a moment later, as a service manager would.
  int killed = 0;
  std::ifstream(pid) >> killed;
  ASSERT_GT(killed, 0);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  while (text() != "started\nstarted\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text(), "started\nstarted\n");
  status = Program(Bin("jovhost"), {"status"});
  EXPECT_NE(status.out.find("running, pid "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("; started again 1 time after it ended (last: killed by signal 9)"), std::string::npos)
      << status.out;
  EXPECT_EQ(Program(Bin("jovhost"), {"stop"}).status, 0);
  EXPECT_EQ(text(), "started\nstarted\nstopped\n");
}

// Help with any command is answered on standard output and starts, stops and changes nothing.
TEST_F(JovhostTest, HelpWithAnyCommandChangesNothing) {
  const std::vector<std::string> asks[] = {{"help"},          {"-h"},   {"start", "--help"}, {"stop", "-h"},
                                           {"status", "--help"}, {"remove", "unit0", "--help"},
                                           {"remove", "--help"}, {"add", "unit0", "-h"}};
  for (const auto& args : asks) {
    const auto run = jov::testing::RunProgram(Bin("jovhost"), args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.out.rfind("usage: jovhost <command>\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "") << args[0];
    EXPECT_FALSE(std::filesystem::exists(jov::wire::HostPidPath())) << args[0];
  }
  EXPECT_LT(jov::wire::ConnectHost(), 0);
}

TEST_F(JovhostTest, HelpAndErrors) {
  Run help = Program(Bin("jovhost"), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: jovhost"), std::string::npos);
  EXPECT_NE(help.out.find("read-write while a writer handler\nserves the volume, read-only otherwise"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(Program(Bin("jovhost"), {"frobnicate"}).status, 1);
  EXPECT_EQ(Program(Bin("jovhost"), {}).status, 2);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"remove"}, "jovhost: remove needs a unit: jovhost remove <unit> [--surprise]\n"},
      {{"remove", "unit0", "--later"}, "jovhost: remove needs a unit: jovhost remove <unit> [--surprise]\n"},
      {{"add"}, "jovhost: add needs a unit: jovhost add <unit>\n"},
      {{"status"}, "jovhost: no kernel host runs on this machine (" + machine_.root().string() + ")\n"},
  };
  for (const auto& c : cases) {
    const auto run = jov::testing::RunProgram(Bin("jovhost"), c.args);
    EXPECT_EQ(run.status, c.args[0] == "status" ? 1 : 2);
    EXPECT_EQ(run.err, c.err);
  }
  // A unit whose letter is not one: the start fails with one line and leaves no host behind.
  std::ofstream(jov::UnitsDir() / "unit0" / "unit.conf", std::ios::app) << "letter=77\n";
  Run bad = Program(Bin("jovhost"), {"start"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_LT(jov::wire::ConnectHost(), 0);
}

// A machine root that is missing or not a folder is refused by every command, and nothing is made.
TEST_F(JovhostTest, AMachineThatCannotBeUsedIsRefused) {
  const auto missing = machine_.root() / "mistyped";
  const auto file = machine_.root() / "file";
  std::ofstream(file) << "x";
  struct Case {
    std::filesystem::path root;
    std::string err;
  } cases[] = {{missing, "jovhost: no machine at " + missing.string() + ": no such folder"},
               {file, "jovhost: the machine root " + file.string() + " is not a folder\n"}};
  for (const auto& c : cases) {
    setenv("JOV_ROOT", c.root.c_str(), 1);
    for (const char* command : {"start", "status", "stop"}) {
      const auto run = jov::testing::RunProgram(Bin("jovhost"), {command});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
  }
  setenv("JOV_ROOT", machine_.root().c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A user outside the machine hears that permission is denied, not that no host runs.
TEST_F(JovhostTest, AUserOutsideTheMachineIsToldPermissionIsDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run jovhost as another user";
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  for (const char* command : {"status", "stop"}) {
    auto run = jov::testing::RunProgram(Bin("jovhost"), {command}, jov::testing::kOutsider);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("jovhost: permission denied: the machine root"), std::string::npos) << run.err;
  }
  ASSERT_EQ(chmod(machine_.root().c_str(), 0755), 0);  // the root open to all, its run/ folder not
  for (const char* command : {"status", "stop"}) {
    auto run = jov::testing::RunProgram(Bin("jovhost"), {command}, jov::testing::kOutsider);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "jovhost: permission denied: the kernel host's socket " + jov::wire::HostSocketPath().string() +
                           " is open to the machine's owner and group only\n");
  }
  EXPECT_EQ(Program(Bin("jovhost"), {"status"}).status, 0);  // still running
}

// A host that takes the connection but never answers: status and stop give up and say so.
TEST_F(JovhostTest, StatusAndStopGiveUpOnAHostThatDoesNotAnswer) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = jov::wire::HostSocketPath().string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::ofstream(jov::wire::HostPidPath()) << "4242\n";
  for (const char* command : {"status", "stop"}) {
    const auto run = jov::testing::RunProgram(Bin("jovhost"), {command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err.rfind("jovhost: the kernel host (pid 4242) did not answer within 5 s", 0), 0u) << run.err;
  }
  close(listener);
  std::filesystem::remove(path);
  std::filesystem::remove(jov::wire::HostPidPath());
}

}  // namespace
