// The user side's filter transport for a process that runs the machine's kernel itself (tests, an
// in-process machine): calls go straight to the kernel's ports, as this process, without a socket.
// The kernel host carries the same calls for other processes.
#pragma once

#include <optional>

#include "fltmgr/port_clients.h"
#include "win32/fltuser.h"

namespace jov::fltmgr {

class InProcessFilterTransport final : public jov::win32::FilterTransport {
 public:
  // The caller is this process as the system sees it; a test may name another identity.
  explicit InProcessFilterTransport(std::optional<jov::kernel::ProcessIdentity> caller = std::nullopt);
  NTSTATUS Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                   std::shared_ptr<FilterPortChannel>* channel) override;
  NTSTATUS VolumeInstances(std::u16string_view volumeName,
                           std::vector<FilterInstanceRecord>* instances) override;

 private:
  jov::kernel::ProcessIdentity caller_;
};

// Installs an in-process transport as this process's for as long as it lives.
class InProcessFilterTransportScope {
 public:
  explicit InProcessFilterTransportScope(std::optional<jov::kernel::ProcessIdentity> caller = std::nullopt);
  ~InProcessFilterTransportScope();
  InProcessFilterTransportScope(const InProcessFilterTransportScope&) = delete;
  InProcessFilterTransportScope& operator=(const InProcessFilterTransportScope&) = delete;

 private:
  InProcessFilterTransport transport_;
};

}  // namespace jov::fltmgr
