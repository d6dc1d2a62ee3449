// The calling process's identity and the probes of user buffers.
#include <gtest/gtest.h>

#include <unistd.h>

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

TEST(ProcessTest, RequestsSeeTheCallerTheHostNamesForThem) {
  EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())));
  EXPECT_FALSE(IoIs32bitProcess(nullptr));
  PEPROCESS self = PsGetCurrentProcess();
  {
    jov::kernel::CallerProcess caller({4242, u"C:\\Program Files\\Zarv\\JOVWriterHandler.exe", true});
    EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4242));
    EXPECT_TRUE(IoIs32bitProcess(nullptr));
    EXPECT_EQ(ImageName(), u"\\Device\\HarddiskVolume1\\Program Files\\Zarv\\JOVWriterHandler.exe");
    std::thread other([&] { EXPECT_EQ(PsGetCurrentProcess(), self) << "the identity belongs to the serving thread"; });
    other.join();
  }
  EXPECT_EQ(PsGetCurrentProcess(), self);
  EXPECT_EQ(PsGetCurrentThread(), KeGetCurrentThread());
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
