// The frame the control request handlers share, on a mounted cartridge: refusals by open type and
// buffer, the probe of a user-mode caller's buffers, completion once with no lock left behind, and
// the caller's process name.
#include "testing/private_control_fixture.h"

namespace {

constexpr ULONG_PTR kKernelAddress = 0xFFFF800000001000ull;

class HandlerFrameTest : public PrivateControlFixture {
 protected:
  void SetUp() override {
    PrivateControlFixture::SetUp();
    Mount();
  }
  // No resource of the volume stays held once a request has ended.
  void ExpectNoLockHeld() {
    PVCB vcb = MountedVcb();
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&vcb->VcbResource, FALSE));
    ExReleaseResourceLite(&vcb->VcbResource);
    EXPECT_TRUE(ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, FALSE));
    ExReleaseResourceLite(&YmfsData.GlobalResource);
  }
};

TEST_F(HandlerFrameTest, FileCountAnswersOnAVolumeHandle) {
  HANDLE volume = OpenHandle();
  PVCB vcb = MountedVcb();
  vcb->FileCounts = 10;
  vcb->UncountedFileCounts = 2;
  vcb->StreamFileCounts = 1;
  vcb->DirCounts = 4;
  vcb->StreamDirCounts = 1;
  std::vector<UCHAR> out(8, 0xEE);
  const Reply reply = Send(volume, RWKFSCTL_GET_FILE_COUNT, out);
  ASSERT_EQ(reply.status, STATUS_SUCCESS);
  EXPECT_EQ(reply.information, 8u);
  RWKFS_FILE_COUNT count;
  std::memcpy(&count, out.data(), sizeof(count));
  EXPECT_EQ(count.NumberOfFiles, 7u);
  EXPECT_EQ(count.NumberOfDirectories, 3u);
}

// Counters that disagree report zero rather than a wrapped count.
TEST_F(HandlerFrameTest, FileCountNeverWraps) {
  HANDLE volume = OpenHandle();
  PVCB vcb = MountedVcb();
  vcb->FileCounts = 1;
  vcb->UncountedFileCounts = 2;
  vcb->DirCounts = 0;
  vcb->StreamDirCounts = 1;
  std::vector<UCHAR> out(8, 0xEE);
  ASSERT_EQ(Send(volume, RWKFSCTL_GET_FILE_COUNT, out).status, STATUS_SUCCESS);
  EXPECT_EQ(out, std::vector<UCHAR>(8, 0));
}

struct FrameCase {
  const char* name;
  bool userMode;
  bool directoryHandle;
  ULONG inputLength;  // READ ATTRIBUTE needs 4
  bool nullInput;
  bool kernelInput;    // the input pointer lies in the kernel's range
  ULONG outputLength;  // and 8
  bool kernelOutput;
  NTSTATUS status;
  ULONG_PTR information;
};

// READ ATTRIBUTE takes an input and an output: the frame's refusals in their order, in both modes.
TEST_F(HandlerFrameTest, RefusalsOfTheFrame) {
  const FrameCase cases[] = {
      {"directory handle", true, true, 4, false, false, 16, false, STATUS_INVALID_PARAMETER, 0},
      {"input one byte short", true, false, 3, false, false, 16, false, STATUS_BUFFER_TOO_SMALL, 0},
      {"null input", true, false, 4, true, false, 16, false, STATUS_INVALID_PARAMETER, 0},
      {"kernel input from user mode", true, false, 4, false, true, 16, false, STATUS_INVALID_USER_BUFFER, 0},
      {"output one byte short", true, false, 4, false, false, 7, false, STATUS_BUFFER_TOO_SMALL, 0},
      {"kernel output from user mode", true, false, 4, false, false, 16, true, STATUS_INVALID_USER_BUFFER, 0},
      {"user mode served", true, false, 4, false, false, 8, false, STATUS_SUCCESS, 8},
      {"kernel mode not probed", false, false, 4, false, false, 8, false, STATUS_SUCCESS, 8},
  };
  HANDLE volume = OpenHandle();
  HANDLE root = OpenHandle(u"\\");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UCHAR input[4] = {0x00, 0x08};  // attribute 0800h
    std::vector<UCHAR> output(16, 0xEE);
    const void* in = c.nullInput ? nullptr : c.kernelInput ? reinterpret_cast<void*>(kKernelAddress) : input;
    void* out = c.kernelOutput ? reinterpret_cast<void*>(kKernelAddress) : output.data();
    Reply reply{};
    {
      std::optional<jov::kernel::CallerProcess> caller;
      if (c.userMode) caller.emplace(Program());
      reply = Send(c.directoryHandle ? root : volume, RWKFSCTL_READ_ATTRIBUTE, in, c.inputLength, out, c.outputLength);
    }
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.information, c.information);
    ExpectNoLockHeld();
  }
}

// A fault in the caller's buffer while the handler holds the Vcb resource: the request completes once
// with the fault's status and the resource is given back.
TEST_F(HandlerFrameTest, FaultUnderTheVcbResourceLeavesNoLock) {
  HANDLE volume = OpenHandle();
  const std::u16string path = u"\\";
  jov::kernel::CallerProcess caller(Program());
  const Reply reply = Send(volume, RWKFSCTL_GET_DIRECTORY_CHILD_NODE_LIST, path.data(), 2,
                           reinterpret_cast<void*>(kKernelAddress), 400);
  EXPECT_EQ(reply.status, STATUS_INVALID_USER_BUFFER);
  ExpectNoLockHeld();
}

TEST_F(HandlerFrameTest, CallerProcessName) {
  WCHAR name[32];
  std::fill(std::begin(name), std::end(name), u'x');
  RwkfsGetCallerProcessName(MountedVcb(), name);
  EXPECT_EQ(std::u16string(name), u"System process");
  {
    jov::kernel::CallerProcess caller(Program(4321, u"C:\\Program Files\\JOV\\JOVDivar.exe"));
    RwkfsGetCallerProcessName(MountedVcb(), name);
    EXPECT_EQ(std::u16string(name), u"JOVDivar.exe");
  }
  {
    // A long image name is cut to 31 characters and stays terminated.
    jov::kernel::CallerProcess caller(Program(4321, u"C:\\" + std::u16string(40, u'n') + u".exe"));
    RwkfsGetCallerProcessName(MountedVcb(), name);
    EXPECT_EQ(std::u16string(name), std::u16string(31, u'n'));
  }
  {
    jov::kernel::CallerProcess caller(Program(4321, u""));
    RwkfsGetCallerProcessName(MountedVcb(), name);
    EXPECT_EQ(std::u16string(name), u"fail to get");
  }
}

}  // namespace
