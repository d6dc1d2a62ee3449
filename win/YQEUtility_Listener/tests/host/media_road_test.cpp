// The listener's media records from a machine of its own kernel host: the cartridge of unit0 (E:)
// taken out and put back with jovcart while the listener watches.
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "testsupport/build_paths.h"
#include "YQEMessagePipe.h"
#include "base/host_wire.h"
#include "host_fixture.h"
#include "listener.h"

using namespace YQEUtilityListener;

namespace {

using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::WindowEventInfo>;

class ListenerOnHostTest : public HostFixture {
 protected:
  void TearDown() override {
    if (jov::wire::ConnectHost() >= 0) Program(Bin("jovhost"), {"stop"});
    HostFixture::TearDown();
  }
};

TEST_F(ListenerOnHostTest, CartridgeChangesBecomeMediaRecords) {
  g_shellPollMs = g_mediaPollMs = g_restartDelayMs = 20;
  // A shell name of this test only: the shell is looked for among all the user's processes.
  const auto shell = machine_.root() / "hostshell";
  std::filesystem::copy_file(JOV_SHELL_BIN, shell);
  std::ofstream(machine_.root() / "session.conf") << "id=4\nuser=" << getuid() << "\nshell=hostshell\n";
  ASSERT_EQ(Program(Bin("jovhost"), {"start"}).status, 0);
  ASSERT_EQ(HostMedia(), 1u << 4);  // E: holds its cartridge

  Pipe server(Pipe::Server, "\\\\.\\pipe\\YQEListenerPipe_4", 0);
  server.createPipe();
  pid_t shellPid = fork();
  if (shellPid == 0) {
    execl(shell.c_str(), shell.c_str(), nullptr);
    _exit(127);
  }
  CYQEUtility_ListenerDlg dialog;
  std::thread loop([&] { dialog.DoModal(); });
  // Whatever the test's outcome: the quit event ends the listener, and the shell ends.
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, u"Global\\YQEListenerQuit_4");
  struct Ending {
    std::function<void()> run;
    ~Ending() { run(); }
  } ending{[&] {
    SetEvent(quit);
    loop.join();
    CloseHandle(quit);
    kill(shellPid, SIGKILL);
    waitpid(shellPid, nullptr, 0);
  }};
  ASSERT_TRUE(server.waitConnect());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dialog.registration() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(dialog.registration(), 0u);

  const struct {
    std::vector<std::string> change;
    uint8_t id;
  } steps[] = {{{"eject", "unit0"}, ID_MEDIA_REMOVED}, {{"load", "f0", "unit0"}, ID_MEDIA_INSERTED}};
  // A record that does not come within 30 s ends the wait (stopped).
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) server.stop();
  });
  for (const auto& step : steps) {
    EXPECT_EQ(Program(Bin("jovcart"), step.change).status, 0);
    YQEUtilityIF::WindowEventInfo record{};
    bool stopped = false;
    server.receive(record, stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(record.eventID, step.id);
    EXPECT_EQ(std::u16string(record.path), u"E:\\");
  }

  done = true;
  watchdog.join();
}

}  // namespace
