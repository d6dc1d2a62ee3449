#include "fltmgr/inprocess_transport.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/machine.h"

namespace jov::fltmgr {
namespace {

class Channel final : public jov::win32::FilterChannel {
 public:
  explicit Channel(std::shared_ptr<PortConnection> connection) : connection_(std::move(connection)) {}
  ~Channel() override { connection_->Close(); }

  uint64_t Receive(Receiver receiver) override {
    return connection_->Receive([receiver = std::move(receiver)](NTSTATUS status, const TakenMessage* taken) {
      if (!taken) return receiver(status, nullptr);
      jov::win32::FilterMessage message{taken->id, taken->replyLength, taken->data, taken->size};
      receiver(status, &message);
    });
  }
  bool Cancel(uint64_t receive) override { return connection_->Cancel(receive); }
  NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) override { return connection_->Reply(id, data, size); }
  void Close() override { connection_->Close(); }

 private:
  std::shared_ptr<PortConnection> connection_;
};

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
                                           std::unique_ptr<jov::win32::FilterChannel>* channel) {
  std::shared_ptr<PortConnection> connection;
  NTSTATUS status = ConnectToPort(portName, caller_, context, contextSize, &connection);
  if (NT_SUCCESS(status)) *channel = std::make_unique<Channel>(std::move(connection));
  return status;
}

NTSTATUS InProcessFilterTransport::VolumeInstances(std::u16string_view volumeName,
                                                   std::vector<jov::win32::FilterInstanceRecord>* instances) {
  std::vector<InstanceEntry> entries;
  NTSTATUS status = jov::fltmgr::VolumeInstances(volumeName, &entries);
  instances->clear();
  for (InstanceEntry& e : entries) {
    instances->push_back({std::move(e.instanceName), std::move(e.altitude), std::move(e.volumeName),
                          std::move(e.filterName)});
  }
  return status;
}

InProcessFilterTransportScope::InProcessFilterTransportScope(std::optional<jov::kernel::ProcessIdentity> caller)
    : transport_(std::move(caller)) {
  jov::win32::SetFilterTransport(&transport_);
}

InProcessFilterTransportScope::~InProcessFilterTransportScope() { jov::win32::SetFilterTransport(nullptr); }

}  // namespace jov::fltmgr
