// The machine's stop tells the file system to shut down before its volumes go: the driver writes
// what its volumes hold and closes its log, and a mount after that would be raw.
#include <array>
#include <cstring>

#include "host_fixture.h"
#include "kernel/ke.h"
#include "structures/ymfs_struc.h"
#include "support/ymfs_data.h"
#include "win32/file.h"

namespace {

class ShutdownTest : public HostFixture {
 protected:
  // Mounts E:'s volume by opening its root once.
  static void MountE() {
    HANDLE root = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(root);
  }
};

TEST_F(ShutdownTest, TheMachinesStopShutsTheFileSystemDown) {
  Boot();
  ASSERT_NO_FATAL_FAILURE(MountE());
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
  Halt();
  EXPECT_TRUE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
  EXPECT_EQ(YmfsData.LogHandle, nullptr) << "the log closed";

  // The next machine's driver starts afresh.
  Boot();
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
}

// A volume that mounts after the shutdown (an open that came late) is raw and opens no log: the
// log stays closed, and none is left to write through the driver's device once the driver is gone.
TEST_F(ShutdownTest, AMountAfterTheShutdownLeavesTheLogClosed) {
  Boot();
  jov::kernel::ShutdownSystem();
  ASSERT_EQ(YmfsData.LogHandle, nullptr);
  HANDLE root = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root != INVALID_HANDLE_VALUE) CloseHandle(root);
  EXPECT_EQ(YmfsData.LogHandle, nullptr);
  Halt();
  EXPECT_EQ(YmfsData.LogHandle, nullptr);
}

// A volume the driver keeps at the stop because a file of it is still counted open (here the count is
// raised by hand: nothing in this process holds the file) goes without its cleaner. The cleaner ticks
// every second while a volume is mounted; a tick left armed would run on the freed volume device and
// take the global resource of a driver already unloaded.
TEST_F(ShutdownTest, AVolumeKeptForAFileStillOpenLeavesNoCleanerTickBehind) {
  Boot();
  ASSERT_NO_FATAL_FAILURE(MountE());
  ASSERT_EQ(YmfsData.VcbQueueCount, 1u);
  PVCB vcb = CONTAINING_RECORD(YmfsData.VcbQueue.Flink, VCB, VcbLinks);
  vcb->OpenFileCount++;
  // A kept volume's own resources stay allocated: a copy of its record keeps them reachable for the
  // leak check.
  static std::array<unsigned char, sizeof(VCB)> kept;
  std::memcpy(kept.data(), static_cast<const void*>(vcb), sizeof(VCB));
  Halt();
  // Waits until the timers have been gone through after two cleaner periods, and for the DPCs they
  // queued.
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  due.QuadPart = -20000000;
  KeSetTimer(&timer, due, nullptr);
  KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
  KeFlushQueuedDpcs();
}

}  // namespace
