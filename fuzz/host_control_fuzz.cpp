// The kernel host's reader of its clients' control requests, as a process other than the host sends
// them: the input's first byte picks the request (bit 0: kDeviceControlData, else kDeviceControl; bit
// 1: the connection has a shared buffer of 64 KiB; bit 2: the caller is a 32-bit process), the rest is
// its payload. The requests run on a machine booted in this process, its unit holding a formatted
// cartridge, through the client's handle 1 on the volume (E:), in the client's name; a plain request
// whose record holds an address of the caller's memory is refused as the host's server refuses it.
// Whatever a record says, the unit reads and writes only the host's copies (AddressSanitizer checks).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/calls.h"
#include "host/machine.h"
#include "machine_setup.h"
#include "memory_machine.h"
#include "testsupport/temp_machine.h"

namespace {

struct Host {
  jov::testing::TempMachine root;
  std::unique_ptr<jov::host::Machine> machine;
  jov::host::HandleTable handles;
  std::unique_ptr<jov::SharedBuffer> shared;
  Host() {
    PrepareDriveAndSettings(root.root());
    MakeFilesCartridge("f0", {{u"a.txt", "a"}});
    MakeUnit("unit0", "ZV000042", "f0");
    machine = std::make_unique<jov::host::Machine>(false);
    int fd = -1;
    shared = jov::SharedBuffer::Create(64u << 10, &fd, "fuzz-shared");
    if (fd >= 0) close(fd);
  }
  // The client's handle on the volume, opened as the host opens it for a client: number 1.
  void Open(const jov::kernel::ProcessIdentity& client) {
    if (handles.size()) return;
    jov::kernel::CallerProcess caller(client);
    jov::wire::Writer open;
    open.Text(std::u16string_view(u"\\??\\E:"));
    open.U32(SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    open.U32(FILE_SHARE_READ | FILE_SHARE_WRITE);
    open.U32(FILE_OPEN);
    open.U32(FILE_SYNCHRONOUS_IO_NONALERT);
    open.U32(FILE_ATTRIBUTE_NORMAL);
    jov::wire::Writer reply;
    jov::host::ExecuteFileRequest(handles, [](std::u16string*) { return true; }, jov::wire::kCreate, open.bytes(),
                                  &reply);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jov::fuzz::MachineInMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  static auto* host = new Host();  // for the whole process: never torn down
  const uint8_t pick = data[0];
  const jov::kernel::ProcessIdentity client{.ProcessId = 4242, .ImagePath = u"C:\\client.exe",
                                            .Is32Bit = (pick & 4) != 0, .MachineOwner = true};
  host->Open(client);
  jov::kernel::CallerProcess caller(client);
  const std::span<const uint8_t> payload(data + 1, size - 1);
  jov::wire::Writer reply;
  if (pick & 1) {
    jov::host::ExecuteDeviceControlData(host->handles, payload, pick & 2 ? host->shared.get() : nullptr, &reply);
  } else if (!jov::host::HoldsCallerAddress(jov::wire::kDeviceControl, payload)) {
    jov::host::ExecuteFileRequest(host->handles, [](std::u16string*) { return false; }, jov::wire::kDeviceControl,
                                  payload, &reply);
  }
  return 0;
}
