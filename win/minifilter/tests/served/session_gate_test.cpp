// Requests that arrive before the writer handler's session start: they wait for the start, but
// never past the hold window after the volume's set-up.
#include <chrono>
#include <future>
#include <thread>

#include "base/time.h"
#include "kernel/ke.h"

#include "jovmf_road_fixture.h"
#include "rwkfsctl.h"
#include "scripted_port_client.h"

using namespace jov::jovmf;

namespace {

class SessionGateTest : public JovmfRoadFixture {
 protected:
  // The mount information as a program asks for it on its own volume handle.
  NTSTATUS MountInformation(RWKFS_MOUNT_INFORMATION* out) {
    HANDLE volume = OpenVolume(kProgram);
    if (!volume) return STATUS_UNSUCCESSFUL;
    ULONG_PTR information = 0;
    return Control(kProgram, volume, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION, out, sizeof(*out), &information);
  }

  static inline const jov::kernel::ProcessIdentity kProgram{4300, u"C:\\apps\\utility.exe", true, true, 30};
};

TEST_F(SessionGateTest, MountInformationWaitsForTheSessionStartThenTheFileSystemAnswers) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume);
  RWKFS_MOUNT_INFORMATION mount{};
  auto asked = std::async(std::launch::async, [&] { return MountInformation(&mount); });
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.Start();
  ASSERT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
  EXPECT_EQ(asked.get(), STATUS_SUCCESS);
  EXPECT_EQ(mount.AccessMode, 0u);
  // Once a start was attempted nothing waits.
  EXPECT_EQ(MountInformation(&mount), STATUS_SUCCESS);
  client.Stop();
}

// A create held at the gate checks the medium when its wait ends: a cartridge taken out meanwhile fails
// the create with that status, and the session is closed.
TEST_F(SessionGateTest, ACreateHeldAtTheGateMeetsTheCartridgeTakenOutMeanwhile) {
  SetHoldWindow(3);
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  ASSERT_NE(volume, nullptr);
  const std::u16string name = PortName(kHandler, volume);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.Start();
  auto opened = std::async(std::launch::async, [&] {
    jov::kernel::CallerProcess caller(kProgram);
    std::u16string path = u"\\??\\E:\\note.txt";
    UNICODE_STRING unicode = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ZwCreateFile(&handle, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, &attributes, &iosb,
                                         nullptr, 0, FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (handle) ZwClose(handle);
    return status;
  });
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "held at the gate";
  ASSERT_TRUE(drive_->EjectCartridge(true));
  // The writer handler's next request makes the file system verify the volume and find the drive empty.
  {
    jov::kernel::CallerProcess caller(kHandler);
    HANDLE root = nullptr;
    EXPECT_FALSE(NT_SUCCESS(Open(u"\\", &root, FILE_READ_DATA | SYNCHRONIZE, FILE_DIRECTORY_FILE)));
  }
  EXPECT_EQ(opened.get(), STATUS_NO_MEDIA_IN_DEVICE);
  // The session is closed, and the writer handler's connection with it.
  PDRULMF_INSTANCE_CONTEXT c = nullptr;
  for (int i = 0; i < 200 && (c = ConnectedInstanceContext(u"\\Device\\CdRom0")); ++i) {
    FltReleaseContext(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(c, nullptr);
  client.Stop();
}

// Without a writer handler the volume does not hang: after the window the file system answers.
TEST_F(SessionGateTest, MountInformationWithoutAWriterHandlerIsAnsweredAfterTheWindow) {
  SetHoldWindow(1);
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");  // mounts; the window starts
  ASSERT_NE(root, nullptr);
  const auto start = std::chrono::steady_clock::now();
  RWKFS_MOUNT_INFORMATION mount{};
  EXPECT_EQ(MountInformation(&mount), STATUS_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Over the window nothing waits at all.
  SetHoldWindow(0);
  EXPECT_EQ(MountInformation(&mount), STATUS_SUCCESS);
}

// The mount-information wait on the machine's clock: it ends at five minutes, or earlier with the hold
// window, whichever comes first. The clock is the test's: it stands still until the request waits,
// then moves a second at a time until the answer comes, so the test knows how long the request
// waited without waiting that long.
struct ClockCase {
  DWORD window;        // "SessionWaitSeconds"
  NTSTATUS expected;   // the answer without a session start
  int64_t waited;      // seconds of the machine's clock the request waited
};

class SessionGateClockTest : public SessionGateTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SessionGateClockTest, MountInformationWaitsUntilFiveMinutesOrTheWindow) {
  const ClockCase c = GetParam();
  SetHoldWindow(c.window);
  jov::ManualClock clock(jov::Clock::SystemTime());
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");  // mounts; the window starts at this time
  ASSERT_NE(root, nullptr);
  const int64_t start = clock.Now();
  RWKFS_MOUNT_INFORMATION mount{};
  auto asked = std::async(std::launch::async, [&] { return MountInformation(&mount); });
  ASSERT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  while (asked.wait_for(std::chrono::milliseconds(2)) == std::future_status::timeout) {
    clock.Advance(jov::kTicksPerSecond);
    jov::KernelClockChanged();
  }
  EXPECT_EQ(asked.get(), c.expected);
  const int64_t waited = (clock.Now() - start) / jov::kTicksPerSecond;
  EXPECT_GE(waited, c.waited);
  EXPECT_LE(waited, c.waited + 30);
}

INSTANTIATE_TEST_SUITE_P(Windows, SessionGateClockTest,
                         ::testing::Values(ClockCase{3600, STATUS_NO_SUCH_FILE, 300},  // five minutes, then refused
                                           ClockCase{120, STATUS_SUCCESS, 120}));     // the window ends first

}  // namespace
