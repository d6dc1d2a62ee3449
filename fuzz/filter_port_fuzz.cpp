// The kernel host's side of a filter port client's socket, as any process of the machine's group reaches
// it: the input is what one client sends, a run of frames (each a two-byte length, then that many bytes
// sent as one packet; after a connect, where the call region should come), after which the client
// closes its end. The calls through a region are the call slot harness's. The host serves the socket in this thread
// until it ends; a test filter's port of one connection takes the connects, and each connection ends
// with its run.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "fltmgr/fltkernel.h"
#include "fltmgr/port_clients.h"
#include "testsupport/temp_machine.h"

namespace {

constexpr char16_t kPortName[] = u"\\FileSystem\\Filters\\FUZZPORT";

PFLT_FILTER gFilter = nullptr;
PFLT_PORT gClient = nullptr;

NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

NTSTATUS Connect(PFLT_PORT client, PVOID, PVOID, ULONG, PVOID* cookie) {
  gClient = client;
  *cookie = nullptr;
  return STATUS_SUCCESS;
}

void Disconnect(PVOID) { FltCloseClientPort(gFilter, &gClient); }

struct Port {
  jov::testing::TempMachine machine;
  PFLT_PORT server = nullptr;
  Port() {
    std::u16string name = u"\\Driver\\FuzzPortFlt";
    UNICODE_STRING driverName = jov::MakeUnicodeString(name);
    IoCreateDriver(&driverName, DriverInit);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    FltRegisterFilter(jov::kernel::FindDriver(name), &registration, &gFilter);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS);
    std::u16string portName = kPortName;
    UNICODE_STRING port = jov::MakeUnicodeString(portName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &port, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    FltCreateCommunicationPort(gFilter, &server, &attributes, nullptr, Connect, Disconnect, nullptr, 1);
    FltFreeSecurityDescriptor(descriptor);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Port port;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  for (size_t at = 0; at + 2 <= size;) {
    const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
    at += 2;
    if (send(ends[0], data + at, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    at += length;
  }
  shutdown(ends[0], SHUT_WR);
  jov::fltmgr::ServeFilterPortClient(ends[1]);  // closes its end
  close(ends[0]);
  return 0;
}
