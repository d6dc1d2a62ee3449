// What a filter communication port's client exchanges with the kernel, whichever way it travels
// (in-process calls, or the kernel host's socket): the kernel side implements the channel, the
// user side calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"

namespace jov {

// A message as a client takes it: its id, the reply length the sender offered, and the bytes
// (valid during the receiver's call only).
struct FilterPortMessage {
  uint64_t id = 0;
  uint32_t replyLength = 0;
  const void* data = nullptr;
  uint32_t size = 0;
};

// One client connection to a server port.
class FilterPortChannel {
 public:
  // Called once per receive: with STATUS_SUCCESS and the message, or with the failure
  // (STATUS_PORT_DISCONNECTED once the connection ended, STATUS_CANCELLED). It may run before
  // Receive returns, and runs no more once Cancel or Close returned.
  using Receiver = std::function<void(NTSTATUS status, const FilterPortMessage* message)>;

  virtual ~FilterPortChannel() = default;
  // Takes the oldest waiting message, or waits for the next one. The result names the receive.
  virtual uint64_t Receive(Receiver receiver) = 0;
  // Ends a receive that has not completed with STATUS_CANCELLED; false when it had completed.
  virtual bool Cancel(uint64_t receive) = 0;
  // Answers a message this connection took: STATUS_FLT_NO_WAITER_FOR_REPLY when it is unknown here,
  // answered already, or its sender stopped waiting (nothing is written then).
  virtual NTSTATUS Reply(uint64_t id, const void* data, uint32_t size) = 0;
  // The same answer for a caller that does not act on its outcome: it may return once the reply is
  // on its way (STATUS_SUCCESS), its outcome then read and dropped before the connection's next reply.
  virtual NTSTATUS ReplyUnconfirmed(uint64_t id, const void* data, uint32_t size) { return Reply(id, data, size); }
  // The client closed its handle or its process ended: pending receives fail, senders get
  // STATUS_PORT_DISCONNECTED at once, then the filter's disconnect notification runs (once).
  virtual void Close() = 0;
  // For a client thread about to wait for its receive `receive`: waits for it and hands it to its
  // receiver on this thread (so that `done()` holds then), and says whether it did so; false at once
  // where receives end without that (in process) or another thread hands this one over.
  virtual bool Assist(uint64_t receive, const std::function<bool()>& done) {
    (void)receive;
    (void)done;
    return false;
  }
};

// One filter instance of a volume, as a user-mode search reports it.
struct FilterInstanceRecord {
  std::u16string instanceName;
  std::u16string altitude;
  std::u16string volumeName;
  std::u16string filterName;
};

}  // namespace jov
