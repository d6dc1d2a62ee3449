// The machine's stop tells the file system to shut down before its volumes go: the driver writes
// what its volumes hold and closes its log, and a mount after that would be raw.
#include "host_fixture.h"
#include "support/ymfs_data.h"
#include "win32/file.h"

namespace {

class ShutdownTest : public HostFixture {};

TEST_F(ShutdownTest, TheMachinesStopShutsTheFileSystemDown) {
  Boot();
  HANDLE root = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(root, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(root);
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
  Halt();
  EXPECT_TRUE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
  EXPECT_EQ(YmfsData.LogHandle, nullptr) << "the log closed";

  // The next machine's driver starts afresh.
  Boot();
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);
}

}  // namespace
