// The client side of filter communication ports as the kernel sees it: what the kernel host does for
// a user-mode client (connect, take a message, reply, close), and the instance list a user-mode
// enumeration asks for. The caller's identity is the host's (taken from the client's socket), never
// the client's word.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fltmgr/fltkernel.h"

namespace jov::fltmgr {

// A message as a client takes it: its id, the reply length the sender offered, and the bytes.
struct TakenMessage {
  uint64_t id = 0;
  uint32_t replyLength = 0;
  const void* data = nullptr;
  uint32_t size = 0;
};

class PortConnection {
 public:
  // Called once per receive: with STATUS_SUCCESS and the message (valid during the call only), or
  // with the failure (STATUS_PORT_DISCONNECTED once the connection ended, STATUS_CANCELLED).
  using Receiver = std::function<void(NTSTATUS status, const TakenMessage* message)>;

  virtual ~PortConnection() = default;
  // Takes the oldest waiting message, or waits for the next one; the receiver may run before this
  // returns. The result names the receive for Cancel.
  virtual uint64_t Receive(Receiver receiver) = 0;
  // Ends a receive that has not completed with STATUS_CANCELLED; false when it had completed.
  virtual bool Cancel(uint64_t receive) = 0;
  // Answers a message this connection took: STATUS_FLT_NO_WAITER_FOR_REPLY when it is unknown here,
  // answered already, or its sender stopped waiting (nothing is written then).
  virtual NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) = 0;
  // The client closed its handle or its process ended: pending receives fail, senders get
  // STATUS_PORT_DISCONNECTED at once, then the filter's disconnect notification runs (once).
  virtual void Close() = 0;
};

// Connects the caller to the server port of that name (case-insensitive): STATUS_OBJECT_NAME_NOT_FOUND,
// STATUS_ACCESS_DENIED (the descriptor refuses the caller, before any notification),
// STATUS_CONNECTION_COUNT_LIMIT (full, no notification), STATUS_INVALID_PARAMETER (context too
// large), or the connect notification's failure. `started`, when given, gets the connection before
// the connect notification runs, so that a client that goes meanwhile can be closed at once (its
// disconnect notification then follows the connect notification).
NTSTATUS ConnectToPort(std::u16string_view name, const jov::kernel::ProcessIdentity& caller, const void* context,
                       uint32_t contextSize, std::shared_ptr<PortConnection>* connection,
                       const std::function<void(const std::shared_ptr<PortConnection>&)>& started = nullptr);

// The kernel host stops: senders still waiting end with STATUS_THREAD_IS_TERMINATING (the only
// time they do), and every connection ends as if its client had gone.
void StopPorts();

// One filter instance of a volume, as a user-mode enumeration reports it.
struct InstanceEntry {
  std::u16string instanceName;
  std::u16string altitude;
  std::u16string volumeName;
  std::u16string filterName;
};

// The instances attached to the volume named "E:", "E:\", "\??\E:" or by its device name, highest
// altitude first; STATUS_OBJECT_NAME_NOT_FOUND when no volume is mounted under that name.
NTSTATUS VolumeInstances(std::u16string_view volumeName, std::vector<InstanceEntry>* instances);

}  // namespace jov::fltmgr
