// The calling process's identity and the probes of user buffers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/dos_path.h"
#include "base/text.h"
#include "kernel/kernel.h"

namespace {

std::u16string ImageName() {
  ULONG needed = 0;
  EXPECT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, nullptr, 0, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  std::vector<UCHAR> buffer(needed);
  EXPECT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, buffer.data(), needed, &needed),
            STATUS_SUCCESS);
  return std::u16string(jov::View(*reinterpret_cast<PUNICODE_STRING>(buffer.data())));
}

TEST(ProcessTest, WithoutAClientTheThreadRunsAsTheSystemProcessInKernelMode) {
  EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4));
  EXPECT_EQ(ExGetPreviousMode(), KernelMode);
  EXPECT_EQ(ImageName(), u"");
  EXPECT_FALSE(IoIs32bitProcess(nullptr));
  EXPECT_EQ(PsGetCurrentThread(), KeGetCurrentThread());
}

TEST(ProcessTest, AClientsRequestRunsAsThatClientInUserModeUntilADriverRuns) {
  PEPROCESS system = PsGetCurrentProcess();
  {
    jov::kernel::CallerProcess caller(
        {.ProcessId = 4242, .ImagePath = u"C:\\Program Files\\Zarv\\JOVWriterHandler.exe", .Is32Bit = true, .MachineOwner = true});
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4242));
    EXPECT_EQ(ExGetPreviousMode(), UserMode);
    EXPECT_TRUE(IoIs32bitProcess(nullptr));
    EXPECT_TRUE(jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess()));
    EXPECT_EQ(ImageName(), u"\\Device\\HarddiskVolume1\\Program Files\\Zarv\\JOVWriterHandler.exe");
    {
      jov::kernel::KernelModeScope driver;  // a driver's own calls: kernel mode, still the client's process
      EXPECT_EQ(ExGetPreviousMode(), KernelMode);
      EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4242));
    }
    EXPECT_EQ(ExGetPreviousMode(), UserMode);
    std::thread other([&] {
      EXPECT_EQ(PsGetCurrentProcess(), system) << "the identity belongs to the serving thread";
      EXPECT_EQ(ExGetPreviousMode(), KernelMode);
    });
    other.join();
  }
  EXPECT_EQ(PsGetCurrentProcess(), system);
  EXPECT_EQ(ExGetPreviousMode(), KernelMode);
}

TEST(ProcessTest, NoClientIsReportedWithAnIdOfTheSystem) {
  struct Case {
    ULONG linuxPid;
    ULONG reported;
  };
  const Case cases[] = {{4, 0x40000004}, {0, 0x40000000}, {8, 8}, {4242, 4242}};
  for (const Case& c : cases) {
    jov::kernel::CallerProcess caller({.ProcessId = c.linuxPid, .ImagePath = u"C:\\System"});
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(c.reported))) << c.linuxPid;
    EXPECT_FALSE(jov::kernel::IsMachineOwnerProcess(PsGetCurrentProcess()));
  }
}

TEST(ProcessTest, ALinuxExecutableIsReportedInWindowsFormEndingInExe) {
  const std::filesystem::path c = jov::DriveRoot(u'C');
  struct Case {
    std::filesystem::path executable;
    std::u16string image;
  };
  const Case cases[] = {
      {c / "opt/jov/bin/JOVService", u"C:\\opt\\jov\\bin\\JOVService.exe"},
      {c / "opt/jov/bin/JOVUtility_Listener", u"C:\\opt\\jov\\bin\\JOVUtility_Listener.exe"},
      {c / "bin/JOVFiler.EXE", u"C:\\bin\\JOVFiler.EXE"},
      // A program named like the system is still a program: its image ends in ".exe".
      {c / "tmp/System", u"C:\\tmp\\System.exe"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(jov::kernel::WindowsImagePath(k.executable), k.image) << k.executable;
  }
}

TEST(ProcessTest, ALinuxProcessIdentityComesFromItsExecutable) {
  jov::kernel::ProcessIdentity identity;
  ASSERT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), true, &identity), STATUS_SUCCESS);
  EXPECT_EQ(identity.ProcessId, static_cast<ULONG>(getpid()));
  EXPECT_TRUE(identity.MachineOwner);
  std::u16string exe = jov::Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_TRUE(identity.ImagePath.ends_with(u"\\" + exe + u".exe")) << jov::Utf16ToUtf8(identity.ImagePath);
  EXPECT_EQ(jov::kernel::LinuxProcessIdentity(0x7FFFFFF0, false, &identity), STATUS_INVALID_PARAMETER);
}

// The start time tells two processes of one id apart: the caller's is the one its identity carries, and
// a process started later has a later one.
TEST(ProcessTest, AProcessCarriesItsStartTime) {
  jov::kernel::ProcessIdentity self;
  ASSERT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), false, &self), STATUS_SUCCESS);
  EXPECT_GT(self.CreateTime, 0);
  jov::kernel::ProcessIdentity child;
  const pid_t pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(pid), false, &child), STATUS_SUCCESS);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_GE(child.CreateTime, self.CreateTime);
  {
    jov::kernel::CallerProcess caller(child);
    EXPECT_EQ(PsGetProcessCreateTimeQuadPart(PsGetCurrentProcess()), child.CreateTime);
  }
  EXPECT_EQ(PsGetProcessCreateTimeQuadPart(PsGetCurrentProcess()), 0);
}

TEST(ProcessTest, ProbesRaiseForMisalignedOrKernelAddresses) {
  alignas(8) char buffer[16];
  auto raised = [](auto probe) {
    return jov::SehTry(
        [&] {
          probe();
          return STATUS_SUCCESS;
        },
        [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  };
  EXPECT_EQ(raised([&] { ProbeForRead(buffer, sizeof(buffer), 8); }), STATUS_SUCCESS);
  EXPECT_EQ(raised([&] { ProbeForWrite(buffer + 1, 4, 4); }), STATUS_DATATYPE_MISALIGNMENT);
  EXPECT_EQ(raised([&] { ProbeForRead(reinterpret_cast<void*>(0xFFFF800000000000ull), 4, 1); }), STATUS_ACCESS_VIOLATION);
  EXPECT_EQ(raised([&] { ProbeForRead(reinterpret_cast<void*>(0xFFFF800000000000ull), 0, 1); }), STATUS_SUCCESS);
}

}  // namespace
