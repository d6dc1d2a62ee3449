#include "fltmgr/inprocess_transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/machine.h"

namespace jov::fltmgr {
namespace {

jov::kernel::ProcessIdentity ThisProcess() {
  struct stat root{};
  const bool owner = stat(jov::MachineRoot().c_str(), &root) == 0 && root.st_uid == geteuid();
  jov::kernel::ProcessIdentity identity;
  if (!NT_SUCCESS(jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), owner, &identity))) {
    identity.ProcessId = static_cast<ULONG>(getpid());
    identity.MachineOwner = owner;
  }
  return identity;
}

}  // namespace

InProcessFilterTransport::InProcessFilterTransport(std::optional<jov::kernel::ProcessIdentity> caller)
    : caller_(caller ? *caller : ThisProcess()) {}

NTSTATUS InProcessFilterTransport::Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                                           std::shared_ptr<FilterPortChannel>* channel) {
  return ConnectToPort(portName, caller_, context, contextSize, channel);
}

NTSTATUS InProcessFilterTransport::VolumeInstances(std::u16string_view volumeName,
                                                   std::vector<FilterInstanceRecord>* instances) {
  return jov::fltmgr::VolumeInstances(volumeName, instances);
}

InProcessFilterTransportScope::InProcessFilterTransportScope(std::optional<jov::kernel::ProcessIdentity> caller)
    : transport_(std::move(caller)) {
  jov::win32::SetFilterTransport(&transport_);
}

InProcessFilterTransportScope::~InProcessFilterTransportScope() { jov::win32::SetFilterTransport(nullptr); }

}  // namespace jov::fltmgr
