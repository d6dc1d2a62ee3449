// The exclusive access, I/O and mount modes on a mounted cartridge: who may enter and leave them, the
// I/O gate shared with the volume's reads, and the end of each mode with its holder's handle.
#include <atomic>
#include <thread>

#include "testing/private_control_fixture.h"

namespace {

constexpr ACCESS_MASK kWriter = FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE;

class ExclusiveModesTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    Mount();
  }
  NTSTATUS Mode(HANDLE handle, ULONG code) { return Send(handle, code, nullptr, 0, nullptr, 0).status; }
  // The same from a user-mode program.
  NTSTATUS ModeAs(ULONG pid, HANDLE handle, ULONG code) {
    jov::kernel::CallerProcess caller(Program(pid));
    return Mode(handle, code);
  }
  static bool GateHasWaiter(PVCB vcb) {
    PLIST_ENTRY head = &vcb->ExclusiveIoGate.Header.WaitListHead;
    return __atomic_load_n(&head->Flink, __ATOMIC_ACQUIRE) != head;
  }
};

TEST_F(ExclusiveModesTest, ExclusiveAccessMode) {
  PVCB vcb = MountedVcb();
  HANDLE first = OpenHandle();
  HANDLE second = OpenHandle();
  PFCB file = AddNode(vcb->RootDcb, u"data.bin", 20, false, 100);
  ++file->UncleanCount;  // a handle open on a file
  EXPECT_EQ(ModeAs(4321, first, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE), STATUS_ACCESS_DENIED);
  EXPECT_EQ(vcb->ExclusiveAccessCcb, nullptr);
  --file->UncleanCount;
  // Volume handles and the root's handle do not count.
  EXPECT_EQ(ModeAs(4321, first, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb->ExclusiveAccessCcb, CcbOf(first));
  EXPECT_EQ(vcb->ExclusiveAccessProcessId, reinterpret_cast<HANDLE>(4321));
  EXPECT_EQ(ModeAs(4321, first, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE), STATUS_SUCCESS);
  EXPECT_EQ(ModeAs(4321, second, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE), STATUS_ACCESS_DENIED);
  // A handle that does not hold the mode leaves it in place.
  EXPECT_EQ(ModeAs(4321, second, RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb->ExclusiveAccessCcb, CcbOf(first));
  EXPECT_EQ(ModeAs(4321, first, RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb->ExclusiveAccessCcb, nullptr);
  // The holder's cleanup ends the mode.
  EXPECT_EQ(ModeAs(4321, second, RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE), STATUS_SUCCESS);
  CloseHandle(second);
  EXPECT_EQ(vcb->ExclusiveAccessCcb, nullptr);
  EXPECT_EQ(vcb->ExclusiveAccessProcessId, nullptr);
}

TEST_F(ExclusiveModesTest, ExclusiveIoModeHolderAndHandles) {
  PVCB vcb = MountedVcb();
  HANDLE holder = OpenHandle(u"", kWriter);
  HANDLE other = OpenHandle(u"", kWriter);
  HANDLE reader = OpenHandle();
  // A handle without write access may not stall the volume's readers.
  EXPECT_EQ(ModeAs(4321, reader, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_ACCESS_DENIED);
  EXPECT_EQ(vcb->ExclusiveIoKind, 0u);
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb->ExclusiveIoCcb, CcbOf(holder));
  EXPECT_EQ(vcb->ExclusiveIoKind, 1u);
  EXPECT_EQ(vcb->ExclusiveIoProcessId, reinterpret_cast<HANDLE>(4321));
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ModeAs(4321, other, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ModeAs(4321, other, RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE), STATUS_ACCESS_DENIED);
  EXPECT_EQ(vcb->ExclusiveIoCcb, CcbOf(holder));
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
  EXPECT_EQ(vcb->ExclusiveIoCcb, nullptr);
  EXPECT_EQ(vcb->ExclusiveIoKind, 0u);
  // Free again: the next holder enters at once. A kernel-mode caller needs no write access.
  EXPECT_EQ(Mode(reader, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
  EXPECT_EQ(Mode(reader, RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
}

// A read of the volume waits at the gate while the mode is held and goes on once the holder's handle
// is cleaned up without an exit.
TEST_F(ExclusiveModesTest, ReadWaitsForTheHolderAndEndsWithItsCleanup) {
  PVCB vcb = MountedVcb();
  HANDLE holder = OpenHandle(u"", kWriter);
  HANDLE reader = OpenHandle();
  ASSERT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
  std::atomic<bool> done{false};
  NTSTATUS readStatus = STATUS_PENDING;
  std::vector<UCHAR> sector(2048);
  std::thread read([&] {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER offset{};
    offset.QuadPart = 16 * 2048;
    readStatus = ZwReadFile(reader, nullptr, nullptr, nullptr, &iosb, sector.data(), 2048, &offset, nullptr);
    done = true;
  });
  while (!GateHasWaiter(vcb)) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  CloseHandle(holder);
  read.join();
  EXPECT_EQ(readStatus, STATUS_SUCCESS);
  EXPECT_EQ(sector[1], 'B');  // the volume recognition sequence's first descriptor
  EXPECT_EQ(vcb->ExclusiveIoCcb, nullptr);
  // The read gave the gate back: the mode can be entered again.
  EXPECT_EQ(Mode(reader, RWKFSCTL_ENTER_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
  EXPECT_EQ(Mode(reader, RWKFSCTL_EXIT_EXCLUSIVE_IO_MODE), STATUS_SUCCESS);
}

TEST_F(ExclusiveModesTest, ExclusiveMountMode) {
  PVCB vcb = MountedVcb();
  HANDLE holder = OpenHandle();
  HANDLE other = OpenHandle();
  const ULONG device = vcb->DeviceNumber;
  vcb->DeviceNumber = 0xFFFFFFFF;
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE), STATUS_UNSUCCESSFUL);
  vcb->DeviceNumber = device;

  // A second volume the driver still knows on the same drive.
  VCB stale{};
  stale.DosName = u'F';
  stale.DeviceNumber = device;
  InsertTailList(&YmfsData.VcbQueue, &stale.VcbLinks);
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(vcb->ExclusiveMountMode);
  RemoveEntryList(&stale.VcbLinks);

  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->ExclusiveMountMode);
  // Another program may not end it; the holder's process may, through any of its handles.
  EXPECT_EQ(ModeAs(5555, other, RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(vcb->ExclusiveMountMode);
  EXPECT_EQ(ModeAs(4321, other, RWKFSCTL_EXIT_EXCLUSIVE_MOUNT_MODE), STATUS_SUCCESS);
  EXPECT_FALSE(vcb->ExclusiveMountMode);
  // The holder's cleanup ends it too.
  EXPECT_EQ(ModeAs(4321, holder, RWKFSCTL_ENTER_EXCLUSIVE_MOUNT_MODE), STATUS_SUCCESS);
  CloseHandle(holder);
  EXPECT_FALSE(vcb->ExclusiveMountMode);
}

}  // namespace
